// The port bus, its trace and the virtual clock.
//
// Every port access takes one virtual microsecond (seam_wait_ms and
// seam_clock_us, which read the emulated timer, are in timer.cpp); the clock advances before
// the device sees the access, so a device that looks at emu_clock_us() sees
// the time at which the access completes.  Device mappings (emu_bus_map) are
// looked up latest first, then the core's own chips (8259 pair, 8237 pair and
// page registers); anything else reads FFh and drops writes.
#include <stdint.h>

#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

struct bus_mapping {
    uint16_t first;
    uint16_t last;
    emu_port_read_fn read;
    emu_port_write_fn write;
};

std::vector<bus_mapping> bus_mappings;
std::vector<emu_port_access> bus_trace;
bool bus_tracing = false;
uint64_t clock_now_us = 0;

const bus_mapping* bus_find(uint16_t port)
{
    for (size_t i = bus_mappings.size(); i > 0; --i) {
        const bus_mapping& m = bus_mappings[i - 1];
        if (port >= m.first && port <= m.last)
            return &m;
    }
    return nullptr;
}

void bus_record(uint16_t port, uint8_t value, bool write)
{
    if (bus_tracing)
        bus_trace.push_back(emu_port_access{port, value, write});
}

}  // namespace

void bus_reset()
{
    bus_mappings.clear();
    bus_trace.clear();
    bus_tracing = false;
    clock_now_us = 0;
}

void emu_bus_map(uint16_t first, uint16_t last, emu_port_read_fn read, emu_port_write_fn write)
{
    if (first > last) {
        emu_fault("emu_bus_map: empty port range");
        return;
    }
    bus_mappings.push_back(bus_mapping{first, last, read, write});
}

uint8_t seam_inb(uint16_t port)
{
    clock_now_us += 1;
    uint8_t value = 0xFF;
    if (const bus_mapping* m = bus_find(port)) {
        if (m->read)
            value = m->read(port);
    } else if (pic_owns_port(port)) {
        value = pic_port_read(port);
    } else if (dma_owns_port(port)) {
        value = dma_port_read(port);
    }
    bus_record(port, value, false);
    return value;
}

void seam_outb(uint16_t port, uint8_t value)
{
    clock_now_us += 1;
    // Recorded before the device acts, so that accesses a device's reaction
    // causes (an interrupt handler's EOIs, say) follow this one in the trace.
    bus_record(port, value, true);
    if (const bus_mapping* m = bus_find(port)) {
        if (m->write)
            m->write(port, value);
    } else if (pic_owns_port(port)) {
        pic_port_write(port, value);
    } else if (dma_owns_port(port)) {
        dma_port_write(port, value);
    }
}

void emu_trace_start()
{
    bus_trace.clear();
    bus_tracing = true;
}

void emu_trace_stop() { bus_tracing = false; }

const std::vector<emu_port_access>& emu_trace() { return bus_trace; }

int emu_trace_count(uint16_t port, bool write)
{
    int n = 0;
    for (const emu_port_access& a : bus_trace)
        if (a.port == port && a.write == write)
            ++n;
    return n;
}

// --- clock ---------------------------------------------------------------------

uint64_t emu_clock_us() { return clock_now_us; }

void emu_clock_advance(uint64_t us) { clock_now_us += us; }
