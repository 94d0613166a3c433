// Start-up of a tiny-model .COM program.
//
// DOS enters at offset 100h with CS = DS = ES = SS = the program segment
// prefix and gives the program all free conventional memory.  The start-up
// checks that a whole 64 KB segment is there, puts the stack at the top of
// it, clears the bss, installs the INT 23h and INT 24h handlers, gives the
// memory beyond the segment back to DOS (so that later DOS calls that
// allocate memory work), runs the static constructors and calls main; main's
// result is the exit status.
//
// Code compiled by gcc -m16 uses 32-bit call/ret and 32-bit registers and
// addressing; the upper half of ESP must therefore be zero.

    // INT 21h functions (AH).
    .set    DOS_PRINT_STRING, 0x09
    .set    DOS_RESIZE, 0x4A
    .set    DOS_EXIT, 0x4C

    .code16
    .section .text.crt0,"ax",@progbits
    .globl _start
_start:
    cld
    // Top of the memory DOS gave us (paragraph, at PSP:0002) minus our segment.
    mov     %cs, %ax
    mov     0x0002, %bx
    sub     %ax, %bx
    cmp     $0x1000, %bx
    jb      .Lno_memory

    cli
    mov     %ax, %ss
    movl    $0xFFFC, %esp
    sti
    xorl    %ebp, %ebp

    // Clear the bss (ES = DS = our segment).
    mov     $__bss_start, %di
    mov     $__bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb

    // Our own Ctrl-C/Ctrl-Break and critical-error handlers (break.S), before
    // any other DOS call: from here on every way out runs the exit path.
    calll   __dos_handlers_install

    // Keep exactly 64 KB: ES = PSP, BX = paragraphs.
    mov     $DOS_RESIZE << 8, %ax
    mov     $0x1000, %bx
    int     $0x21

    calll   __dos_run_constructors
    calll   __dos_main              // main(argc, argv) from the command tail
    pushl   %eax
    calll   exit
    // exit does not return

.Lno_memory:
    mov     $.Lno_memory_text, %dx
    mov     $DOS_PRINT_STRING, %ah
    int     $0x21
    mov     $DOS_EXIT << 8 | 1, %ax
    int     $0x21

.Lno_memory_text:
    .ascii  "Not enough memory\r\n$"

    .section .note.GNU-stack,"",@progbits
