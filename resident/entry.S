// The driver's entries from outside: the multiplex interrupt (INT 2Fh) that
// carries every call, the clients' terminate addresses, and the handlers
// that stand in for the caller's Ctrl-C and critical-error handlers while a
// call runs.  Each one switches to a stack of its own in our segment (the
// compiled code takes SS = DS = our segment for granted) and calls a C
// function: the registers travel in drv_regs (calls.h).
//
// Kept resident: everything here is in the ordinary .text and .bss sections.

    .code16

    .set    API_STACK_BYTES, 3072
    .set    TERM_SLOTS, 8

    .section .bss.drv_api_stack,"aw",@nobits
    .balign 16
drv_api_stack:
    .skip   API_STACK_BYTES
drv_api_stack_top:

    .section .bss.drv_entry_state,"aw",@nobits
    .balign 4
    .globl  drv_regs, drv_busy, drv_old_2f, drv_mux_id, drv_term_slot, drv_term_target
// The caller's registers, in the order of struct drv_call_regs (calls.h).
drv_regs:
    .skip   4 * 7           // eax ebx ecx edx esi edi ebp
    .skip   2 * 4           // ds es flags (bit 0: carry out), pad
    .balign 4
saved_esp:
    .skip   4
saved_ss:
    .skip   2
drv_busy:                   // 1 while a call or a client's end runs
    .skip   2
drv_mux_id:                 // our multiplex number, in AH of every call
    .skip   2
drv_term_slot:              // the terminate address that was taken
    .skip   2
    .balign 4
drv_old_2f:                 // the INT 2Fh handler found at installation
    .skip   4
drv_term_target:            // where the ended client's terminate address led
    .skip   4

// --- INT 2Fh -------------------------------------------------------------------
    .section .text.drv_int2f,"ax",@progbits
    .globl  drv_int2f
drv_int2f:
    cmpb    %cs:drv_mux_id, %ah
    je      1f
    ljmpw   *%cs:drv_old_2f             // not ours: the next handler
1:  cmpw    $0, %cs:drv_busy
    je      2f
    // A call while a call runs (from an interrupt handler, say): refused, on
    // the caller's stack, with nothing of ours touched.
    movw    $12, %ax                    // DRV_ERR_BUSY
    push    %bp
    movw    %sp, %bp
    orw     $1, 6(%bp)                  // carry set in the caller's flags
    pop     %bp
    iret
2:  movw    $1, %cs:drv_busy
    movl    %eax, %cs:drv_regs
    movl    %ebx, %cs:drv_regs+4
    movl    %ecx, %cs:drv_regs+8
    movl    %edx, %cs:drv_regs+12
    movl    %esi, %cs:drv_regs+16
    movl    %edi, %cs:drv_regs+20
    movl    %ebp, %cs:drv_regs+24
    movw    %ds, %cs:drv_regs+28
    movw    %es, %cs:drv_regs+30
    movw    $0, %cs:drv_regs+32
    movw    %ss, %cs:saved_ss
    movl    %esp, %cs:saved_esp
    movw    %cs, %ax
    movw    %ax, %ss
    movl    $drv_api_stack_top, %esp
    movw    %ax, %ds
    movw    %ax, %es
    push    %fs
    push    %gs
    cld
    sti                                 // a call may take a while: the card's interrupt goes on
    calll   drv_call
    cli
    pop     %gs
    pop     %fs
    movw    saved_ss, %ss
    movl    saved_esp, %esp
    movl    drv_regs+4, %ebx
    movl    drv_regs+8, %ecx
    movl    drv_regs+12, %edx
    movl    drv_regs+16, %esi
    movl    drv_regs+20, %edi
    movl    drv_regs+24, %ebp
    movw    drv_regs+30, %es
    push    %bp
    movw    %sp, %bp
    andw    $0xFFFE, 6(%bp)             // the carry in the caller's flags
    testw   $1, drv_regs+32
    jz      3f
    orw     $1, 6(%bp)
3:  pop     %bp
    movl    drv_regs, %eax
    movw    $0, drv_busy
    movw    %cs:drv_regs+28, %ds
    iret

// --- Ctrl-C during a call ----------------------------------------------------
// Installed by drv_call around the DOS calls of a load, with the runtime's
// critical-error handler (platform/dos/break.S, which fails the DOS call): a
// break is ignored (DOS carries on with the call), so that the caller is
// never ended in our code.
    .section .text.drv_break,"ax",@progbits
    .globl  drv_break_entry
drv_break_entry:
    iret

// --- the clients' ends ---------------------------------------------------------
// One terminate address per client slot: DOS jumps to it when the client has
// ended, with the parent's registers and stack, and interrupts enabled.  The
// client's sounds are freed and its voices stopped (drv_client_ended), and
// the way goes on to the address the client's program segment prefix held.
    .section .text.drv_term,"ax",@progbits
    .irp    n, 0, 1, 2, 3, 4, 5, 6, 7
drv_term_\n:
    movw    $\n, %cs:drv_term_slot
    jmp     drv_term_common
    .endr

drv_term_common:
    pushfl
    cli
    movw    %ss, %cs:saved_ss
    movl    %esp, %cs:saved_esp
    push    %cs
    pop     %ss
    movl    $drv_api_stack_top, %esp    // no call runs: DOS has ended the caller
    pushal
    push    %ds
    push    %es
    push    %fs
    push    %gs
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    $1, drv_busy
    cld
    sti
    calll   drv_client_ended
    cli
    movw    $0, drv_busy
    pop     %gs
    pop     %fs
    pop     %es
    pop     %ds
    popal
    movw    %cs:saved_ss, %ss
    movl    %cs:saved_esp, %esp
    popfl
    ljmpw   *%cs:drv_term_target

    .section .rodata.drv_term_stubs,"a",@progbits
    .balign 2
    .globl  drv_term_stubs
drv_term_stubs:
    .irp    n, 0, 1, 2, 3, 4, 5, 6, 7
    .word   drv_term_\n
    .endr

    .section .note.GNU-stack,"",@progbits
