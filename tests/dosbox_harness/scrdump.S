# SCRDUMP.COM: writes the text screen (80 x 25, video memory at B800h) into
# H:\SCREEN.TXT, one line per row, for tests of what a session shows.

        .code16
        .text
        .globl  _start
_start:
        movb    $0x3c, %ah              # create the file
        xorw    %cx, %cx
        movw    $name, %dx
        int     $0x21
        jc      failed
        movw    %ax, %bx                # the handle, for every write
        xorw    %si, %si                # offset in video memory
        movw    $25, rows
row:
        pushw   %ds
        movw    $0xb800, %ax
        movw    %ax, %ds
        movw    $line, %di              # ES = the program's segment
        movw    $80, %cx
char:
        movb    (%si), %al              # the character; its attribute follows
        stosb
        addw    $2, %si
        loop    char
        popw    %ds
        movw    $0x0a0d, line + 80
        movb    $0x40, %ah
        movw    $82, %cx
        movw    $line, %dx
        int     $0x21
        jc      failed
        decw    rows
        jnz     row
        movb    $0x3e, %ah
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21
failed:
        movw    $0x4c01, %ax
        int     $0x21

name:   .asciz  "H:\\SCREEN.TXT"
rows:   .word   0
line:   .space  82
