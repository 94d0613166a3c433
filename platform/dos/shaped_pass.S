// The inner pass of the cycle for voices with settings of their own, for
// DOS: shaped_pass_store and shaped_pass_add, the same work as the functions
// of the same names in mixlib/mixer/shaped_pass.h (which the host runs, and
// which tests/dos_mixcheck shows write the same halves).
//
// Per frame: the sample at the position, its entry in the voice's table and
// the store or add of that into the frame's sum, then the position's step.
// The position is SI (the sample's address) and DX (its fraction), the step
// BP (whole samples) and CX (fraction): ADD and ADC.  EBX is
// shaped_table_index + 256 * voice with the sample in BL (the index's low
// byte is 0), so that EBX * 4 addresses the entry; DI runs from -1024 to 0
// over the sums.  By the clocks of a 386: 4 for the sample,
// about 7 for the entry, 3 (store) or 8 (add) for the sum and 4 for the step.
//
// Called from compiled code: 32-bit near call, the arguments (samples,
// fraction, step, voice) 32 bits each on the stack, EBX, ESI, EDI and EBP
// kept, 32-bit return.  DS = ES = SS = our segment.

    .code16

    .set    TABLE_BYTES, 1024       // 256 entries of 4 bytes
    .set    SUM_BYTES, 1024         // 256 sums of 4 bytes

    .section .text.shaped_pass,"ax",@progbits

.macro  FRAME op, j
    movb    (%si), %bl
    movl    (,%ebx,4), %eax
    \op     %eax, shaped_sums + SUM_BYTES + 4 * \j(%di)
    addw    %cx, %dx
    adcw    %bp, %si
.endm

.macro  PASS name, op
    .globl  \name
\name:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    movl    20(%esp), %esi          // samples
    movl    24(%esp), %edx          // fraction: DX
    movl    28(%esp), %ecx          // step: CX the fraction,
    movl    %ecx, %ebp
    shrl    $16, %ebp               // BP the whole samples
    movl    32(%esp), %ebx          // voice
    andl    $7, %ebx
    shll    $8, %ebx
    addl    shaped_table_index, %ebx
    movw    $-SUM_BYTES, %di
1:
    .set    j, 0
    .rept   8
    FRAME   \op, j
    .set    j, j + 1
    .endr
    addw    $32, %di
    jnz     1b
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl
.endm

    PASS    shaped_pass_store, movl
    PASS    shaped_pass_add, addl

// Two voices a pass: shaped_pass_pair_store and shaped_pass_pair_add (samples,
// fraction, step, voice of A, then of B).  The registers run out, so the
// steps and the tables' addresses are written into the instructions (as
// immediates and displacements) before the loop, and a jump then makes the
// processor fetch them anew.  A: SI and DX; B: DI and CX; BP runs over the
// sums (SS is our segment); BL the sample, the rest of EBX 0.  By the clocks
// of a 386: 4 + 7 and 4 + 8 for the two entries, 3 (store) or 8 (add) for
// the sum, 8 for the two steps.
.macro  PFRAME name, op, j
    movb    (%si), %bl
    movl    0x12345678(,%ebx,4), %eax
\name\()_ta\j:
    movb    (%di), %bl
    addl    0x12345678(,%ebx,4), %eax
\name\()_tb\j:
    \op     %eax, shaped_sums + SUM_BYTES + 4 * \j(%bp)
    addw    $0x1234, %dx
\name\()_fa\j:
    adcw    $0x1234, %si
\name\()_ia\j:
    addw    $0x1234, %cx
\name\()_fb\j:
    adcw    $0x1234, %di
\name\()_ib\j:
.endm

// The table's address of the voice in argument \at: (index + 256 voice) * 4.
.macro  TABLE at
    movl    \at(%esp), %eax
    andl    $7, %eax
    shll    $8, %eax
    addl    shaped_table_index, %eax
    shll    $2, %eax
.endm

.macro  PPASS name, op
    .globl  \name
\name:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    TABLE   32
    .irp    j, 0, 1, 2, 3
    movl    %eax, \name\()_ta\j - 4
    .endr
    TABLE   48
    .irp    j, 0, 1, 2, 3
    movl    %eax, \name\()_tb\j - 4
    .endr
    movl    28(%esp), %eax          // step of A
    .irp    j, 0, 1, 2, 3
    movw    %ax, \name\()_fa\j - 2
    .endr
    shrl    $16, %eax
    .irp    j, 0, 1, 2, 3
    movw    %ax, \name\()_ia\j - 2
    .endr
    movl    44(%esp), %eax          // step of B
    .irp    j, 0, 1, 2, 3
    movw    %ax, \name\()_fb\j - 2
    .endr
    shrl    $16, %eax
    .irp    j, 0, 1, 2, 3
    movw    %ax, \name\()_ib\j - 2
    .endr
    movl    20(%esp), %esi
    movl    24(%esp), %edx
    movl    36(%esp), %edi
    movl    40(%esp), %ecx
    xorl    %ebx, %ebx
    movw    $-SUM_BYTES, %bp
    jmp     1f
1:
    .irp    j, 0, 1, 2, 3
    PFRAME  \name, \op, \j
    .endr
    addw    $16, %bp
    jnz     1b
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl
.endm

    PPASS   shaped_pass_pair_store, movl
    PPASS   shaped_pass_pair_add, addl

// 16-bit stereo output: shaped_convert_16_stereo(out), the sums' channels
// into the half, as shaped_sum_left and shaped_sum_right in shaped_pass.h
// take them apart: the low 16 bits, then (sum + 8000h) >> 16.  SI runs from
// -1024 to 0 over the sums, DI over the half.
    .globl  shaped_convert_16_stereo
shaped_convert_16_stereo:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    movl    20(%esp), %edi
    movw    $-SUM_BYTES, %si
1:
    .set    j, 0
    .rept   4
    movl    shaped_sums + SUM_BYTES + 4 * j(%si), %eax
    movw    %ax, 4 * j(%di)
    addl    $0x8000, %eax
    shrl    $16, %eax
    movw    %ax, 4 * j + 2(%di)
    .set    j, j + 1
    .endr
    addw    $16, %di
    addw    $16, %si
    jnz     1b
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl

    .section .note.GNU-stack,"",@progbits
