// The two 8259 interrupt controllers of a PC/AT: the master at 20h/21h with
// vectors 08h-0Fh, the slave at A0h/A1h with vectors 70h-77h, its output on
// the master's line 2.
//
// The controllers come up initialised (as the BIOS leaves them), so the
// initialisation command words are not emulated; what is:
//   - the mask register (read and write at 21h/A1h);
//   - edge-triggered requests: a raised line sets its IRR bit, which stays set
//     while the line is masked and is cleared when the interrupt is taken;
//   - fully nested priority: line 0 highest; the slave's lines rank at the
//     master's line 2; a controller passes on no request of equal or lower
//     priority than a line it has in service;
//   - end of interrupt: non-specific (20h) clears the highest-priority
//     in-service bit of the controller written; specific (60h + line) clears
//     that line's bit;
//   - OCW3 0Ah/0Bh select whether the command port reads IRR or ISR.
// Stricter than some emulators: a slave line stays in service on the master
// until the master gets its own EOI, and on the slave until the slave gets
// its EOI, so a handler that forgets either blocks that line and every line
// of lower priority.  An EOI with nothing in service is ignored, as on the
// chip.  Initialisation words and the other OCW2 commands are recorded as
// faults and otherwise ignored.
//
// A device raising line 2 itself (the cascade line) requests the master's
// line 2 directly, delivered on vector 0Ah when the slave has nothing to pass
// on.  No card does: a card set to IRQ 2 raises IRQ 9 (dsp.cpp).
#include <stdint.h>

#include <string>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"

namespace {

constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;
constexpr uint8_t CASCADE_BIT = 0x04;  // master line 2
// Power-on masks: on the master only the cascade line is open, every line of
// the slave is masked.
constexpr uint8_t MASTER_INITIAL_MASK = 0xFB;
constexpr uint8_t SLAVE_INITIAL_MASK = 0xFF;

struct pic_chip {
    uint8_t irr;
    uint8_t isr;
    uint8_t imr;
    bool read_isr;  // OCW3: the command port reads ISR instead of IRR
};

pic_chip pic_master;
pic_chip pic_slave;

// Highest-priority line the controller would signal now, given extra request
// bits (the cascade input): -1 when a line of higher or equal priority is in
// service or nothing unmasked is requested.
int pic_best(const pic_chip& c, uint8_t extra)
{
    uint8_t req = static_cast<uint8_t>((c.irr | extra) & ~c.imr);
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = static_cast<uint8_t>(1u << line);
        if (c.isr & bit)
            return -1;
        if (req & bit)
            return line;
    }
    return -1;
}

uint8_t pic_cascade_request() { return pic_best(pic_slave, 0) >= 0 ? CASCADE_BIT : 0; }

void pic_nonspecific_eoi(pic_chip& c)
{
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = static_cast<uint8_t>(1u << line);
        if (c.isr & bit) {
            c.isr = static_cast<uint8_t>(c.isr & ~bit);
            return;
        }
    }
}

void pic_command(pic_chip& c, const char* name, uint8_t value)
{
    if (value & 0x10) {
        emu_fault(std::string(name) + ": initialisation command words are not emulated");
    } else if ((value & 0x18) == 0x08) {  // OCW3
        if ((value & 0x03) == 0x02)
            c.read_isr = false;
        if ((value & 0x03) == 0x03)
            c.read_isr = true;
    } else if (value == 0x20) {
        pic_nonspecific_eoi(c);
    } else if ((value & 0xF8) == 0x60) {
        c.isr = static_cast<uint8_t>(c.isr & ~(1u << (value & 7)));
    } else {
        emu_fault(std::string(name) + ": unsupported command word");
    }
}

}  // namespace

void pic_reset()
{
    pic_master = pic_chip{0, 0, MASTER_INITIAL_MASK, false};
    pic_slave = pic_chip{0, 0, SLAVE_INITIAL_MASK, false};
}

bool pic_owns_port(uint16_t port)
{
    return port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1;
}

uint8_t pic_port_read(uint16_t port)
{
    switch (port) {
        case 0x20:
            return pic_master.read_isr ? pic_master.isr : emu_pic_requests(0);
        case 0x21:
            return pic_master.imr;
        case 0xA0:
            return pic_slave.read_isr ? pic_slave.isr : pic_slave.irr;
        case 0xA1:
            return pic_slave.imr;
    }
    return 0xFF;
}

void pic_port_write(uint16_t port, uint8_t value)
{
    switch (port) {
        case 0x20:
            pic_command(pic_master, "master 8259", value);
            break;
        case 0x21:
            pic_master.imr = value;
            break;
        case 0xA0:
            pic_command(pic_slave, "slave 8259", value);
            break;
        case 0xA1:
            pic_slave.imr = value;
            break;
    }
    // An unmask or an EOI may let a waiting request through at once.
    emu_deliver_interrupts();
}

int pic_acknowledge()
{
    int line = pic_best(pic_master, pic_cascade_request());
    if (line < 0)
        return -1;
    uint8_t bit = static_cast<uint8_t>(1u << line);
    pic_master.isr = static_cast<uint8_t>(pic_master.isr | bit);
    if (line == 2) {
        int slave_line = pic_best(pic_slave, 0);
        if (slave_line >= 0) {
            uint8_t sbit = static_cast<uint8_t>(1u << slave_line);
            pic_slave.isr = static_cast<uint8_t>(pic_slave.isr | sbit);
            pic_slave.irr = static_cast<uint8_t>(pic_slave.irr & ~sbit);
            return SLAVE_VECTOR_BASE + slave_line;
        }
    }
    pic_master.irr = static_cast<uint8_t>(pic_master.irr & ~bit);
    return MASTER_VECTOR_BASE + line;
}

void pic_bios_eoi(uint8_t vector)
{
    if (vector >= SLAVE_VECTOR_BASE && vector < SLAVE_VECTOR_BASE + 8)
        pic_nonspecific_eoi(pic_slave);
    pic_nonspecific_eoi(pic_master);
}

uint8_t emu_pic_mask(int controller) { return controller == 0 ? pic_master.imr : pic_slave.imr; }

uint8_t emu_pic_in_service(int controller)
{
    return controller == 0 ? pic_master.isr : pic_slave.isr;
}

uint8_t emu_pic_requests(int controller)
{
    if (controller == 0)
        return static_cast<uint8_t>(pic_master.irr | pic_cascade_request());
    return pic_slave.irr;
}

void emu_raise_irq(int line)
{
    if (line < 0 || line > 15) {
        emu_fault("emu_raise_irq: no such IRQ line " + std::to_string(line));
        return;
    }
    if (line < 8)
        pic_master.irr = static_cast<uint8_t>(pic_master.irr | (1u << line));
    else
        pic_slave.irr = static_cast<uint8_t>(pic_slave.irr | (1u << (line - 8)));
    emu_deliver_interrupts();
}

void emu_lower_irq(int line)
{
    if (line < 0 || line > 15) {
        emu_fault("emu_lower_irq: no such IRQ line " + std::to_string(line));
        return;
    }
    if (line < 8)
        pic_master.irr = static_cast<uint8_t>(pic_master.irr & ~(1u << line));
    else
        pic_slave.irr = static_cast<uint8_t>(pic_slave.irr & ~(1u << (line - 8)));
}
