// The mixing cycle's summing pass for DOS: mix_pass_8_<n> and mix_pass_16_<n>
// for n = 1 to 8 voices, the same work as the templates mix_pass_8<n> and
// mix_pass_16<n> in mixlib/mixer/mix_pass.h (which the host runs, and which
// tests/dos_mixcheck shows write the same halves); that header puts these
// behind the templates' names on DOS.  Chunk k's sample i (-256 to -1) is
// at chunk_buffer + k * 256 + 256 + i (PLAIN_STRIDE in buffers.h).
//
// Four samples a voice are read with one dword load and biased to unsigned
// once (XOR 80808080h: x' = x + 128, 0 to 255).  For samples 0 to 3 of a
// group and n voices, with Sj' the sum of the voices' biased sample j:
//     A = sum of (V' AND 00FF00FFh)  = S0' + 65536 S2'        (EBX)
//     T = sum of V', modulo 2^32     = A + 256 S1' + 2^24 S3'  (EBP)
// Sj' is at most 8 x 255 = 2040, so no lane of A carries into the next, and
// 256 S1' stays below 2^24; only S3' overflows the top byte of T, and the
// carries out of T (counted in DL, negated, by SBB) give its high bits.
// After D = T - A (its borrow counted back into DL):
//     S1' = bits 8 to 23 of D,  S3' = bits 24 to 31 of D + 256 (-DL).
// So a voice costs six instructions per four samples: the load, XOR, ADD to
// T, SBB, AND and ADD to A.  The sums are Sj = Sj' - 128 n.
//   8-bit output: clip_table[Sj] = [Sj' + clip_table - 128 n].
//   16-bit output: (Sj x 32) mod 65536 = ((Sj' + 1024 - 128 n) x 32) XOR
//   8000h, done on two 16-bit lanes at once; Sj + 1024 is 0 to 2040, so the
//   shift stays inside its lane.
//   One voice, 8-bit output: clip_table[x] = x XOR 80h, a biased copy.
//   One voice, 16-bit output: a load, a shift and a store a sample.
//
// Every register is taken (ECX the bias, EDI the mask, SI the index from
// -256 to 0), so the clip table's and the half's addresses are written into
// the instructions' displacements ("fields") before the loop: the clip
// table's when it moved since the pass last ran (once per program), the
// half's every call (the halves alternate).  The fields are kept as offsets
// from the value last written, so a field is moved by the difference; the
// writing routine returns before the pass's loop runs, which makes the
// processor fetch the changed code anew.
//
// Called from compiled code: 32-bit near call, the half's address as the one
// 32-bit argument on the stack, EBX, ESI, EDI and EBP kept, 32-bit return.
// DS = ES = SS = CS = our segment (a .COM; the interrupt entry sets them so).

    .code16

    .set    STRIDE, 256             // PLAIN_STRIDE in mixlib/mixer/buffers.h
    .set    BLOCK, 256
    .set    BIAS, 0x80808080
    .set    EVEN_LANES, 0x00FF00FF

    .section .rodata.mix_fields,"a",@progbits
    .section .text.mix_pass,"ax",@progbits

// Records the field that ends at the current place (\size bytes before it)
// in list \list: a subsection of .rodata.mix_fields of its own, so each list is
// one array of field addresses.
.macro  FIELD list, size=2
9:
    .pushsection .rodata.mix_fields, \list
    .word   9b - \size
    .popsection
.endm

// Voice k's biased dword of group offset j: the first voice starts EBX (A)
// and EBP (T); each further one adds, counting T's carries in DL.
.macro  VOICES n, j
    movl    chunk_buffer + BLOCK + \j(%si), %ebx
    xorl    %ecx, %ebx
    movl    %ebx, %ebp
    andl    %edi, %ebx
    .set    k, 1
    .rept   \n - 1
    movl    chunk_buffer + k * STRIDE + BLOCK + \j(%si), %eax
    xorl    %ecx, %eax
    addl    %eax, %ebp
    .if     k == 1
    sbbb    %dl, %dl
    .else
    sbbb    $0, %dl
    .endif
    andl    %edi, %eax
    addl    %eax, %ebx
    .set    k, k + 1
    .endr
    subl    %ebx, %ebp              // D
    adcb    $0, %dl                 // DL = -(S3' >> 8)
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

// The fields of a pass brought up to date: list \clip moved by clip_table's
// change since the last call (unless \clip is 0), list \out by the half's.
// AX = the half on entry.
.macro  FIELDS clip, out
    .pushsection .data.mix_pass,"aw",@progbits
    .balign 2
.Lwritten\out:
    .word   0, 0                    // the half and the clip table last written
    .popsection
    .pushsection .rodata.mix_fields, \out
.Lfields\out:
    .popsection
    .pushsection .rodata.mix_fields, \out + 1
.Lfields\out\()_end:
    .popsection
    movw    %ax, %dx
    subw    .Lwritten\out, %ax
    movw    %dx, .Lwritten\out
    movw    $.Lfields\out, %bx
    movw    $.Lfields\out\()_end, %cx
    call    fields_move
    .if     \clip
    .pushsection .rodata.mix_fields, \clip
.Lfields\clip:
    .popsection
    .pushsection .rodata.mix_fields, \clip + 1
.Lfields\clip\()_end:
    .popsection
    movw    clip_table, %ax
    movw    %ax, %dx
    subw    .Lwritten\out + 2, %ax
    jz      1f
    movw    %dx, .Lwritten\out + 2
    movw    $.Lfields\clip, %bx
    movw    $.Lfields\clip\()_end, %cx
    call    fields_move
1:
    .endif
.endm

// 8-bit output, n >= 2 voices: two groups of four samples a round (more
// would not leave a small program room for its heap).  A
// field's initial value is its offset from the half or from clip_table.
.macro  PASS8 n, list, clip
    .globl  mix_pass_8_\n
mix_pass_8_\n:
    ENTER
    movw    20(%esp), %ax
    FIELDS  \clip, \list
    movl    $BIAS, %ecx
    movl    $EVEN_LANES, %edi
    movw    $-BLOCK, %si
1:
    .set    j, 0
    .rept   2
    VOICES  \n, j
    movb    -128 * \n(%bx), %al     // S0
    FIELD   \clip
    shrl    $8, %ebp
    movb    -128 * \n(%bp), %ah     // S1 (SS = DS)
    FIELD   \clip
    movw    %ax, BLOCK + j(%si)
    FIELD   \list
    shrl    $16, %ebx
    movb    -128 * \n(%bx), %al     // S2
    FIELD   \clip
    shrl    $16, %ebp
    movw    %bp, %bx
    subb    %dl, %bh                // S3'
    movb    -128 * \n(%bx), %ah     // S3
    FIELD   \clip
    movw    %ax, BLOCK + j + 2(%si)
    FIELD   \list
    .set    j, j + 4
    .endr
    addw    $8, %si
    jnz     1b
    LEAVE
.endm

// 16-bit output, n >= 2 voices: the lanes [S2'|S0'] and [S3'|S1'] converted
// two samples at once and put in order, [o1|o0] and [o3|o2].
.macro  PASS16 n, list
    .globl  mix_pass_16_\n
mix_pass_16_\n:
    ENTER
    movw    20(%esp), %ax
    FIELDS  0, \list
    movl    $BIAS, %ecx
    movl    $EVEN_LANES, %edi
    movl    $-BLOCK, %esi
1:
    .set    j, 0
    .rept   2
    VOICES  \n, j
    negb    %dl
    shrdl   $8, %edx, %ebp          // [S3'|S1']
    .if     \n < 8
    addl    $(1024 - 128 * \n) * 0x10001, %ebx
    addl    $(1024 - 128 * \n) * 0x10001, %ebp
    .endif
    shll    $5, %ebx                // [o2|o0]
    shll    $5, %ebp                // [o3|o1]
    xorl    $0x80008000, %ebx
    xorl    $0x80008000, %ebp
    roll    $16, %ebp               // [o1|o3]
    xchgw   %bx, %bp                // EBX = [o2|o3], EBP = [o1|o0]
    roll    $16, %ebx               // [o3|o2]
    movl    %ebp, 2 * BLOCK + 2 * j(,%esi,2)
    FIELD   \list, 4
    movl    %ebx, 2 * BLOCK + 2 * j + 4(,%esi,2)
    FIELD   \list, 4
    .set    j, j + 4
    .endr
    addw    $8, %si
    jnz     1b
    LEAVE
.endm

// Moves the fields listed from BX up to CX by AX.
fields_move:
    cmpw    %cx, %bx
    je      2f
1:
    movw    (%bx), %di
    addw    %ax, (%di)
    addw    $2, %bx
    cmpw    %cx, %bx
    jne     1b
2:
    ret

// One voice, 8-bit output: the biased copy, 32 samples a round.
    .globl  mix_pass_8_1
mix_pass_8_1:
    ENTER
    movl    20(%esp), %ebx
    addw    $BLOCK, %bx
    movl    $BIAS, %ecx
    movw    $-BLOCK, %si
1:
    .set    j, 0
    .rept   8
    movl    chunk_buffer + BLOCK + j(%si), %eax
    xorl    %ecx, %eax
    movl    %eax, j(%bx,%si)
    .set    j, j + 4
    .endr
    addw    $32, %si
    jnz     1b
    LEAVE

// One voice, 16-bit output: sample x 32, 16 samples a round.
    .globl  mix_pass_16_1
mix_pass_16_1:
    ENTER
    movl    20(%esp), %edi
    movw    $-BLOCK, %si
1:
    .set    j, 0
    .rept   16
    movsbw  chunk_buffer + BLOCK + j(%si), %ax
    shlw    $5, %ax
    movw    %ax, 2 * j(%di)
    .set    j, j + 1
    .endr
    addw    $32, %di
    addw    $16, %si
    jnz     1b
    LEAVE

// plain_gather(chunks, voices): the plain cycle's playing voices into
// chunks 0, 1, ... in the order of the table; the number of them in EAX.
// The usual voice, whose block of 256 samples ends before its end (no loop
// taken, not ending), is one move of 256 bytes from here, with the position
// moved on; any other goes to the compiled fetch_plain(index, n).  The same
// work as plain_gather in mixlib/mixer/fetch.cpp, which the host runs.
// BX walks the voice records, BP the voices (twice the index), DI the
// chunks' offset (n x 256), CX the end of BP.
    .set    VOICE_BYTES, 40         // struct voice_rec (mixlib/mixer/voice.h)
    .set    V_SOUND, 0
    .set    V_POSITION, 8
    .set    V_END, 12
    .set    S_HANDLE, 0             // struct sound_rec (mixlib/storage/sound.h)
    .set    S_START, 4
    .set    M_LENGTH, 0             // struct xms_move_rec (mixlib/storage/xms.h)
    .set    M_SOURCE_HANDLE, 4
    .set    M_SOURCE_OFFSET, 6
    .set    M_DEST_OFFSET, 12
    .set    XMS_MOVE, 0x0B

    .globl  plain_gather
plain_gather:
    ENTER
    movw    24(%esp), %cx
    addw    %cx, %cx
    movw    $voice_table, %bx
    xorw    %bp, %bp
    xorw    %di, %di
    movl    $BLOCK, fetch_move + M_LENGTH
1:
    cmpw    $0, voice_active(%bp)
    je      9f
    movl    V_POSITION(%bx), %edx
    leal    BLOCK(%edx), %eax
    cmpl    V_END(%bx), %eax
    jge     8f
    movl    %eax, V_POSITION(%bx)
    movw    V_SOUND(%bx), %si
    addl    S_START(%si), %edx
    movl    %edx, fetch_move + M_SOURCE_OFFSET
    movw    S_HANDLE(%si), %dx
    movw    %dx, fetch_move + M_SOURCE_HANDLE
    movzwl  %di, %eax
    addl    20(%esp), %eax
    movl    %eax, fetch_move + M_DEST_OFFSET
    // The driver returns AX and BL; the rest but EBP, ES and the segment
    // registers is taken as lost.
    pushw   %bx
    pushw   %cx
    pushw   %di
    pushw   %bp
    pushw   %es
    movb    $XMS_MOVE, %ah
    movw    $fetch_move, %si
    lcallw  *xms_entry
    popw    %es
    popw    %bp
    popw    %di
    popw    %cx
    popw    %bx
    jmp     7f
8:
    // Any other voice: fetch_plain(index, n), which sets the record's
    // length as its moves need; the usual voice's is set again after it.
    pushw   %cx
    movw    %di, %ax
    shrw    $8, %ax
    movzwl  %ax, %eax
    pushl   %eax
    movw    %bp, %ax
    shrw    $1, %ax
    pushl   %eax
    calll   fetch_plain
    addw    $8, %sp
    popw    %cx
    movl    $BLOCK, fetch_move + M_LENGTH
7:
    addw    $STRIDE, %di
9:
    addw    $VOICE_BYTES, %bx
    addw    $2, %bp
    cmpw    %cx, %bp
    jne     1b
    movzwl  %di, %eax
    shrw    $8, %ax
    LEAVE

// Each pass's lists: subsections list (the half's fields), list + 1 (the
// list's end), list + 2 (clip_table's), list + 3 (its end).
    PASS8   2, 10, 12
    PASS8   3, 20, 22
    PASS8   4, 30, 32
    PASS8   5, 40, 42
    PASS8   6, 50, 52
    PASS8   7, 60, 62
    PASS8   8, 70, 72
    PASS16  2, 110
    PASS16  3, 120
    PASS16  4, 130
    PASS16  5, 140
    PASS16  6, 150
    PASS16  7, 160
    PASS16  8, 170

    .section .note.GNU-stack,"",@progbits
