; DPMIPLAY.COM: a raw 32-bit DPMI client of the resident sound driver SNDDRV.
;
;   DPMIPLAY library key1 key2      (under a DPMI host, e.g. HDPMI32 -r)
;
; Enters protected mode as a 32-bit client, runs on 32-bit code and stack
; segments of its own, and reaches the driver only through DPMI function
; 0300h (a real-mode INT 2Fh) with the names in a DOS transfer buffer that
; it allocated with function 0100h, as a DOS-extended program does: it loads
; the two sounds, plays them together, and waits in protected mode until
; both have ended, asking the driver now and then.  Meanwhile the card's
; interrupts, which the host reflects to real mode, keep the driver mixing;
; the client prints how many it served.  Then it frees the sounds and ends
; with INT 21h 4Ch from protected mode.
;
; Build: nasm -f bin -o DPMIPLAY.COM dpmiplay.asm

        bits    16
        org     100h

SIGNATURE_BX    equ     4453h
SIGNATURE_CX    equ     5652h
MUX_FIRST       equ     0C0h
FN_CHECK        equ     00h
FN_STATUS       equ     01h
FN_LOAD_KEY     equ     02h
FN_FREE         equ     04h
FN_PLAY         equ     05h
FN_VOICE_PLAYS  equ     0Ch
STATUS_INTERRUPTS equ   16              ; offset of the count in the status record
NAME_MAX        equ     63
BUFFER_PARAS    equ     16              ; the transfer buffer: 256 bytes

; The real-mode call structure of function 0300h.
RM_EDI          equ     00h
RM_ESI          equ     04h
RM_EBX          equ     10h
RM_EDX          equ     14h
RM_ECX          equ     18h
RM_EAX          equ     1Ch
RM_FLAGS        equ     20h
RM_ES           equ     22h
RM_DS           equ     24h
RM_SP           equ     2Eh             ; SP, then SS at 30h
RM_SIZE         equ     32h

start:
        cld
        mov     sp, stack_top
        ; Keep only this program (code, data, stack) so that the host's data
        ; can be had from DOS.
        mov     bx, (program_end - $$ + 100h + 15) / 16
        mov     ah, 4Ah
        int     21h
        mov     [rm_segment], cs

        ; The host: INT 2Fh 1687h.
        mov     ax, 1687h
        int     2Fh
        test    ax, ax
        jnz     no_host
        test    bl, 1
        jz      no_host
        mov     [switch_entry], di
        mov     [switch_entry + 2], es
        test    si, si
        jz      .enter
        mov     bx, si
        mov     ah, 48h
        int     21h
        jc      no_memory
        mov     es, ax
.enter:
        mov     ax, 1                   ; a 32-bit client
        call    far [switch_entry]
        jc      no_switch

        ; Protected mode, on the host's 16-bit selectors for our segment.
        ; Two descriptors of our own: 32-bit code, and 32-bit data and stack,
        ; both at our segment's base, at our privilege level.
        mov     ax, 0000h
        mov     cx, 2
        int     31h
        jc      pm_fail16
        mov     [code32], ax
        mov     bx, ax
        mov     ax, 0003h               ; the step between selectors
        int     31h
        add     ax, bx
        mov     [data32], ax
        movzx   eax, word [rm_segment]
        shl     eax, 4
        mov     dx, ax
        shr     eax, 16
        mov     cx, ax
        mov     bx, [code32]
        mov     ax, 0007h               ; base
        int     31h
        mov     bx, [data32]
        mov     ax, 0007h
        int     31h
        xor     cx, cx
        mov     dx, 0FFFFh
        mov     bx, [code32]
        mov     ax, 0008h               ; limit
        int     31h
        mov     bx, [data32]
        mov     ax, 0008h
        int     31h
        mov     cx, cs
        and     cx, 3
        shl     cx, 5                   ; our privilege level as the descriptors' DPL
        push    cx
        or      cx, 409Ah               ; present, code, readable; 32-bit
        mov     bx, [code32]
        mov     ax, 0009h
        int     31h
        pop     cx
        or      cx, 4092h               ; present, data, writable; 32-bit
        mov     bx, [data32]
        mov     ax, 0009h
        int     31h
        jc      pm_fail16
        push    word [code32]
        push    word main32
        retf

pm_fail16:
        mov     ax, 4C01h
        int     21h

no_host:
        mov     dx, no_host_text
        jmp     rm_fail
no_memory:
        mov     dx, no_memory_text
        jmp     rm_fail
no_switch:
        mov     dx, no_switch_text
rm_fail:
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

; --- 32-bit protected mode ------------------------------------------------------
        bits    32
main32:
        mov     ax, [data32]
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     esp, stack_top

        ; The transfer buffer in conventional memory.
        mov     ax, 0100h
        mov     bx, BUFFER_PARAS
        int     31h
        jc      fail_memory
        mov     [buffer_segment], ax
        mov     [buffer_selector], dx

        ; The driver: multiplex numbers FFh down to C0h.
        mov     byte [mux], 0FFh
.scan:
        mov     ah, [mux]
        mov     al, FN_CHECK
        call    driver_call_raw
        cmp     byte [rm + RM_EAX], 0FFh
        jne     .next
        cmp     word [rm + RM_EBX], SIGNATURE_BX
        jne     .next
        cmp     word [rm + RM_ECX], SIGNATURE_CX
        je      .found
.next:
        dec     byte [mux]
        cmp     byte [mux], MUX_FIRST - 1
        jne     .scan
        mov     edx, no_driver_text
        jmp     fail_text
.found:

        ; "library",0,"key1",0 and "library",0,"key2",0 from the command tail
        ; (at 81h of the program segment prefix, which ES held at the switch).
        mov     esi, 81h
        mov     edi, library
        call    word_copy
        jc      usage
        mov     edi, key1
        call    word_copy
        jc      usage
        mov     edi, key2
        call    word_copy
        jc      usage

        mov     esi, key1
        call    load
        mov     [sound1], ax
        mov     esi, key2
        call    load
        mov     [sound2], ax

        call    interrupts_served
        mov     [interrupts_before], eax

        ; Both at once: BX sound, CX identifier, DL volume 64, DH pan 0,
        ; SI rate 0 (the output's), DI flags 0 (once).
        mov     bx, [sound1]
        mov     cx, 1
        call    play
        mov     [voice1], ax
        mov     bx, [sound2]
        mov     cx, 2
        call    play
        mov     [voice2], ax

        ; Until both have ended, asking about every few milliseconds; the
        ; time between is spent here, in protected mode.
.wait:
        mov     ecx, 20000
.spin:
        loop    .spin
        mov     bx, [voice1]
        call    voice_plays
        mov     ebp, eax
        mov     bx, [voice2]
        call    voice_plays
        or      eax, ebp
        jnz     .wait

        call    interrupts_served
        sub     eax, [interrupts_before]
        mov     edi, number_text
        call    decimal

        mov     bx, [sound1]
        mov     al, FN_FREE
        call    driver_call
        mov     bx, [sound2]
        mov     al, FN_FREE
        call    driver_call

        mov     edx, played_text
        call    print
        mov     edx, number_text
        call    print
        mov     edx, served_text
        call    print
        mov     ax, 4C00h
        int     21h

; Loads the key at ESI from the library: the names copied to the transfer
; buffer; AX the sound handle.
load:
        push    esi
        push    es
        mov     es, [buffer_selector]
        xor     edi, edi
        mov     esi, library
        call    zcopy
        pop     es
        pop     esi
        push    es
        mov     es, [buffer_selector]
        call    zcopy
        pop     es
        mov     dword [rm + RM_EDI], 0
        mov     ax, [buffer_segment]
        mov     [rm + RM_ES], ax
        mov     al, FN_LOAD_KEY
        jmp     driver_call

play:
        mov     [rm + RM_EBX], bx
        mov     [rm + RM_ECX], cx
        mov     dword [rm + RM_EDX], 64
        mov     dword [rm + RM_ESI], 0
        mov     dword [rm + RM_EDI], 0
        mov     al, FN_PLAY
        jmp     driver_call_set

; EAX 1 while the voice BX plays.
voice_plays:
        mov     al, FN_VOICE_PLAYS
        call    driver_call
        movzx   eax, ax
        ret

; The driver's count of card interrupts, from its status record.
interrupts_served:
        mov     dword [rm + RM_EDI], 0
        mov     ax, [buffer_segment]
        mov     [rm + RM_ES], ax
        mov     al, FN_STATUS
        call    driver_call
        push    ds
        mov     ds, [buffer_selector]
        mov     eax, [STATUS_INTERRUPTS]
        pop     ds
        ret

; Function AL with BX in the real-mode registers (the others as they are);
; AX the driver's answer.  An error ends the program with its code.
driver_call:
        mov     [rm + RM_EBX], bx
driver_call_set:
        mov     ah, [mux]
        call    driver_call_raw
        test    word [rm + RM_FLAGS], 1
        jnz     fail_code
        mov     ax, [rm + RM_EAX]
        ret

; INT 2Fh in real mode with AX, through DPMI function 0300h.
driver_call_raw:
        mov     [rm + RM_EAX], ax
        mov     word [rm + RM_FLAGS], 0
        mov     dword [rm + RM_SP], 0   ; SS:SP 0: the host gives a stack
        push    es
        push    ds
        pop     es
        mov     edi, rm
        mov     bx, 002Fh
        xor     ecx, ecx
        mov     ax, 0300h
        int     31h
        pop     es
        jc      fail_memory
        ret

; The next word of the command tail (ES:ESI) to DS:EDI with its end; carry
; when there is none or it is too long.
word_copy:
.blank:
        mov     al, [es:esi]
        inc     esi
        cmp     al, ' '
        je      .blank
        cmp     al, 0Dh
        je      .none
        xor     ecx, ecx
.copy:
        mov     [edi], al
        inc     edi
        inc     ecx
        cmp     ecx, NAME_MAX
        ja      .none
        mov     al, [es:esi]
        inc     esi
        cmp     al, ' '
        je      .end
        cmp     al, 0Dh
        jne     .copy
.end:
        dec     esi
        mov     byte [edi], 0
        clc
        ret
.none:
        stc
        ret

; DS:ESI (ending in 0) to ES:EDI with its end.
zcopy:
        lodsb
        stosb
        test    al, al
        jnz     zcopy
        ret

; EAX in decimal at EDI, ending in '$'.
decimal:
        mov     ebx, 10
        xor     ecx, ecx
.digit:
        xor     edx, edx
        div     ebx
        push    edx
        inc     ecx
        test    eax, eax
        jnz     .digit
.out:
        pop     eax
        add     al, '0'
        stosb
        loop    .out
        mov     byte [edi], '$'
        ret

; The text at EDX (ending in '$', in our segment) through real-mode DOS.
print:
        mov     [rm + RM_EDX], edx
        mov     ax, [rm_segment]
        mov     [rm + RM_DS], ax
        mov     dword [rm + RM_EAX], 0900h
        mov     word [rm + RM_FLAGS], 0
        mov     dword [rm + RM_SP], 0
        push    es
        push    ds
        pop     es
        mov     edi, rm
        mov     bx, 0021h
        xor     ecx, ecx
        mov     ax, 0300h
        int     31h
        pop     es
        ret

usage:
        mov     edx, usage_text
        jmp     fail_text
fail_memory:
        mov     edx, no_memory_text
fail_text:
        call    print
        mov     ax, 4C01h
        int     21h
fail_code:
        movzx   eax, word [rm + RM_EAX]
        mov     edi, number_text
        call    decimal
        mov     edx, error_text
        call    print
        mov     edx, number_text
        call    print
        mov     edx, newline_text
        call    print
        mov     ax, 4C01h
        int     21h

no_host_text    db      "No 32-bit DPMI host (run HDPMI32 -r first)", 13, 10, "$"
no_memory_text  db      "DPMI: no memory", 13, 10, "$"
no_switch_text  db      "DPMI: the switch to protected mode failed", 13, 10, "$"
no_driver_text  db      "SNDDRV is not loaded", 13, 10, "$"
usage_text      db      "Usage: DPMIPLAY library key1 key2", 13, 10, "$"
error_text      db      "SNDDRV error $"
played_text     db      "Played both in protected mode; card interrupts served meanwhile: $"
served_text     db      13, 10, "$"
newline_text    db      13, 10, "$"

        align   4
switch_entry    dd      0
interrupts_before dd    0
rm_segment      dw      0
code32          dw      0
data32          dw      0
buffer_segment  dw      0
buffer_selector dw      0
sound1          dw      0
sound2          dw      0
voice1          dw      0
voice2          dw      0
mux             db      0
rm              times RM_SIZE db 0
number_text     times 12 db 0
library         times NAME_MAX + 1 db 0
key1            times NAME_MAX + 1 db 0
key2            times NAME_MAX + 1 db 0
        align   16
stack           times 1024 db 0
stack_top:
program_end:
