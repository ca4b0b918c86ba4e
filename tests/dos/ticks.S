# TICKS: prints the BIOS tick count (0040:006C, 18.2 a second) as 8 hexadecimal digits and
# CR LF, for a test to time what runs between two calls. A test helper; never shipped.
        .code16
        .text
        .globl _start
_start:
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x6E, %bx           # high word first
        call    print_word
        mov     %es:0x6C, %bx
        call    print_word
        mov     $0x0D, %dl
        mov     $0x02, %ah
        int     $0x21
        mov     $0x0A, %dl
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21

# Prints BX as four hexadecimal digits.
print_word:
        mov     $4, %cx
1:      rol     $4, %bx
        mov     %bl, %dl
        and     $0x0F, %dl
        add     $'0', %dl
        cmp     $'9', %dl
        jbe     2f
        add     $7, %dl
2:      mov     $0x02, %ah
        push    %cx
        int     $0x21
        pop     %cx
        loop    1b
        ret
