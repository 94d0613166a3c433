# KEYFEED.COM: types keys on a schedule, for DOS sessions without a keyboard.
#
#   KEYFEED ticks:key [ticks:key ...]
#
# Each ticks value counts timer ticks (18.2 per second) after the previous
# key (the first one after KEYFEED was started); 0 means the next tick.
# A key is one character (its US keyboard scan code is supplied), one of the
# names ESC ENTER SPACE TAB BS UP DOWN LEFT RIGHT F1..F10 BREAK CTRLC (any
# case), or #hhhh:
# the scan code and the character code as four hex digits (#011B is Escape).
#
#   KEYFEED 36:1 18:3 18:q     '1' after about 2 s, '3' a second later, then 'q'
#
# Breaks, as DOS sees them: BREAK types Ctrl-Break the way the BIOS does (the
# key word 0000h, also written #0000) and sets DOS's break flag; CTRLC types
# Ctrl-C (#2E03, character 03h). With either in the schedule, KEYFEED also
# hooks INT 21h and makes the break check DOS makes with BREAK ON: at every
# DOS call but 33h, 50h, 51h and 62h, a set break flag, or a 03h waiting as
# the next key (which is then taken out of the buffer), echoes "^C" on the
# screen and raises INT 23h with the caller's registers and stack, as DOS
# does. A handler that returns with IRET has the call run (again, with the
# registers it returns); one that returns with RETF and the carry flag set
# ends the program. When the program has no INT 23h handler of its own (the
# vector is the one its PSP holds from its parent) the call ends the program
# at once with status 0, as DOS's own handler does: DOSBox's INT 23h hangs
# the session when raised.
#
# Instead of ticks, Rn counts file reads (INT 21h 3Fh on a handle above 4)
# and Dn counts DOS calls (all but the four above): the key is typed as the
# n-th such call after the previous key starts, before DOS sees that call.
# DOSBox reads files in no time, so this is how a key lands while a program
# loads or at one exact call.
#
#   KEYFEED R12:CTRLC           Ctrl-C at the 12th file read
#   KEYFEED 90:BREAK            Ctrl-Break after about 5 s
#   KEYFEED 36:Q D2:BREAK       'q', then Ctrl-Break at the second DOS call
#
# KEYFEED stays resident on INT 1Ch (chaining to the previous handler) and
# puts each key into the BIOS keyboard buffer with INT 16h AH=05h; when the
# buffer is full it tries again on the next tick (or counted DOS call). After
# the last key it puts the previous INT 1Ch vector back if nobody has hooked
# INT 1Ch since, and otherwise stays idle in the chain; the INT 21h hook
# stays in its chain for good (idle but for the break check). It prints
# nothing when it installs; a bad command line gets the usage text and exit
# status 1.
#
# Built as a .COM image linked at 100h: CS = DS = ES = SS = the PSP.

        .include "tools/dosbox/dostool.inc"

        .code16
        .text
        .globl  _start
_start:
        jmp     init

# ---- resident part ------------------------------------------------------

        .set    MAX_KEYS, 40
        .set    NAME_LEN, 5             # longest key name

old_1ch:        .word   0, 0            # previous handler, offset then segment
countdown:      .word   0               # ticks left before the current key
next_key:       .word   0               # offset of the current entry in keys
keys_end:       .word   0               # offset just past the last entry
idle:           .word   0               # 1 once every key has been typed
old_21h:        .word   0, 0
dos_break:      .word   0               # DOS's break flag (set by Ctrl-Break)
break_sp:       .word   0               # SP at the INT 21h frame while INT 23h runs
keys:           .space  MAX_KEYS * 4    # entries: ticks word, key word
        .set    BY_READS, 0x8000        # in a ticks word: counts file reads
        .set    BY_CALLS, 0x4000        # in a ticks word: counts DOS calls
        .set    BY_ANY, BY_READS | BY_CALLS

tick:
        push    %ax
        push    %cx
        push    %si
        push    %ds
        push    %cs
        pop     %ds
        cmpw    $0, idle
        jne     chain
        movw    next_key, %si
        testw   $BY_ANY, (%si)
        jnz     chain                   # this one waits for DOS calls
        decw    countdown
        jnz     chain
        call    type_key
        jmp     chain

# Types the key of the entry at SI (DS = CS) and moves on to the next entry;
# when the buffer is full it tries again one tick or one read later.
type_key:
        movw    2(%si), %cx             # CH = scan code, CL = character
        movb    $0x05, %ah
        int     $0x16
        testb   %al, %al
        jz      typed
        movw    $1, countdown
        ret
typed:
        testw   %cx, %cx                # Ctrl-Break: DOS's flag too
        jnz     1f
        movw    $1, dos_break
1:      addw    $4, %si
        movw    %si, next_key
        cmpw    keys_end, %si
        jae     finished
        movw    (%si), %ax
        call    ticks_to_count
        movw    %ax, countdown
        ret
finished:
        movw    $1, idle
        # Unhook only when the vector still points here; a later hook
        # chains to us, and taking us out under it would break its chain.
        push    %es
        pushf
        xor     %ax, %ax
        mov     %ax, %es
        cli
        cmpw    $tick, %es:0x1c*4
        jne     1f
        movw    %cs, %ax
        cmpw    %ax, %es:0x1c*4+2
        jne     1f
        movw    old_1ch, %ax
        movw    %ax, %es:0x1c*4
        movw    old_1ch+2, %ax
        movw    %ax, %es:0x1c*4+2
1:      popf
        pop     %es
        ret
chain:
        pop     %ds
        pop     %si
        pop     %cx
        pop     %ax
        ljmpw   *%cs:old_1ch

# AX = ticks word from the command line -> AX = count for countdown (at
# least 1).
ticks_to_count:
        andw    $~BY_ANY, %ax
        jnz     1f
        inc     %ax
1:      ret

# ---- INT 21h: file reads for Rn, and DOS's break check ---------------------

dos_entry:
        push    %ax
        push    %si
        push    %ds
        push    %cs
        pop     %ds
        cmpb    $0x33, %ah              # calls DOS makes without a check
        je      dos_pass
        cmpb    $0x50, %ah
        je      dos_pass
        cmpb    $0x51, %ah
        je      dos_pass
        cmpb    $0x62, %ah
        je      dos_pass
        cmpw    $0, idle                # the next key waits for this call?
        jne     dos_check
        movw    next_key, %si
        testw   $BY_CALLS, (%si)
        jnz     1f
        testw   $BY_READS, (%si)
        jz      dos_check
        cmpb    $0x3f, %ah              # a file read
        jne     dos_check
        cmpw    $5, %bx
        jb      dos_check
1:      decw    countdown
        jnz     dos_check
        push    %cx
        call    type_key
        pop     %cx
dos_check:
        cmpw    $0, dos_break
        jne     dos_break_now
        movb    $0x01, %ah              # a Ctrl-C waiting as the next key?
        int     $0x16
        jz      dos_pass
        cmpb    $0x03, %al
        jne     dos_pass
        xorb    %ah, %ah
        int     $0x16
dos_break_now:
        movw    $0, dos_break
        push    %bx
        movw    $echo_text, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        movb    $0x0e, %ah
        movw    $0x0007, %bx
        int     $0x10
        jmp     1b
2:      # Does the program have an INT 23h handler of its own?
        push    %es
        movb    $0x62, %ah              # BX = the running program's PSP
        int     $0x21
        movw    %bx, %es
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    0x23*4, %ax
        cmpw    %es:0x0e, %ax
        jne     3f
        movw    0x23*4+2, %ax
        cmpw    %es:0x10, %ax
        jne     3f
        pop     %es                     # no: DOS's default ends it
        pop     %bx
        pop     %ds
        pop     %si
        pop     %ax
        movw    $0x4c00, %ax
        ljmpw   *%cs:old_21h
3:      pop     %es
        pop     %bx
        pop     %ds
        pop     %si
        pop     %ax
        # The caller's registers and stack, the INT 21h frame on top.
        movw    %sp, %cs:break_sp
        int     $0x23
        pushf
        push    %ax
        movw    %sp, %ax
        addw    $4, %ax                 # SP as the handler left it
        cmpw    %cs:break_sp, %ax
        pop     %ax
        jne     4f
        popf                            # IRET: the call runs
        jmp     dos_entry
4:      popf                            # RETF: its carry decides
        jc      5f
        addw    $2, %sp
        jmp     dos_entry
5:      addw    $2, %sp
        movw    $0x4c00, %ax
        ljmpw   *%cs:old_21h
dos_pass:
        pop     %ds
        pop     %si
        pop     %ax
        ljmpw   *%cs:old_21h

echo_text:      .asciz  "^C\r\n"

resident_end:

# ---- start-up, discarded when going resident -----------------------------

init:
        cld
        movw    $0x81, %si              # command tail, ended by CR
        movw    $keys, %di
parse_entry:
        call    skip_blanks
        cmpb    $0x0d, (%si)
        je      parsed
        cmpw    $keys + MAX_KEYS * 4, %di
        jae     usage
        xorw    %dx, %dx                # DX = BY_READS for Rn, BY_CALLS for Dn
        movb    (%si), %al
        orb     $0x20, %al
        cmpb    $'r', %al
        jne     1f
        movw    $BY_READS, %dx
1:      cmpb    $'d', %al
        jne     1f
        movw    $BY_CALLS, %dx
1:      testw   %dx, %dx
        jz      1f
        inc     %si
        movw    $1, need_dos
1:      push    %dx
        call    parse_ticks             # AX = ticks
        pop     %dx
        jc      usage
        cmpw    $BY_CALLS, %ax
        jae     usage
        orw     %dx, %ax
        movw    %ax, (%di)
        cmpb    $':', (%si)
        jne     usage
        inc     %si
        call    parse_key               # AX = scan code and character
        jc      usage
        movw    %ax, 2(%di)
        testw   %ax, %ax                # Ctrl-Break or a Ctrl-C: DOS's check
        jz      2f
        cmpb    $0x03, %al
        jne     3f
2:      movw    $1, need_dos
3:
        addw    $4, %di
        jmp     parse_entry
parsed:
        cmpw    $keys, %di
        je      usage
        movw    %di, keys_end
        movw    $keys, next_key
        movw    keys, %ax
        call    ticks_to_count
        movw    %ax, countdown

        TOOL_RELEASE_FOR_RESIDENT

        cmpw    $0, need_dos            # DOS's break check and Rn need INT 21h
        je      1f
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old_21h
        movw    %es, old_21h+2
        movw    $0x2521, %ax
        movw    $dos_entry, %dx
        int     $0x21
1:      movw    $0x351c, %ax            # get the INT 1Ch vector into ES:BX
        int     $0x21
        movw    %bx, old_1ch
        movw    %es, old_1ch+2
        movw    $0x251c, %ax            # and point it at tick
        movw    $tick, %dx
        int     $0x21

        TOOL_STAY_RESIDENT

        TOOL_USAGE

        TOOL_SKIP_BLANKS

        .include "tools/keyfeed/keyparse.inc"

name_buf:
        .space  NAME_LEN
need_dos:
        .word   0

usage_text:
        .ascii  "usage: KEYFEED ticks:key [ticks:key ...]\r\n"
        .ascii  "  ticks: timer ticks (18.2 a second) after the previous key, or\r\n"
        .ascii  "         Rn: at the n-th file read after it, Dn: at the n-th DOS call\r\n"
        .ascii  "  key:   one character; ESC ENTER SPACE TAB BS UP DOWN LEFT RIGHT F1..F10;\r\n"
        .ascii  "         BREAK (Ctrl-Break) or CTRLC (Ctrl-C), seen by DOS's break check;\r\n"
        .ascii  "         or #hhhh, the scan code and character in hex\r\n"
        .ascii  "  at most 40 keys\r\n$"
