; ASMPLAY.COM: one sound of a library played through the resident sound
; driver SNDDRV, from assembly: the form a binding for any other language
; takes (docs/driver.md has the table of functions).
;
;   ASMPLAY library key
;
; finds the driver by its installation check, loads the sound by key, plays
; it once, waits until it has ended, frees it and says so.  Exit status 0, or
; 1 with the driver's error code printed.
;
; Build: nasm -f bin -o ASMPLAY.COM asmplay.asm

        bits    16
        org     100h

SIGNATURE_BX    equ     4453h           ; "SD", answered in BX and CX by
SIGNATURE_CX    equ     5652h           ; the installation check
MUX_FIRST       equ     0C0h            ; the numbers DOS leaves to programs
FN_CHECK        equ     00h
FN_LOAD_KEY     equ     02h             ; ES:DI -> "library",0,"key",0
FN_FREE         equ     04h             ; BX sound
FN_PLAY         equ     05h             ; BX sound, CX id, DL volume, DH pan, SI rate, DI flags
FN_VOICE_PLAYS  equ     0Ch             ; BX voice -> AX 1 or 0
NAME_MAX        equ     63
VOLUME_FULL     equ     64

start:
        cld
        ; The driver: multiplex numbers FFh down to C0h, the first that
        ; answers FFh with the signature.
        mov     dl, 0FFh
.scan:
        mov     ah, dl
        mov     al, FN_CHECK
        push    dx
        int     2Fh
        pop     dx
        cmp     al, 0FFh
        jne     .next
        cmp     bx, SIGNATURE_BX
        jne     .next
        cmp     cx, SIGNATURE_CX
        je      .found
.next:
        dec     dl
        cmp     dl, MUX_FIRST - 1
        jne     .scan
        mov     dx, no_driver_text
        jmp     fail_text
.found:
        mov     [mux], dl

        ; The two names from the command tail, back to back with their ends.
        mov     si, 81h
        mov     di, names
        call    word_copy
        jc      usage
        mov     [key], di
        call    word_copy
        jc      usage

        ; Load: ES = DS = our segment in a .COM; DI the names.
        mov     ah, [mux]
        mov     al, FN_LOAD_KEY
        mov     di, names
        int     2Fh
        jc      fail_code
        mov     [sound], ax

        ; Play once at full volume, centre, the output's rate, identifier 1.
        mov     bx, ax
        mov     cx, 1
        mov     dl, VOLUME_FULL
        mov     dh, 0
        xor     si, si
        xor     di, di
        mov     ah, [mux]
        mov     al, FN_PLAY
        int     2Fh
        jc      fail_code
        mov     [voice], ax

        ; Until it has ended: the card's interrupt ends each wait.
.wait:
        sti
        hlt
        mov     bx, [voice]
        mov     ah, [mux]
        mov     al, FN_VOICE_PLAYS
        int     2Fh
        jc      fail_code
        test    ax, ax
        jnz     .wait

        mov     bx, [sound]
        mov     ah, [mux]
        mov     al, FN_FREE
        int     2Fh
        jc      fail_code

        mov     dx, played_text
        call    puts
        mov     si, [key]
        call    putz
        mov     dx, newline_text
        call    puts
        mov     ax, 4C00h
        int     21h

; Copies the next word of the command tail at SI to DI with its end (0),
; leaving SI and DI behind them.  Carry set when there is none, or when it
; is longer than the driver takes.
word_copy:
.blank:
        lodsb
        cmp     al, ' '
        je      .blank
        cmp     al, 9
        je      .blank
        cmp     al, 0Dh
        je      .none
        xor     cx, cx
.copy:
        stosb
        inc     cx
        cmp     cx, NAME_MAX
        ja      .none
        lodsb
        cmp     al, ' '
        je      .end
        cmp     al, 9
        je      .end
        cmp     al, 0Dh
        jne     .copy
.end:
        dec     si                      ; the blank or CR is read again next time
        mov     byte [di], 0
        inc     di
        clc
        ret
.none:
        stc
        ret

usage:
        mov     dx, usage_text
fail_text:
        call    puts
        mov     ax, 4C01h
        int     21h

; AX = the driver's error code.
fail_code:
        push    ax
        mov     dx, error_text
        call    puts
        pop     ax
        call    put_decimal
        mov     dx, newline_text
        call    puts
        mov     ax, 4C01h
        int     21h

puts:                                   ; DX -> text ending in '$'
        mov     ah, 09h
        int     21h
        ret

putz:                                   ; SI -> text ending in 0
        lodsb
        test    al, al
        jz      .done
        mov     dl, al
        mov     ah, 02h
        int     21h
        jmp     putz
.done:
        ret

put_decimal:                            ; AX, unsigned
        mov     bx, 10
        xor     cx, cx
.digit:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .digit
.out:
        pop     dx
        add     dl, '0'
        mov     ah, 02h
        int     21h
        loop    .out
        ret

no_driver_text  db      "SNDDRV is not loaded", 13, 10, "$"
usage_text      db      "Usage: ASMPLAY library key", 13, 10, "$"
error_text      db      "SNDDRV error $"
played_text     db      "Played $"
newline_text    db      13, 10, "$"

mux             db      0
key             dw      0
sound           dw      0
voice           dw      0
names           times 2 * (NAME_MAX + 1) db 0
