# SCREEN P row col: fills every row of the 80x25 text screen with one letter (A on the
# top row, B on the next, ... Y on the bottom one) and puts the cursor at row and column
# (counted from 0). SCREEN D: writes the screen's 4,000 bytes (character, attribute) to
# C:\OUT\SCREEN.BIN. A test helper; never shipped.
        .code16
        .text
        .globl _start
_start:
        mov     $0x82, %si              # the command tail, after its first space
        cld
        lodsb
        cmp     $'D', %al
        je      dump

        call    number                  # P
        mov     %bl, %dh
        call    number
        mov     %bl, %dl
        push    %dx
        mov     $0xB800, %ax
        mov     %ax, %es
        xor     %di, %di
        mov     $'A', %al
        mov     $0x07, %ah
        mov     $25, %dx
1:      mov     $80, %cx
        rep stosw
        inc     %al
        dec     %dx
        jnz     1b
        pop     %dx
        mov     $0x02, %ah              # the cursor
        xor     %bh, %bh
        int     $0x10
        mov     $0x4C00, %ax
        int     $0x21

dump:
        mov     $0x3C00, %ax
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      failed
        mov     %ax, %bx
        mov     $0x4000, %ax
        mov     $4000, %cx
        push    %ds
        mov     $0xB800, %dx
        mov     %dx, %ds
        xor     %dx, %dx
        int     $0x21
        pop     %ds
        mov     $0x3E00, %ax
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
failed:
        mov     $0x4C01, %ax
        int     $0x21

# The next decimal number of the command tail at SI, in BL.
number:
        xor     %bx, %bx
1:      lodsb
        cmp     $' ', %al
        je      1b
2:      cmp     $'0', %al
        jb      3f
        cmp     $'9', %al
        ja      3f
        sub     $'0', %al
        imul    $10, %bx, %bx
        xor     %ah, %ah
        add     %ax, %bx
        lodsb
        jmp     2b
3:      ret

name:
        .asciz  "C:\\OUT\\SCREEN.BIN"
