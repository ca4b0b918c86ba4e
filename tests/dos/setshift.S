# SETSHIFT n: writes the number n (0 to 255) to the keyboard flag byte at 0040:0017, so that
# the next program sees those shift keys held. A test helper for PMWARDEN.COM; never shipped.
        .code16
        .text
        .globl _start
_start:
        mov     $0x81, %si              # the command tail in the PSP
        xor     %bx, %bx
        cld
next:
        lodsb
        cmp     $' ', %al
        je      next
        cmp     $'0', %al
        jb      done
        cmp     $'9', %al
        ja      done
        sub     $'0', %al
        xor     %ah, %ah
        imul    $10, %bx, %bx
        add     %ax, %bx
        jmp     next
done:
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %bl, %es:0x17
        mov     $0x4C00, %ax
        int     $0x21
