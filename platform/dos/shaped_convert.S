// The conversions of the shaped cycle's sums into a half, for DOS, behind
// the interface in mixlib/mixer/shaped_pass.h.  Entry points, one per
// output mode:
//   shaped_convert_16_stereo(out)   shaped_convert_16_mono(out)
//   shaped_convert_8_stereo(half)   shaped_convert_8_mono(half)
// The same work as the functions of the same names in
// mixlib/mixer/shaped_pass_host.cpp, which the host runs.
//
// Called from compiled code: 32-bit near call, the arguments 32 bits each on
// the stack, EBX, ESI, EDI and EBP kept, 32-bit return.  DS = ES = SS = our
// segment.

    .code16

    .set    BLOCK_FRAMES, 256

    .section .text.shaped_convert,"ax",@progbits

// Each entry names its loop in AX and goes to the common start, which keeps
// the registers, points BP at the sums (SS = DS), SI at the clip table, DI
// at the half, and counts CX over 128 rounds of two frames.  In the 8-bit
// loops BX is the clip table's index: a signed channel, whose 16-bit
// address wraps below the table's middle.  The clocks of a 386 are given a
// frame, 1 for each operand-size prefix included; per two frames ADD, ADD
// and DEC take 2 each and JNZ 7.
    .globl  shaped_convert_16_stereo
    .globl  shaped_convert_16_mono
    .globl  shaped_convert_8_stereo
    .globl  shaped_convert_8_mono
shaped_convert_16_stereo:
    movw    $convert_16_stereo, %ax
    jmp     convert_start
shaped_convert_16_mono:
    movw    $convert_16_mono, %ax
    jmp     convert_start
shaped_convert_8_stereo:
    movw    $convert_8_stereo, %ax
    jmp     convert_start
shaped_convert_8_mono:
    movw    $convert_8_mono, %ax
convert_start:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    20(%esp), %edi
    movw    shaped_sums, %bp
    movw    clip_table, %si
    movw    $BLOCK_FRAMES / 2, %cx
    jmp     *%ax

// 16-bit stereo, the channels as the out pass writes them: MOV r32,m32 5,
// ADD EAX,i32 3, XOR AX,i16 2, MOV m32,r32 3.
convert_16_stereo:
    .irpc   j, 01
    movl    4*\j(%bp), %eax
    addl    $0x8000, %eax
    xorw    $0x8000, %ax
    movl    %eax, 4*\j(%di)
    .endr
    addw    $8, %bp
    addw    $8, %di
    decw    %cx
    jnz     convert_16_stereo
    jmp     convert_end

// 16-bit mono, the left channel: MOV r16,m16 4, MOV m16,r16 2.
convert_16_mono:
    .irpc   j, 01
    movw    4*\j(%bp), %ax
    movw    %ax, 2*\j(%di)
    .endr
    addw    $8, %bp
    addw    $4, %di
    decw    %cx
    jnz     convert_16_mono
    jmp     convert_end

// 8-bit stereo, left then right through the clip table: MOV r32,m32 5,
// MOV 2, MOV r8,[BX+SI] 4, ADD EAX,i32 3, SHR 4, MOV 2, MOV r8,[BX+SI] 4,
// MOV m16,r16 2.
convert_8_stereo:
    .irpc   j, 01
    movl    4*\j(%bp), %eax
    movw    %ax, %bx
    movb    (%bx,%si), %dl
    addl    $0x8000, %eax
    shrl    $16, %eax
    movw    %ax, %bx
    movb    (%bx,%si), %dh
    movw    %dx, 2*\j(%di)
    .endr
    addw    $8, %bp
    addw    $4, %di
    decw    %cx
    jnz     convert_8_stereo
    jmp     convert_end

// 8-bit mono, the left channel through the clip table: MOV r16,m16 4,
// MOV r8,[BX+SI] 4, MOV m8,r8 2.
convert_8_mono:
    .irpc   j, 01
    movw    4*\j(%bp), %bx
    movb    (%bx,%si), %al
    movb    %al, \j(%di)
    .endr
    addw    $8, %bp
    addw    $2, %di
    decw    %cx
    jnz     convert_8_mono

convert_end:
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    retl


    .section .note.GNU-stack,"",@progbits
