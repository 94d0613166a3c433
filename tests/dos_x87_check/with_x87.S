// Code with two coprocessor instructions among integer ones: the check must
// name both, where they are and in which function.
    .code16
    .text
    .globl  x87_sample
x87_sample:
    nop
    fninit
    fldl    (%bx)
    mov     %cs, %ax
    ret
