# Two commands do everything:
#   make demo   build everything and run the demo dovrant in DOSBox
#   make test   build everything and run every test (host, sanitizers, DOSBox)
#   make fuzz   fuzz the library readers and the BLASTER parser (FUZZ_SECONDS each)
# `make help` lists every target.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all help demo test deps build build-asan bench fuzz sounds clean

all: build

help:
	@echo "make targets (variables in capitals):"
	@echo "  make demo      build everything and run the demo in DOSBox (SBTYPE=sb16|sbpro2|sb1,"
	@echo "                 DEMO_HEADLESS=1, DEMO_SECONDS=8, DEMO_LIBRARY=file)"
	@echo "  make test      build everything and run every test: host, sanitizers, DOSBox (JOBS=n)"
	@echo "  make build     the host tree $(BUILD)/host: tools, host tests, DOS programs"
	@echo "  make build-asan  the sanitizer tree $(BUILD)/asan"
	@echo "  make bench     the mixer's benchmark figures"
	@echo "  make fuzz      fuzz the library readers and the BLASTER parser (FUZZ_SECONDS=60)"
	@echo "  make sounds WAVDIR=folder  a sound library from WAV files (KEYS=\"JET GUN ...\" or"
	@echo "                 KEYS=all, LIB=file, PEAK=-1); see docs/sounds.md"
	@echo "  make deps      check (as root: install) the Debian packages needed"
	@echo "  make clean     remove $(BUILD)"
	@echo "  make help      this list"

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/host -j $(JOBS)

build-asan: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DMIXLIB_SANITIZE=ON -DMIXLIB_DOS=OFF
	cmake --build $(BUILD)/asan -j $(JOBS)

test: build build-asan
	cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

demo: build
	tools/run-demo.sh $(BUILD)/host

bench: build
	tools/run-benchmarks.sh $(BUILD)/host

# Fuzzes each target for FUZZ_SECONDS (default 60) with clang's libFuzzer.
fuzz:
	fuzz/run-fuzz.sh $(BUILD)

# A sound library from WAV files: make sounds WAVDIR=folder [KEYS="JET GUN ..."]
# [LIB=file] [PEAK=-1].  KEYS defaults to the demo's six keys (each from
# KEY.wav); KEYS=all takes every .wav in the folder.  The default LIB is the
# demo's library name in $(BUILD)/host/wav/; DEMO_LIBRARY=that make demo
# plays it.  See docs/sounds.md.
KEYS ?= JET GUN CRASH CANNON LASER GLASS
LIB ?= $(BUILD)/host/wav/DOVRANT.SND
# Without WAVDIR there is nothing to convert: say so before building anything.
ifneq ($(filter sounds,$(MAKECMDGOALS)),)
ifeq ($(strip $(WAVDIR)),)
$(error make sounds: give WAVDIR=folder of WAV files, e.g. make sounds WAVDIR=~/mysounds)
endif
endif
sounds: build
	@mkdir -p $(dir $(LIB))
	tools/wav2lib/wav2lib.sh -v $(BUILD)/host/builder/veldar $(if $(PEAK),-p $(PEAK)) \
	  $(LIB) $(WAVDIR) $(filter-out all,$(KEYS))
	@missing=; for key in JET GUN CRASH CANNON LASER GLASS; do \
	  $(BUILD)/host/builder/veldar $(LIB) = | grep -q "^  $$key " || missing="$$missing $$key"; \
	done; \
	if [ -z "$$missing" ]; then \
	  echo "Play it in the demo with:  DEMO_LIBRARY=$(LIB) make demo"; \
	else \
	  echo "The demo cannot play it: it lacks the demo's key(s)$$missing. Play one of its sounds with PLAY:"; \
	  echo "  python3 tools/dosbox/dosrun.py --window --copy $(LIB)=SOUNDS.SND $(BUILD)/host/dos/PLAY.COM SOUNDS.SND KEY"; \
	fi

clean:
	rm -rf $(BUILD)
