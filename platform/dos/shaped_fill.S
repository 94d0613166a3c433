// The table fill of the shaped cycle, for DOS: the entry point
//   shaped_table_fill(table, gain_left, gain_right, shift)
// declared in mixlib/mixer/shaped_tables.h, the same work as its compiled
// body there, which the host runs.
//
// Called from compiled code: 32-bit near call, the arguments 32 bits each on
// the stack, EBX, ESI, EDI and EBP kept, 32-bit return.  DS = ES = SS = our
// segment.

    .code16

    .set    TABLE_BYTES, 1024       // 256 entries of 4 bytes

    .section .text.shaped_fill,"ax",@progbits

// shaped_table_fill(table, gain_left, gain_right, shift): a voice's table
// (mixlib/mixer/shaped_tables.h).  Entry b, for the sample s = (int8_t) b, is
// (s * gain_right >> shift) * 65536 + (s * gain_left >> shift), the shifts
// rounding down: its low word the left contribution, its high word the right
// one plus the left one's sign (-1 or 0).  The products are walked by adding
// the gains, from s = -128 at entry 128 up to 127, going on at entry 0 after
// entry 255.  16-bit output goes by pairs (fill_pairs, below); for 8-bit
// output AX and DX hold s times the left and the right gain, BP the
// left gain (the right one is added from memory), CL the shift, CH counts
// pairs of entries, DI walks the table.  By the clocks of a 386 an entry:
// MOV 2, SAR r16,CL 3, MOV m16,r16 2, SAR r16,15 3, MOV 2, SAR r16,CL 3,
// ADD 2, MOV m16,r16 2, ADD 2, ADD r16,m16 6; per two entries ADD 2, DEC 2
// and JNZ 7.
    .globl  shaped_table_fill
shaped_table_fill:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    20(%esp), %edi
    movl    24(%esp), %ebp
    movl    28(%esp), %edx
    movl    32(%esp), %ecx
    addw    $4 * 128, %di
    movw    $2, fill_halves
    cmpb    $1, %cl
    je      fill_pairs
    movw    %dx, fill_gain_right
    movw    %bp, %ax
    shlw    $7, %ax
    negw    %ax
    shlw    $7, %dx
    negw    %dx
1:
    movb    $64, %ch
2:
    .irpc   j, 01
    movw    %ax, %bx
    sarw    %cl, %bx
    movw    %bx, 4*\j(%di)
    sarw    $15, %bx
    movw    %dx, %si
    sarw    %cl, %si
    addw    %si, %bx
    movw    %bx, 4*\j+2(%di)
    addw    %bp, %ax
    addw    fill_gain_right, %dx
    .endr
    addw    $8, %di
    decb    %ch
    jnz     2b
    subw    $TABLE_BYTES, %di
    decw    fill_halves
    jnz     1b
fill_end:
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    retl

// 16-bit output (shift 1): with the left gain 2a + c and the right one
// 2b + d, s * gain >> 1 is a s + c floor(s / 2) and the same with b and d,
// so that the entries of s = 2m and 2m + 1 are 2m K + m C and that plus K,
// where K = b * 65536 + a and C = d * 65536 + c, and each pair lies 2K + C
// beyond the one before.  EAX holds the pair's first entry, EBX K, EDX
// 2K + C.  By the clocks of a 386 a pair: MOV m32,r32 3, MOV 3, ADD 3,
// MOV m32,r32 3, ADD 3 (prefixes included), ADD 2, DEC 2 and JNZ 7.
fill_pairs:
    movl    %edx, %ebx
    shrl    $1, %ebx
    shll    $16, %ebx
    movl    %ebp, %eax
    shrl    $1, %eax
    addl    %eax, %ebx
    andl    $1, %edx
    shll    $16, %edx
    andl    $1, %ebp
    addl    %ebp, %edx
    leal    (%edx,%ebx,2), %edx
    movl    %edx, %eax
    shll    $6, %eax
    negl    %eax
3:
    movb    $64, %ch
4:
    movl    %eax, (%di)
    movl    %eax, %esi
    addl    %ebx, %esi
    movl    %esi, 4(%di)
    addl    %edx, %eax
    addw    $8, %di
    decb    %ch
    jnz     4b
    subw    $TABLE_BYTES, %di
    decw    fill_halves
    jnz     3b
    jmp     fill_end


    .section .bss.shaped_fill,"aw",@nobits
    .p2align 1
fill_gain_right:
    .skip   2
fill_halves:
    .skip   2

    .section .note.GNU-stack,"",@progbits
