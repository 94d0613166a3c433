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

void pic_irq_mask()
{
    seam_outb(pic_mask_port, static_cast<uint8_t>(seam_inb(pic_mask_port) | irq_bit));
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
