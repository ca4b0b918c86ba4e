# Start-up of PMWARDEN.COM. DOS loads the image at CS:0100h of the program's segment; the
# code runs there, and the data, the string area and the stack get a 64 KB segment of their
# own right behind the code (DS = ES = SS).
#undef i386  /* the compiler's macro; here the assembler's processor name */
        .code16
        .section .start, "ax"
        .globl _start
_start:
        # First, in code any 8086 runs (the assembler refuses anything later here): the rest
        # is 386 code, and it needs DOS 3 or later. The DOS version first, kept in BL: DOS 1
        # answers 0, and has no exit with a code.
        .arch   i8086
        mov     $0x30, %ah
        int     $0x21
        mov     %al, %bl
        # An 8086 (or 80186) keeps flags bits 12 to 15 set; a 286 in real mode keeps them
        # clear.
        pushf
        pop     %cx
        mov     %cx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      old_processor
        mov     %cx, %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0xF000, %ax
        jz      old_processor
        cmp     $3, %bl
        jb      old_dos
        .arch   i386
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

# A refusal before anything else is done, in 8086 code; DS is still the program's segment
# here, and BL the DOS version.
        .arch   i8086
no_room:
        mov     $no_room_text, %dx
        jmp     refuse
old_processor:
        mov     $old_processor_text, %dx
        jmp     refuse
old_dos:
        mov     $old_dos_text, %dx
refuse:
        mov     $0x09, %ah
        int     $0x21
        cmp     $2, %bl
        jae     1f
        int     $0x20
1:      mov     $0x4CFF, %ax
        int     $0x21
        .arch   i386
no_room_text:
        .ascii  "Not enough memory for PMWARDEN\r\n$"
old_processor_text:
        .ascii  "PMWARDEN needs an 80386 or later\r\n$"
old_dos_text:
        .ascii  "Incorrect DOS version\r\n$"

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
