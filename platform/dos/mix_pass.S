// The mixing cycle's summing pass for DOS: mix_pass_8_<n> and mix_pass_16_<n>
// for n = 1 to 8 voices, the same work as the templates mix_pass_8<n> and
// mix_pass_16<n> in mixlib/mixer/mix_pass.h (which the host runs, and which
// tests/dos_mixcheck shows write the same halves); that header puts these
// behind the templates' names on DOS.
//
// Written by hand for one reason: compiled 16-bit code uses 32-bit registers
// and 32-bit addressing, so the load and the add of every voice and sample
// carry 66h and 67h prefixes, which a 386 or 486 spends clocks on.  Here the
// sums are in 16-bit registers and every address is 16-bit: SI runs from
// -256 to 0, and chunk k's sample is at chunk_buffer + k * 258 + 256 + SI.
//
// Called from compiled code: 32-bit near call, the half's address as the one
// 32-bit argument on the stack, EBX, ESI, EDI and EBP kept, 32-bit return.
// DS = ES = SS = our segment (the interrupt entry sets them so).

    .code16

    .set    CHUNK_BYTES, 258        // CHUNK_BYTES in mixlib/mixer/cycle.h
    .set    BLOCK, 256

    .section .text.mix_pass,"ax",@progbits

// BX (8-bit output) or AX (16-bit output) = the sum of chunks 0 to n-1 at
// sample SI + j; the other register of AX/DX is taken for the loads.
.macro  SUM reg, tmp, n, j
    movsbw  chunk_buffer + BLOCK + \j(%si), \reg
    .set    k, 1
    .rept   \n - 1
    movsbw  chunk_buffer + k * CHUNK_BYTES + BLOCK + \j(%si), \tmp
    addw    \tmp, \reg
    .set    k, k + 1
    .endr
.endm

.macro  ENTER
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
.endm

.macro  LEAVE
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl
.endm

// 8-bit output: clip_table[sum], two samples per store.  BP = the half + 256
// (addressed through SS, which is our segment), DI = clip_table: the sum in
// BX may be negative, and (BX + DI) mod 64 K is then the entry below DI.
.macro  PASS8 n
    .globl  mix_pass_8_\n
mix_pass_8_\n:
    ENTER
    movl    20(%esp), %ebp
    addw    $BLOCK, %bp
    movw    clip_table, %di
    movw    $-BLOCK, %si
1:
    .set    j, 0
    .rept   4
    SUM     %bx, %ax, \n, j
    movb    (%bx,%di), %dl
    SUM     %bx, %ax, \n, j + 1
    movb    (%bx,%di), %dh
    movw    %dx, j(%bp,%si)
    .set    j, j + 2
    .endr
    addw    $8, %si
    jnz     1b
    LEAVE
.endm

// 16-bit output: sum * 32.  DI walks the half.
.macro  PASS16 n
    .globl  mix_pass_16_\n
mix_pass_16_\n:
    ENTER
    movl    20(%esp), %edi
    movw    $-BLOCK, %si
1:
    .set    j, 0
    .rept   8
    SUM     %ax, %dx, \n, j
    shlw    $5, %ax
    movw    %ax, 2 * j(%di)
    .set    j, j + 1
    .endr
    addw    $16, %di
    addw    $8, %si
    jnz     1b
    LEAVE
.endm

    PASS8   1
    PASS8   2
    PASS8   3
    PASS8   4
    PASS8   5
    PASS8   6
    PASS8   7
    PASS8   8
    PASS16  1
    PASS16  2
    PASS16  3
    PASS16  4
    PASS16  5
    PASS16  6
    PASS16  7
    PASS16  8

    .section .note.GNU-stack,"",@progbits
