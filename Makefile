# Two commands do everything:
#   make demo   build everything and run the demo dovrant in DOSBox
#   make test   build everything and run every test (host, sanitizers, DOSBox)
#   make fuzz   fuzz the library readers and the BLASTER parser (FUZZ_SECONDS each)
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all demo test deps build build-asan bench fuzz clean

all: build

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

clean:
	rm -rf $(BUILD)
