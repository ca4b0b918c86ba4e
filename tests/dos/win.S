# A stand-in WIN.COM for the tests of the example scripts: adds one byte to RAN.TXT in the
# current folder (made when missing) and ends, as Windows ending at once would. Never shipped.
        .code16
        .text
        .globl _start
_start:
        mov     $0x3D01, %ax            # open RAN.TXT for writing
        mov     $name, %dx
        int     $0x21
        jnc     opened
        mov     $0x3C00, %ax            # missing: create it
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      done
opened:
        mov     %ax, %bx
        mov     $0x4202, %ax            # to its end
        xor     %cx, %cx
        xor     %dx, %dx
        int     $0x21
        mov     $0x40, %ah              # one byte
        mov     $1, %cx
        mov     $mark, %dx
        int     $0x21
        mov     $0x3E, %ah              # close
        int     $0x21
done:
        mov     $0x4C00, %ax
        int     $0x21
name:   .asciz  "RAN.TXT"
mark:   .byte   'x'
