// A second interrupt entry of the mixing cycle's shape, so that the self-test
// can take one entry inside another.

#include "platform/dos/isr_entry.inc"

    .code16

    ISR_ENTRY rt_nested_entry, rt_nested_isr

    .section .note.GNU-stack,"",@progbits
