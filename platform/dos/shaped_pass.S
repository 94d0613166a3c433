// The passes of the cycle for voices with settings of their own, for DOS,
// behind the interface in mixlib/mixer/shaped_pass.h.  Entry points:
//   shaped_pass_sum(takes, count, add)  up to four voices into the sums
//   shaped_pass_out(takes, count, out)  added, and written into a 16-bit
//                                       stereo half
//   shaped_gather(takes, passes)        the playing voices into the takes,
//                                       the passes run as they fill
// The conversions of the sums are in shaped_convert.S, the tables' fill in
// shaped_fill.S.  The host runs compiled functions of the same names and
// work (mixlib/mixer/shaped_pass_host.cpp); tests/dos_mixcheck shows that
// both write the same halves.
//
// A pass takes up to four voices (slots 0 to 3) at once.  Per frame and
// slot: the sample at the position (MOV DL), its entry in the voice's table
// (MOV or ADD EAX,[EDX*4+table]) and the position's step; per frame, once
// for the four, the store or add of EAX into the frame's sum.  The
// positions are ESI, EDI, EBP and EBX: the sample's address in the low word
// (16-bit addressing, SS = DS), the fraction in the high word, so that one
// ADD of the step (fraction in the high word, whole samples in the low one)
// and an ADC of the carry move them on.  EDX is 0 but for the sample in DL;
// ECX runs from -1024 to 0 over the sums.  The registers are all taken, so
// the tables' addresses, the steps and the sums' address are written into
// the instructions (as displacements and immediates) before the loop, which
// the processor then fetches anew after a jump.  A slot without a voice is
// jumped over: its first instruction is replaced by a short jump to the
// frame's sum.  By the clocks of a 386: 4 for the sample, 7 or 8 for the
// entry, 5 for the step, 4 (store) or 9 (add) for the sum a frame.
//
// Called from compiled code: 32-bit near call, the arguments 32 bits each on
// the stack, EBX, ESI, EDI and EBP kept, 32-bit return.  DS = ES = SS = our
// segment.

    .code16

    .set    SUM_BYTES, 1024         // 256 sums of 4 bytes
    // struct shaped_take (mixlib/mixer/shaped_pass.h)
    .set    TAKE_POSITION, 0        // the fraction << 16 | the offset in the fetch area
    .set    TAKE_STEP, 4            // the step's fraction << 16 | its whole samples
    .set    TAKE_TABLE, 8           // the voice: its table
    .set    TAKE_BYTES, 10
    // A frame's slots, and where the fields written before the loop lie in them.
    .set    SLOT_BYTES, 22
    .set    SLOT_TABLE, 8           // the entry's displacement
    .set    SLOT_STEP, 15           // the step's immediate
    .set    SLOTS_BYTES, 4 * SLOT_BYTES
    .set    SUM_DISP, SLOTS_BYTES + 4   // the sum's displacement, behind the slots
    .set    SUM_OPCODE, SLOTS_BYTES + 2

    .section .text.shaped_pass,"ax",@progbits

// Slot \v of frame \j, the position in \reg.  All four have the same
// length (the sample's address with a displacement of 0, also for SI, DI
// and BX), so that the fields lie at the same places in every slot.
.macro  SLOT body, j, v, reg, op
\body\()_v\v\()_\j:
    {disp8} movb 0(%\reg), %dl
    \op     0x12345678(,%edx,4), %eax
    addl    $0x12345678, %e\reg
    adcw    $0, %\reg
    .if     . - \body\()_v\v\()_\j - SLOT_BYTES
    .error  "a slot is not SLOT_BYTES long"
    .endif
.endm

// Frame \j: the four slots, then the sum.  sum: MOV or ADD of EAX into it
// (the opcode is written); out: the sum added to EAX and the frame written
// into a 16-bit stereo half, left then right, as shaped_sum_left and
// shaped_sum_right in shaped_pass.h take it apart (the low 16 bits, then
// (sum + 8000h) >> 16: adding 8000h gives the right one in the high 16 bits
// and flips the top bit of the left one, which the XOR puts back).
.macro  FRAME body, kind, j
\body\()_f\j:
    SLOT    \body, \j, 0, si, movl
    SLOT    \body, \j, 1, di, addl
    SLOT    \body, \j, 2, bp, addl
    SLOT    \body, \j, 3, bx, addl
    .ifc    \kind, sum
    movl    %eax, 0x12345678(%ecx)
    .else
    addl    0x12345678(%ecx), %eax
    .endif
    .if     . - \body\()_f\j - SUM_DISP - 4
    .error  "the sum's displacement is not at SUM_DISP"
    .endif
    .ifc    \kind, out
    addl    $0x8000, %eax
    xorw    $0x8000, %ax
    movl    %eax, 0x12345678(%ecx)
\body\()_o\j:
    .endif
.endm

// The loop over the block, four frames a round; called (16-bit near) with
// the registers set.
.macro  BODY body, kind
    FRAME   \body, \kind, 0
    FRAME   \body, \kind, 1
    FRAME   \body, \kind, 2
    FRAME   \body, \kind, 3
    addl    $16, %ecx
    jnz     \body\()_f0
    ret
    .set    \body\()_FRAME, \body\()_f1 - \body\()_f0
.endm

// shaped_pass_sum(takes, count, add): count voices (1 to 4) into the sums,
// stored (add 0) or added to them.
    .globl  shaped_pass_sum
shaped_pass_sum:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    movw    $sum_f0, %bx
    movw    $sum_FRAME, %di
    movw    $sum_jump, %bp
    call    patch
    movb    $0x89, %al              // MOV r/m32,r32
    cmpl    $0, 28(%esp)
    je      1f
    movb    $0x01, %al              // ADD r/m32,r32
1:
    .irpc   j, 0123
    movb    %al, sum_f\j + SUM_OPCODE
    .endr
    movw    $sum_f0, %ax
    jmp     run

// shaped_pass_out(takes, count, out): count voices added to the sums, and
// the frames written into the 16-bit stereo half at out.
    .globl  shaped_pass_out
shaped_pass_out:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    movw    $out_f0, %bx
    movw    $out_FRAME, %di
    movw    $out_jump, %bp
    call    patch
    movzwl  28(%esp), %eax
    addl    $SUM_BYTES, %eax
    .irpc   j, 0123
    movl    %eax, out_o\j - 4
    .ifnc   \j, 3
    addl    $4, %eax
    .endif
    .endr
    movw    $out_f0, %ax
    // fall through

// The positions of the takes (20(%esp)) into the registers, then the body
// at AX.
run:
    movl    20(%esp), %ebx
    movw    $chunk_buffer, %cx
    movl    TAKE_POSITION(%bx), %esi
    addw    %cx, %si
    movl    TAKE_BYTES + TAKE_POSITION(%bx), %edi
    addw    %cx, %di
    movl    2 * TAKE_BYTES + TAKE_POSITION(%bx), %ebp
    addw    %cx, %bp
    movl    3 * TAKE_BYTES + TAKE_POSITION(%bx), %ebx
    addw    %cx, %bx
    xorl    %edx, %edx
    movl    $-SUM_BYTES, %ecx
    call    *%ax
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl

// Writes a pass's fields: BX its frame 0, DI the bytes of a frame, BP its
// jump record (below); the takes and the count are the caller's arguments
// (the first two; 2 bytes of our return address and 16 of the caller's
// registers lie above them).
//   - The jump of the last call put back, then a jump over the slots from
//     slot count on, if count < 4.
//   - Each voice's table address and step into its slot of the four frames.
//   - The sums' address into the four frames' sums.
patch:
    // The jump record: the slot's address in frame 0 (0: none) and the word
    // the jump replaced.
    movw    (%bp), %si
    testw   %si, %si
    jz      1f
    movw    2(%bp), %ax
    call    four_words
    movw    $0, (%bp)
1:
    movw    26(%esp), %cx           // count
    cmpw    $4, %cx
    jae     2f
    movw    $SLOT_BYTES, %ax
    mulb    %cl                     // AX = the first free slot's offset
    movw    %ax, %si
    addw    %bx, %si
    movw    %si, (%bp)
    movw    (%si), %dx
    movw    %dx, 2(%bp)
    // EB rel8: from behind the jump to the sum
    negw    %ax
    addw    $SLOTS_BYTES - 2, %ax
    movb    %al, %ah
    movb    $0xEB, %al
    call    four_words
2:
    movw    22(%esp), %si           // the takes
    pushw   %bx
3:
    movzwl  TAKE_TABLE(%si), %eax
    shll    $10, %eax
    addl    shaped_tables, %eax
    movl    TAKE_STEP(%si), %edx
    // The same voice with the same step as last time: written already.
    cmpl    %eax, SLOT_TABLE(%bx)
    jne     4f
    cmpl    %edx, SLOT_STEP(%bx)
    je      5f
4:
    pushw   %bx
    movl    %eax, SLOT_TABLE(%bx)
    movl    %edx, SLOT_STEP(%bx)
    movl    %eax, SLOT_TABLE(%bx, %di)
    movl    %edx, SLOT_STEP(%bx, %di)
    addw    %di, %bx
    addw    %di, %bx
    movl    %eax, SLOT_TABLE(%bx)
    movl    %edx, SLOT_STEP(%bx)
    movl    %eax, SLOT_TABLE(%bx, %di)
    movl    %edx, SLOT_STEP(%bx, %di)
    popw    %bx
5:
    addw    $SLOT_BYTES, %bx
    addw    $TAKE_BYTES, %si
    loop    3b
    popw    %bx
    // The sums' address + 1024 + 4 j into frame j, since ECX runs from
    // -1024 to 0 (unless written already).
    movzwl  shaped_sums, %eax
    addl    $SUM_BYTES, %eax
    cmpl    %eax, SUM_DISP(%bx)
    je      6f
    movl    %eax, SUM_DISP(%bx)
    addl    $4, %eax
    movl    %eax, SUM_DISP(%bx, %di)
    addw    %di, %bx
    addw    %di, %bx
    addl    $4, %eax
    movl    %eax, SUM_DISP(%bx)
    addl    $4, %eax
    movl    %eax, SUM_DISP(%bx, %di)
6:
    ret

// AX into the word at SI and at the same place of the next three frames
// (DI apart); SI is lost.
four_words:
    movw    %ax, (%si)
    addw    %di, %si
    movw    %ax, (%si)
    addw    %di, %si
    movw    %ax, (%si)
    addw    %di, %si
    movw    %ax, (%si)
    ret

sum_body:
    BODY    sum, sum
out_body:
    BODY    out, out

// shaped_gather(takes, passes): the playing voices into the takes, each
// one's table brought up to date by shaped_table_update where its key says
// so, the usual voice (its block before its end: no loop taken, not ending)
// fetched here, every other one by fetch_stepped; a full set of takes (four, or as many as the fetch
// area holds) goes through shaped_pass_sum at once.  The same work as
// shaped_gather in mixlib/mixer/shaped_pass_host.cpp, which the host runs.
//
// BX walks the voice records, BP the voices (twice the index), DI the takes;
// the fetch area's offset in use, the takes' count and the passes lie in
// gather_used, gather_taken and gather_passes.
    .set    VOICE_BYTES, 40         // struct voice_rec (mixlib/mixer/voice.h)
    .set    V_SOUND, 0
    .set    V_TABLE_KEY, 6
    .set    V_POSITION, 8
    .set    V_END, 12
    .set    V_STEP, 24
    .set    V_FRACTION, 28
    .set    S_HANDLE, 0             // struct sound_rec (mixlib/storage/sound.h)
    .set    S_START, 4
    .set    M_LENGTH, 0             // struct xms_move_rec (mixlib/storage/xms.h)
    .set    M_SOURCE_HANDLE, 4
    .set    M_SOURCE_OFFSET, 6
    .set    M_DEST_OFFSET, 12
    .set    FETCH_AREA, 2064        // SHAPED_FETCH_AREA
    .set    XMS_MOVE, 0x0B

    .globl  shaped_gather
shaped_gather:
    pushl   %ebp
    pushl   %esi
    pushl   %edi
    pushl   %ebx
    movw    20(%esp), %di
    movw    %di, gather_takes
    xorw    %ax, %ax
    movw    %ax, gather_used
    movw    %ax, gather_taken
    movw    %ax, gather_passes
    movw    $voice_table, %bx
    xorw    %bp, %bp
1:
    cmpw    $0, voice_active(%bp)
    je      9f
    // CX = the samples the block reaches (shaped_reached), SI its bytes in
    // the fetch area (shaped_fetch_bytes).
    movl    V_STEP(%bx), %eax
    movl    %eax, %ecx
    shll    $8, %ecx
    subl    %eax, %ecx
    movzwl  V_FRACTION(%bx), %edx
    addl    %edx, %ecx
    shrl    $16, %ecx
    incw    %cx
    movw    %cx, %si
    orw     $1, %si
    incw    %si
    // Full: the pass first.
    cmpw    $4, gather_taken
    je      2f
    movw    gather_used, %ax
    addw    %si, %ax
    cmpw    $FETCH_AREA, %ax
    jbe     3f
2:
    call    gather_pass
3:
    // The table as the voice's gains need it.
    movw    V_TABLE_KEY(%bx), %ax
    cmpw    %ax, shaped_keys(%bp)
    je      4f
    call    gather_table
4:
    // The take: where the samples go, the fraction, the step, the voice.
    movzwl  gather_used, %eax
    movw    %ax, TAKE_POSITION(%di)
    addw    %si, gather_used
    incw    gather_taken
    movw    V_FRACTION(%bx), %dx
    movw    %dx, TAKE_POSITION + 2(%di)
    movl    V_STEP(%bx), %edx
    roll    $16, %edx
    movl    %edx, TAKE_STEP(%di)
    movw    %bp, %dx
    shrw    $1, %dx
    movw    %dx, TAKE_TABLE(%di)
    addw    $TAKE_BYTES, %di
    // The block's 256 steps: the new fraction in DX, the new position in
    // ESI.  Inside the voice's end, the block is the usual one; one that
    // reaches the end (a loop taken, a one-shot ending) is compiled code's.
    movzwl  V_FRACTION(%bx), %edx
    movl    V_STEP(%bx), %esi
    shll    $8, %esi
    addl    %esi, %edx
    movl    %edx, %esi
    shrl    $16, %esi
    addl    V_POSITION(%bx), %esi
    cmpl    V_END(%bx), %esi
    jge     8f
    // The usual block: one move from the position into the fetch area (the
    // samples reached lie before the end, since the position moves on by
    // at least one less than them), and the voice moved on.
    movw    %dx, V_FRACTION(%bx)
    movl    V_POSITION(%bx), %edx
    movl    %esi, V_POSITION(%bx)
    movw    V_SOUND(%bx), %si
    addl    S_START(%si), %edx
    movl    %edx, fetch_move + M_SOURCE_OFFSET
    movw    S_HANDLE(%si), %dx
    movw    %dx, fetch_move + M_SOURCE_HANDLE
    addl    fetch_area, %eax
    movl    %eax, fetch_move + M_DEST_OFFSET
    incw    %cx
    andw    $0xFFFE, %cx
    movzwl  %cx, %ecx
    movl    %ecx, fetch_move + M_LENGTH
    // The driver returns AX and BL; the rest but EBP, ES and the segment
    // registers is taken as lost.
    pushw   %bx
    pushw   %di
    pushw   %bp
    pushw   %es
    movb    $XMS_MOVE, %ah
    movw    $fetch_move, %si
    lcallw  *xms_entry
    popw    %es
    popw    %bp
    popw    %di
    popw    %bx
    jmp     9f
8:
    // Any other voice: fetch_stepped(k, offset, reached).
    movzwl  %cx, %ecx
    pushl   %ecx
    movzwl  TAKE_POSITION - TAKE_BYTES(%di), %eax
    pushl   %eax
    movw    %bp, %ax
    shrw    $1, %ax
    pushl   %eax
    calll   fetch_stepped
    addw    $12, %sp
9:
    addw    $VOICE_BYTES, %bx
    addw    $2, %bp
    movw    voice_limit, %ax
    shlw    $1, %ax
    cmpw    %ax, %bp
    jne     1b
    movl    24(%esp), %ebx
    movw    gather_passes, %ax
    movw    %ax, (%bx)
    movzwl  gather_taken, %eax
    popl    %ebx
    popl    %edi
    popl    %esi
    popl    %ebp
    retl

// The takes so far through shaped_pass_sum (stored by the first pass, added
// by the others); DI back at the first take.  CX, DX and SI kept.
gather_pass:
    pushl   %ecx
    pushl   %edx
    movzwl  gather_passes, %eax
    pushl   %eax
    movzwl  gather_taken, %eax
    pushl   %eax
    movzwl  gather_takes, %eax
    pushl   %eax
    calll   shaped_pass_sum
    addw    $12, %sp
    incw    gather_passes
    movw    $0, gather_taken
    movw    $0, gather_used
    movw    gather_takes, %di
    popl    %edx
    popl    %ecx
    ret

// shaped_table_update(k, key) for the voice at BP with the key in AX; CX
// and SI kept (compiled code keeps EBX, ESI, EDI and EBP).
gather_table:
    pushl   %ecx
    movzwl  %ax, %eax
    pushl   %eax
    movw    %bp, %ax
    shrw    $1, %ax
    pushl   %eax
    calll   shaped_table_update
    addw    $8, %sp
    popl    %ecx
    ret

    .section .bss.shaped_pass,"aw",@nobits
    .p2align 1
// Each body's jump over free slots: the slot's address in frame 0 (0: none)
// and the word it replaced.
sum_jump:
    .skip   4
out_jump:
    .skip   4
gather_takes:
    .skip   2
gather_used:
    .skip   2
gather_taken:
    .skip   2
gather_passes:
    .skip   2

    .section .note.GNU-stack,"",@progbits
