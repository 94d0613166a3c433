// The first bytes of the driver's file, at 100h: a jump to the start-up,
// which lies in the transient part above the heap (snddrv.ld).
    .code16
    .section .text.drv_start,"ax",@progbits
    .globl  _drv_start
_drv_start:
    jmp     _start

    .section .note.GNU-stack,"",@progbits
