// The AT's pair of 8259 interrupt controllers, as the card's interrupt needs
// them: the line's vector, mask port and bit, masking and unmasking the line,
// and the end of interrupt.
#ifndef MIXLIB_CARD_PIC_H
#define MIXLIB_CARD_PIC_H

#include <stdint.h>

#include "platform/seam.h"

// Command and mask (data) ports, and the vectors of the lines as the BIOS
// programs the controllers: master IRQ 0-7 on 08h-0Fh, slave IRQ 8-15 on
// 70h-77h.  The slave's output is the master's line 2.
constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint16_t PIC_MASTER_VECTORS = 0x08;
constexpr uint16_t PIC_SLAVE_VECTORS = 0x70;
// Non-specific end of interrupt: ends the highest-priority line in service.
constexpr uint8_t PIC_EOI = 0x20;
// What the command port reads: the requests (as the BIOS leaves it) or the
// lines in service.
constexpr uint8_t PIC_READ_IRR = 0x0A;
constexpr uint8_t PIC_READ_ISR = 0x0B;

// The card's line, set by pic_irq_select (zero at program start).
extern uint16_t irq_vector;     // the vector the line interrupts on
extern uint16_t pic_mask_port;  // the mask port of the line's controller
extern uint16_t irq_bit;        // the line's bit in that mask
extern uint16_t irq_unmask;     // the complement of irq_bit

// Sets the four values above for an IRQ of 0 to 15; IRQ 2 is served as IRQ 9.
void pic_irq_select(int16_t irq);

// Masks or unmasks the selected line (read, change the one bit, write back);
// the other lines keep their state.  pic_irq_mask returns nonzero when the
// line was masked already.
uint16_t pic_irq_mask();
void pic_irq_unmask();

// Whether the selected line requests an interrupt now (its IRR bit): while
// its interrupt is in service, the card raised it again.
int pic_irq_requested();

// Inside an interrupt handler: the IRQ (0-15) being served, the line of
// highest priority in service; -1 when none is.  Both command ports read the
// requests again afterwards.
int16_t pic_irq_in_service();

// Ends the interrupt at both controllers, the slave first: a line on the
// slave (IRQ 2 among them, served as IRQ 9) is in service at both, and for a
// master line the slave has nothing in service, so its EOI changes nothing.
inline void pic_eoi()
{
    seam_outb(PIC_SLAVE_COMMAND, PIC_EOI);
    seam_outb(PIC_MASTER_COMMAND, PIC_EOI);
}

#endif
