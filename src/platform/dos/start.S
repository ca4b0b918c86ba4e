# Start-up of PMWARDEN.COM. DOS loads the image at CS:0100h of the program's segment; the
# code runs there, and the data, the string area and the stack get a 64 KB segment of their
# own right behind the code (DS = ES = SS).
        .code16
        .section .start, "ax"
        .globl _start
_start:
        mov     %cs, %ax
        add     $_data_paragraphs, %ax
        # The memory DOS gave the program must reach 64 KB past the data segment.
        mov     %ax, %dx
        add     $0x1000, %dx
        jc      no_room
        cmp     %cs:2, %dx              # PSP: first segment beyond the program's memory
        ja      no_room
        mov     %ax, %ss
        movl    $0xFFFC, %esp
        mov     %ax, %ds
        mov     %ax, %es
        cld
        # .bss is not part of the image.
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        # Constructors of the program's objects.
        mov     $__init_array_start, %si
1:      cmp     $__init_array_end, %si
        jae     2f
        calll   *(%si)
        add     $4, %si
        jmp     1b
2:      calll   dosMain
        mov     $0x4CFF, %ax
        int     $0x21

no_room:
        mov     $no_room_text, %dx      # DS is still the program's segment here
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4CFF, %ax
        int     $0x21
no_room_text:
        .ascii  "Not enough memory for PMWARDEN\r\n$"

# Ctrl-C and Ctrl-Break: do nothing.
        .globl  dos_break_handler
dos_break_handler:
        iret

# Device failures: answer "fail" and note the failure for the file service that met it.
        .globl  dos_critical_error_handler
dos_critical_error_handler:
        mov     %di, %cs:dos_critical_error_code
        movb    $1, %cs:dos_critical_error_seen
        mov     $3, %al
        iret

        .globl  dos_critical_error_code, dos_critical_error_seen
dos_critical_error_code:
        .word   0
dos_critical_error_seen:
        .byte   0
