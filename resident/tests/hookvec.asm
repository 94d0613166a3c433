; HOOKVEC.COM: stays resident with a handler on one interrupt vector that
; only passes every interrupt on; a program that hooks a vector after SNDDRV.
;
;   HOOKVEC nn      nn: the vector in hexadecimal (2F, 0F, ...)
;
; Build: nasm -f bin -o HOOKVEC.COM hookvec.asm
        bits    16
        org     100h

start:
        jmp     install

old_vector      dd      0
handler:
        jmp     far [cs:old_vector]
resident_end:

install:
        mov     si, 81h
        xor     bx, bx
.blank:
        lodsb
        cmp     al, ' '
        je      .blank
.digit:
        cmp     al, 0Dh
        je      .got
        or      al, 20h                 ; a-f as A-F, digits unchanged
        sub     al, '0'
        cmp     al, 9
        jbe     .add
        sub     al, 'a' - '0' - 10
.add:
        shl     bl, 4
        or      bl, al
        lodsb
        jmp     .digit
.got:
        mov     [vector], bl
        mov     al, bl
        mov     ah, 35h
        int     21h
        mov     [old_vector], bx
        mov     [old_vector + 2], es
        mov     al, [vector]
        mov     ah, 25h
        mov     dx, handler
        int     21h
        mov     ah, 09h
        mov     dx, done_text
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

vector          db      0
done_text       db      "HOOKVEC resident", 13, 10, "$"
