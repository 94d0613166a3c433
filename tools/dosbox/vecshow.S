# VECSHOW.COM: prints the machine state that a well-behaved program must
# leave as it found it, one item per line, so that two runs can be compared:
#
#   INT 08h F000:FEA5        the vectors 08h..0Fh and 70h..77h
#   PIC 21h=B8 A1h=BD        the interrupt masks of both controllers
#   XMS free 15168k largest 15168k handles free 50
#   DOS largest 39424 paragraphs
#
# The free XMS handles are counted by allocating a 1 KB block, asking for
# its information (function 0Eh gives the handles still free), and freeing
# it again. Without an XMS driver the XMS line reads "XMS none"; when no
# block can be had it shows "handles free ?" and the driver's error code.

        .include "tools/dosbox/dostool.inc"

        .code16
        .text
        .globl  _start
_start:
        cld
        movb    $0x08, %bl
        call    show_vectors
        movb    $0x70, %bl
        call    show_vectors

        movw    $pic_text, %dx
        call    puts
        inb     $0x21, %al
        call    put_hex8
        movw    $pic2_text, %dx
        call    puts
        inb     $0xa1, %al
        call    put_hex8
        call    newline

        call    show_xms

        movb    $0x4a, %ah              # keep only our own 64 KB (the stack
        movw    $0x1000, %bx            # is at its top), so that the figure
        push    %cs                     # shows what lies above us
        pop     %es
        int     $0x21
        movw    $0x4800, %ax            # ask for everything: fails with the
        movw    $0xffff, %bx            # largest free block in BX
        int     $0x21
        movw    $dos_text, %dx
        call    puts
        movw    %bx, %ax
        call    put_dec
        movw    $para_text, %dx
        call    puts

        movw    $0x4c00, %ax
        int     $0x21

# Print the eight vectors from BL on.
show_vectors:
        movw    $8, %cx
1:      push    %cx
        push    %bx
        movw    $int_text, %dx
        call    puts
        movb    %bl, %al
        call    put_hex8
        movw    $h_text, %dx
        call    puts
        pop     %bx
        push    %bx
        xorb    %bh, %bh
        shlw    $2, %bx
        xor     %ax, %ax
        mov     %ax, %es
        movw    %es:2(%bx), %ax
        movw    %es:(%bx), %si
        call    put_hex16
        movb    $':', %dl
        call    putc
        movw    %si, %ax
        call    put_hex16
        call    newline
        pop     %bx
        pop     %cx
        inc     %bl
        loop    1b
        ret

show_xms:
        movw    $xms_text, %dx
        call    puts
        movw    $0x4300, %ax
        int     $0x2f
        cmpb    $0x80, %al
        je      1f
        movw    $none_text, %dx
        jmp     puts_nl
1:      movw    $free_text, %dx
        call    puts
        movw    $0x4310, %ax
        int     $0x2f
        movw    %bx, xms_entry
        movw    %es, xms_entry+2

        movb    $0x08, %ah              # AX = largest block, DX = total free
        lcallw  *xms_entry
        push    %ax
        movw    %dx, %ax
        call    put_dec
        movw    $largest_text, %dx
        call    puts
        pop     %ax
        call    put_dec
        movw    $handles_text, %dx
        call    puts

        movb    $0x09, %ah              # allocate 1 KB
        movw    $1, %dx
        lcallw  *xms_entry
        cmpw    $1, %ax
        jne     2f
        movw    %dx, xms_handle
        movb    $0x0e, %ah              # BL = handles still free
        lcallw  *xms_entry
        movb    %bl, %al
        xorb    %ah, %ah
        inc     %ax                     # the probe's own handle
        push    %ax
        movb    $0x0a, %ah
        movw    xms_handle, %dx
        lcallw  *xms_entry
        pop     %ax
        call    put_dec
        jmp     newline
2:      push    %bx
        movb    $'?', %dl
        call    putc
        movb    $' ', %dl
        call    putc
        pop     %ax
        call    put_hex8
        jmp     newline

# ---- output through DOS, so that redirection catches it -----------------

        TOOL_OUTPUT

xms_entry:      .word   0, 0
xms_handle:     .word   0

int_text:       .ascii  "INT $"
h_text:         .ascii  "h $"
pic_text:       .ascii  "PIC 21h=$"
pic2_text:      .ascii  " A1h=$"
xms_text:       .ascii  "XMS $"
none_text:      .ascii  "none$"
free_text:      .ascii  "free $"
largest_text:   .ascii  "k largest $"
handles_text:   .ascii  "k handles free $"
dos_text:       .ascii  "DOS largest $"
para_text:      .ascii  " paragraphs\r\n$"
crlf_text:      .ascii  "\r\n$"
