# CTRLAT n: stays resident and, n timer ticks (18.2 a second) later, sets the Ctrl bit of
# the keyboard flag byte at 0040:0017 once, as a person pressing Ctrl in the middle of the
# next program would. A test helper; never shipped.
        .code16
        .text
        .globl _start
_start:
        jmp     install

ticks_left:
        .word   0
old_vector:
        .word   0, 0

# INT 1Ch, called by the timer interrupt: counts down, sets Ctrl at 0, then goes on to the
# handler that was there before.
tick:
        cmpw    $0, %cs:ticks_left
        je      chain
        decw    %cs:ticks_left
        jnz     chain
        push    %ax
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        orb     $0x04, 0x17
        pop     %ds
        pop     %ax
chain:
        ljmp    *%cs:old_vector

install:
        mov     $0x81, %si              # the command tail: a decimal number
        xor     %bx, %bx
        cld
1:      lodsb
        cmp     $' ', %al
        je      1b
        cmp     $'0', %al
        jb      2f
        cmp     $'9', %al
        ja      2f
        sub     $'0', %al
        xor     %ah, %ah
        imul    $10, %bx, %bx
        add     %ax, %bx
        jmp     1b
2:      mov     %bx, ticks_left
        mov     $0x351C, %ax            # the old INT 1Ch handler
        int     $0x21
        mov     %bx, old_vector
        mov     %es, old_vector + 2
        mov     $0x251C, %ax
        mov     $tick, %dx
        int     $0x21
        # Keep the PSP and the code up to here, in paragraphs.
        mov     $((install - _start + 0x100 + 15) / 16), %dx
        mov     $0x3100, %ax
        int     $0x21
