// The card's interrupt line at the 8259 pair.
#include "mixlib/card/pic.h"

uint16_t irq_vector;
uint16_t pic_mask_port;
uint16_t irq_bit;
uint16_t irq_unmask;

void pic_irq_select(int16_t irq)
{
    // On an AT the master's line 2 is the cascade that carries IRQ 8-15, and
    // the bus's IRQ 2 pin is wired to the slave's line 1: a card set to IRQ 2
    // interrupts as IRQ 9.  Masking master line 2 would cut off the hard disk
    // and everything else on the slave.  pic_eoi ends the interrupt at both
    // controllers, as IRQ 9 needs.
    if (irq == 2)
        irq = 9;
    if (irq < 8) {
        irq_vector = static_cast<uint16_t>(irq + PIC_MASTER_VECTORS);
        pic_mask_port = PIC_MASTER_MASK;
    } else {
        irq_vector = static_cast<uint16_t>(irq - 8 + PIC_SLAVE_VECTORS);
        pic_mask_port = PIC_SLAVE_MASK;
    }
    irq_bit = static_cast<uint16_t>(1u << (irq % 8));
    irq_unmask = static_cast<uint16_t>(~irq_bit);
}

uint16_t pic_irq_mask()
{
    uint8_t mask = seam_inb(pic_mask_port);
    seam_outb(pic_mask_port, static_cast<uint8_t>(mask | irq_bit));
    return static_cast<uint16_t>(mask & irq_bit);
}

void pic_irq_unmask()
{
    seam_outb(pic_mask_port, static_cast<uint8_t>(seam_inb(pic_mask_port) & irq_unmask));
}

int pic_irq_requested()
{
    uint16_t command = pic_mask_port == PIC_SLAVE_MASK ? PIC_SLAVE_COMMAND : PIC_MASTER_COMMAND;
    seam_outb(command, PIC_READ_IRR);
    return (seam_inb(command) & irq_bit) != 0;
}

int16_t pic_irq_in_service()
{
    seam_outb(PIC_MASTER_COMMAND, PIC_READ_ISR);
    uint8_t master = seam_inb(PIC_MASTER_COMMAND);
    seam_outb(PIC_MASTER_COMMAND, PIC_READ_IRR);
    seam_outb(PIC_SLAVE_COMMAND, PIC_READ_ISR);
    uint8_t slave = seam_inb(PIC_SLAVE_COMMAND);
    seam_outb(PIC_SLAVE_COMMAND, PIC_READ_IRR);
    // Line 0 ranks highest; the slave's lines rank at the master's line 2.
    // A slave line in service counts even when the master does not show its
    // cascade line in service (DOSBox's does not).
    if (slave != 0)
        master = static_cast<uint8_t>(master | 0x04);
    for (int16_t line = 0; line < 8; ++line) {
        if ((master & (1u << line)) == 0)
            continue;
        if (line != 2)
            return line;
        for (int16_t s = 0; s < 8; ++s)
            if (slave & (1u << s))
                return static_cast<int16_t>(8 + s);
        return 2;
    }
    return -1;
}
