// The program's own Ctrl-C/Ctrl-Break (INT 23h) and critical-error (INT 24h)
// handlers, installed by the start-up before anything else calls DOS and put
// back by every way out (exit, _Exit, abort) just before INT 21h 4Ch.
//
// Without them DOS ends the program through the handlers it inherited from
// its parent on Ctrl-C, Ctrl-Break and "Abort", and runs none of the atexit
// handlers: the card keeps playing into freed memory, its vector points there
// and extended memory leaks.
//
// INT 23h.  DOS raises it from inside a DOS call (never from an interrupt)
// after switching back to the caller's stack and registers, with DOS free to
// be called again.  The handler runs exit(1) right there: the atexit handlers
// (which call DOS to put vectors back and close files), the stream clean-up,
// and the end through INT 21h 4Ch; it never returns to the interrupted call.
// Exiting from INT 23h is what DOS itself allows (it is how DOS ends a
// program on Ctrl-C).  A second break while exit runs (while the atexit
// handlers or the stream clean-up call DOS) is ignored with IRET, which makes
// DOS carry on with the interrupted call, so the clean-up always completes.
// Exit status 1: the program did not finish its work.  DOS has already echoed
// "^C" on the console; nothing else is printed.  A break raised while the
// stack is not ours (a resident program calling DOS from our interrupts)
// cannot run compiled code and is ignored the same way.
//
// INT 24h.  DOS raises it inside a call, with DOS busy: the handler may call
// no DOS function but 01h-0Ch, 30h and 59h, and calls none.  It answers
// "Fail" (AL = 3): the DOS call returns with the carry flag set and error
// 83, and the program's own error path runs (its message, its clean-up, its
// exit status).  "Fail" exists from DOS 3.1 on, and only where DOS allows it
// (bit 3 of AH); elsewhere DOS would turn it into "Abort".  There the handler
// returns to the program itself, as a failed call, the way DOS documents for
// critical-error handlers: it drops DOS's frame, restores the caller's
// registers from the stack, sets the carry flag and AX to the error code
// (DI + 13h, the matching DOS error) and returns to the instruction after the
// caller's INT 21h.  DOS then stays marked busy until the next call above
// 0Ch, which the error path makes at once (closing a file or printing).

    .code16

    .section .bss.dos_break,"aw",@nobits
    .balign 4
saved_int23:
    .skip   4
saved_int24:
    .skip   4
fail_known:                     // 1 when DOS is 3.1 or later
    .skip   2
installed:
    .skip   2
dos_code_segment:
    .skip   2

    .section .text.dos_break,"ax",@progbits

// Called by the start-up (32-bit near call) with DS = ES = our segment.
    // INT 21h functions (AH) and the vectors handled here.
    .set    DOS_SET_VECTOR, 0x25
    .set    DOS_GET_VERSION, 0x30
    .set    DOS_GET_VECTOR, 0x35
    .set    INT_BREAK, 0x23
    .set    INT_CRITICAL, 0x24

    .globl  __dos_handlers_install
__dos_handlers_install:
    pushl   %ebx
    push    %es
    movw    %cs, dos_code_segment
    movw    $DOS_GET_VERSION << 8, %ax  // AL major, AH minor
    int     $0x21
    cmpb    $3, %al
    ja      1f
    jb      2f
    cmpb    $10, %ah
    jb      2f
1:  movw    $1, fail_known
2:  movw    $DOS_GET_VECTOR << 8 | INT_BREAK, %ax
    int     $0x21
    movw    %bx, saved_int23
    movw    %es, saved_int23+2
    movw    $DOS_GET_VECTOR << 8 | INT_CRITICAL, %ax
    int     $0x21
    movw    %bx, saved_int24
    movw    %es, saved_int24+2
    pop     %es
    movw    $1, installed
    movw    $DOS_SET_VECTOR << 8 | INT_CRITICAL, %ax
    movw    $critical_entry, %dx
    int     $0x21
    movw    $DOS_SET_VECTOR << 8 | INT_BREAK, %ax
    movw    $break_entry, %dx
    int     $0x21
    popl    %ebx
    retl

// Puts back what the start-up found; called on the way out.  INT 24h goes
// first: a break during the second call still finds our INT 23h (and is
// ignored there, exit being under way).
    .globl  __dos_handlers_restore
__dos_handlers_restore:
    cmpw    $0, %cs:installed
    je      1f
    push    %ds
    movw    $0, %cs:installed
    movw    $DOS_SET_VECTOR << 8 | INT_CRITICAL, %ax
    ldsw    %cs:saved_int24, %dx
    int     $0x21
    movw    $DOS_SET_VECTOR << 8 | INT_BREAK, %ax
    ldsw    %cs:saved_int23, %dx
    int     $0x21
    pop     %ds
1:  retl

break_entry:
    cmpl    $0, %cs:dos_exiting
    jne     1f                      // already on the way out: carry on
    push    %ax
    movw    %ss, %ax
    cmpw    %ax, %cs:dos_code_segment
    pop     %ax
    je      2f
1:  iret                            // not on our stack: nothing to run here
2:  movw    %ss, %ax                // DOS gives us the caller's stack: ours
    movw    %ax, %ds
    movw    %ax, %es
    movzwl  %sp, %esp
    sti
    cld
    pushl   $1
    calll   exit                    // does not return

// Also the critical-error handler of a resident program's calls, which run
// in another program's context (resident/calls.cpp): the DOS call fails in
// the resident code, whatever that program's own handler would do.
    .globl  __dos_critical_entry
__dos_critical_entry:
critical_entry:
    cmpw    $0, %cs:fail_known
    je      1f
    testb   $0x08, %ah
    jz      1f
    movb    $3, %al                 // Fail
    iret
1:  movw    %di, %ax                // the driver's error code, 0..0Ch
    xorb    %ah, %ah
    addw    $0x13, %ax
    addw    $8, %sp                 // DOS's IRET frame and the caller's AX
    popw    %bx
    popw    %cx
    popw    %dx
    popw    %si
    popw    %di
    popw    %bp
    popw    %ds
    popw    %es
    push    %bp                     // the caller's IRET frame is above
    movw    %sp, %bp
    orw     $1, 6(%bp)              // carry set in the caller's flags
    pop     %bp
    iret

    .section .note.GNU-stack,"",@progbits
