// The inner pass of the cycle for voices with settings of their own, for
// DOS: shaped_pass_store and the pair passes, the same work
// as the functions of the same names in mixlib/mixer/shaped_pass.h (which the host runs, and
// which tests/dos_mixcheck shows write the same halves).
//
// Per frame: the sample at the position, its entry in the voice's table and
// the store of that into the frame's sum, then the position's step.
// The position is SI (the sample's address) and DX (its fraction), the step
// BP (whole samples) and CX (fraction): ADD and ADC.  EBX is
// shaped_table_index + 256 * voice with the sample in BL (the index's low
// byte is 0), so that EBX * 4 addresses the entry; DI runs from -1024 to 0
// over the sums, whose address (they lie on the heap) is written into the
// instructions' displacements before the loop.  By the clocks of a 386: 4 for the sample,
// about 7 for the entry, 3 for the sum and 4 for the step.
//
// Called from compiled code: 32-bit near call, the arguments (samples,
// fraction, step, voice) 32 bits each on the stack, EBX, ESI, EDI and EBP
// kept, 32-bit return.  DS = ES = SS = our segment.

    .code16

    .set    TABLE_BYTES, 1024       // 256 entries of 4 bytes
    .set    SUM_BYTES, 1024         // 256 sums of 4 bytes
    .set    BLOCK_FRAMES, 256

    .section .text.shaped_pass,"ax",@progbits

.macro  FRAME name, op, j
    movb    (%si), %bl
    movl    (,%ebx,4), %eax
    \op     %eax, 0x1234(%di)
\name\()_s\j:
    addw    %cx, %dx
    adcw    %bp, %si
.endm

// An address (the sums' or the half's) + 1024 + 4 j into the displacements
// of frames j (the digits of \frames, 0 to 3; labels \name\()_\kind\j), since the
// index runs from -1024 to 0; AX is taken.
.macro  PATCH name, kind, base, frames
    movw    \base, %ax
    addw    $SUM_BYTES, %ax
    .irpc   j, \frames
    movw    %ax, \name\()_\kind\j - 2
    .ifnc   \j, 3
    addw    $4, %ax
    .endif
    .endr
.endm

.macro  PASS name, op
    .globl  \name
\name:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    PATCH   \name, s, shaped_sums, 0123
    movl    20(%esp), %esi          // samples
    movl    24(%esp), %edx          // fraction: DX
    movl    28(%esp), %ecx          // step: CX the fraction,
    movl    %ecx, %ebp
    shrl    $16, %ebp               // BP the whole samples
    movl    32(%esp), %ebx          // voice, 0 to 7
    shll    $8, %ebx
    addl    shaped_table_index, %ebx
    movw    $-SUM_BYTES, %di
    jmp     1f
1:
    .irpc   j, 0123
    FRAME   \name, \op, \j
    .endr
    addw    $16, %di
    jnz     1b
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl
.endm

    PASS    shaped_pass_store, movl

// Two voices a pass: shaped_pass_pair_store, shaped_pass_pair_add (samples,
// fraction, step, voice of A, then of B) and shaped_pass_pair_out (the same
// and the half).  The registers run out, so the steps, the tables' and the
// sums' addresses are written into the instructions (as immediates and
// displacements) before the loop, and a jump then makes the processor fetch
// them anew.  A: SI and DX; B: DI and CX; BP runs over the sums (SS is our
// segment); BL the sample, the rest of EBX 0.  By the clocks of a 386: 4 + 7
// and 4 + 8 for the two entries, 3 (store) or 8 (add) for the sum, 8 for the
// two steps.  The out pass adds the sum into EAX (7) and writes the frame
// into the half (8, as shaped_convert_16_stereo below), so that the last
// pair leaves no sum to be read again.
.macro  PFRAME name, kind, j
    movb    (%si), %bl
    movl    0x12345678(,%ebx,4), %eax
\name\()_ta\j:
    movb    (%di), %bl
    addl    0x12345678(,%ebx,4), %eax
\name\()_tb\j:
    .ifc    \kind, sum
    addl    %eax, 0x1234(%bp)       // or MOV: the opcode is written
\name\()_s\j:
    .endif
    .ifc    \kind, out
    addl    0x1234(%bp), %eax
\name\()_s\j:
    OUT16   0x1234(%bp)
\name\()_o\j:
    .endif
    addw    $0x1234, %dx
\name\()_fa\j:
    adcw    $0x1234, %si
\name\()_ia\j:
    addw    $0x1234, %cx
\name\()_fb\j:
    adcw    $0x1234, %di
\name\()_ib\j:
.endm

// The frame's sum in EAX into the half at \to, left then right, as
// shaped_sum_left and shaped_sum_right in shaped_pass.h take it apart: the
// low 16 bits, then (sum + 8000h) >> 16.  Adding 8000h gives the right one
// in the high 16 bits and flips the top bit of the left one, which the XOR
// puts back; one 32-bit store writes both.
.macro  OUT16 to
    addl    $0x8000, %eax
    xorw    $0x8000, %ax
    movl    %eax, \to
.endm

// The table's address of the voice (0 to 7) in argument \at: (index + 256
// voice) * 4.
.macro  TABLE at
    movl    \at(%esp), %eax
    shll    $8, %eax
    addl    shaped_table_index, %eax
    shll    $2, %eax
.endm

.macro  PPASS name, kind
\name:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    .ifc    \kind, sum
    .irpc   j, 0123
    movb    %cl, \name\()_s\j - 4
    .endr
    .endif
    TABLE   32
    .irpc   j, 0123
    movl    %eax, \name\()_ta\j - 4
    .endr
    TABLE   48
    .irpc   j, 0123
    movl    %eax, \name\()_tb\j - 4
    .endr
    movl    28(%esp), %eax          // step of A
    .irpc   j, 0123
    movw    %ax, \name\()_fa\j - 2
    .endr
    shrl    $16, %eax
    .irpc   j, 0123
    movw    %ax, \name\()_ia\j - 2
    .endr
    movl    44(%esp), %eax          // step of B
    .irpc   j, 0123
    movw    %ax, \name\()_fb\j - 2
    .endr
    shrl    $16, %eax
    .irpc   j, 0123
    movw    %ax, \name\()_ib\j - 2
    .endr
    PATCH   \name, s, shaped_sums, 0123
    .ifc    \kind, out
    PATCH   \name, o, 52(%esp), 0123
    .endif
    movl    20(%esp), %esi
    movl    24(%esp), %edx
    movl    36(%esp), %edi
    movl    40(%esp), %ecx
    xorl    %ebx, %ebx
    movw    $-SUM_BYTES, %bp
    jmp     1f
1:
    .irpc   j, 0123
    PFRAME  \name, \kind, \j
    .endr
    addw    $16, %bp
    jnz     1b
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl
.endm

// Store and add share one pass: its sums' instructions get the opcode of
// MOV r/m32,r32 (89h) or ADD r/m32,r32 (01h), passed in CL.
    .globl  shaped_pass_pair_store
shaped_pass_pair_store:
    movb    $0x89, %cl
    jmp     shaped_pass_pair_sum
    .globl  shaped_pass_pair_add
shaped_pass_pair_add:
    movb    $0x01, %cl
    PPASS   shaped_pass_pair_sum, sum
    .globl  shaped_pass_pair_out
    PPASS   shaped_pass_pair_out, out

// 16-bit stereo output: shaped_convert_16_stereo(out), the sums' channels
// into the half (OUT16).  SI walks the sums, DI the half, CX counts.
    .globl  shaped_convert_16_stereo
shaped_convert_16_stereo:
    pushl   %esi
    pushl   %edi
    movl    12(%esp), %edi
    movw    shaped_sums, %si
    movw    $BLOCK_FRAMES / 4, %cx
1:
    .irpc   j, 0123
    movl    4*\j(%si), %eax
    OUT16   4*\j(%di)
    .endr
    addw    $16, %si
    addw    $16, %di
    decw    %cx
    jnz     1b
    popl    %edi
    popl    %esi
    retl

    .section .note.GNU-stack,"",@progbits
