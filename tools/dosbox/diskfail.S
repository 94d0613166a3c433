# DISKFAIL.COM: a drive that fails, for DOS sessions whose drives never do.
#
#   DISKFAIL n [NOFAIL]
#
# From the n-th file read (INT 21h 3Fh on a handle above 4) after DISKFAIL
# was started on, every file read meets a critical error, raised the way DOS
# raises it: INT 24h on the caller's stack, with the caller's AX BX CX DX SI
# DI BP DS ES pushed below its INT 21h frame, AH = 3Eh (a read in the data
# area; Fail, Retry and Ignore allowed), AL = 2 (drive C:), DI = 000Bh (read
# fault) and BP:SI a block device's header. The handler's answer in AL:
#   0 Ignore   the read is done after all
#   1 Retry    the error comes again (after 16 retries it is taken as Fail)
#   2 Abort    the program ends at once with status 0, running nothing of
#              its own
#   3 Fail     the call returns with the carry flag set and AX = 53h
# With NOFAIL, Fail is not allowed (AH = 36h) and a Fail answer is taken as
# Abort, as DOS does. A handler may also not return at all but go back to
# the program itself.
#
# DOSBox's DOS never raises INT 24h (an unmounted drive, a damaged disk
# image, a read-only drive all give plain error codes), and its own INT 24h
# handler returns AL as it was: the drive number, 2 for C:, which reads as
# Abort. DISKFAIL stays resident on INT 21h for good; it prints nothing when
# it installs, and a bad command line gets the usage text and exit status 1.

        .include "tools/dosbox/dostool.inc"

        .code16
        .text
        .globl  _start
_start:
        jmp     init

# ---- resident part ------------------------------------------------------

old_21h:        .word   0, 0
countdown:      .word   0               # file reads left before the drive fails
failing:        .word   0
flags:          .byte   0x3e            # AH for INT 24h
answer:         .byte   0
retries:        .word   0
# A block device's header: next, attributes (bit 15 clear), strategy,
# interrupt, units.
device:         .word   0xffff, 0xffff, 0x0000, 0, 0
                .byte   1
                .space  7

dos_entry:
        cmpb    $0x3f, %ah
        jne     pass
        cmpw    $5, %bx
        jb      pass
        cmpw    $0, %cs:failing
        jne     fail_read
        decw    %cs:countdown
        jnz     pass
        movw    $1, %cs:failing
fail_read:
        movw    $0, %cs:retries
raise:
        push    %es
        push    %ds
        push    %bp
        push    %di
        push    %si
        push    %dx
        push    %cx
        push    %bx
        push    %ax
        movb    %cs:flags, %ah
        movb    $2, %al
        movw    $0x000b, %di
        movw    %cs, %bp
        movw    $device, %si
        int     $0x24
        movb    %al, %cs:answer
        pop     %ax
        pop     %bx
        pop     %cx
        pop     %dx
        pop     %si
        pop     %di
        pop     %bp
        pop     %ds
        pop     %es
        cmpb    $0, %cs:answer
        je      pass                    # Ignore
        cmpb    $1, %cs:answer
        jne     1f
        incw    %cs:retries             # Retry
        cmpw    $16, %cs:retries
        jb      raise
        jmp     fail_call
1:      cmpb    $3, %cs:answer
        jne     abort
        testb   $0x08, %cs:flags
        jz      abort
fail_call:
        push    %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              # carry set in the caller's flags
        pop     %bp
        movw    $0x53, %ax
        iret
abort:
        movw    $0x4c00, %ax
pass:
        ljmpw   *%cs:old_21h

resident_end:

# ---- start-up, discarded when going resident -----------------------------

init:
        cld
        movw    $0x81, %si
        call    skip_blanks
        xorw    %ax, %ax
        movw    %si, %bx
1:      movb    (%si), %cl              # decimal number
        subb    $'0', %cl
        cmpb    $9, %cl
        ja      2f
        movw    $10, %dx
        mulw    %dx
        jc      usage
        xorb    %ch, %ch
        addw    %cx, %ax
        jc      usage
        inc     %si
        jmp     1b
2:      cmpw    %bx, %si
        je      usage
        testw   %ax, %ax
        jz      usage
        movw    %ax, countdown
        call    skip_blanks
        cmpb    $0x0d, (%si)
        je      install
        movw    $nofail_text, %di
        movw    $6, %cx
3:      movb    (%si), %al              # NOFAIL, any case
        cmpb    $'a', %al
        jb      4f
        subb    $0x20, %al
4:      cmpb    (%di), %al
        jne     usage
        inc     %si
        inc     %di
        loop    3b
        call    skip_blanks
        cmpb    $0x0d, (%si)
        jne     usage
        movb    $0x36, flags

install:
        TOOL_RELEASE_FOR_RESIDENT

        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old_21h
        movw    %es, old_21h+2
        movw    $0x2521, %ax
        movw    $dos_entry, %dx
        int     $0x21

        TOOL_STAY_RESIDENT

        TOOL_USAGE

        TOOL_SKIP_BLANKS

nofail_text:    .ascii  "NOFAIL"
usage_text:
        .ascii  "usage: DISKFAIL n [NOFAIL]\r\n"
        .ascii  "  from the n-th file read on, every file read meets a critical error\r\n"
        .ascii  "  (read fault on C:); NOFAIL: the Fail answer is not allowed\r\n$"
