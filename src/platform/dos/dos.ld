/* PMWARDEN.COM: code at CS:0100h, then, paragraph-aligned in the file, the data of a segment
   of its own. The data addresses start at 10h so that no object sits at address 0. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The deepest call chain of a run takes well under 1 KB. */
STACK_ROOM = 1024;

SECTIONS
{
  .text 0x100 : AT(0)
  {
    *(.start)
    *(.text .text.*)
  }
  _code_bytes = SIZEOF(.text);
  _data_file_offset = ALIGN(_code_bytes, 16);

  .rodata 0x10 : AT(_data_file_offset)
  {
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
  }
  /* Each section of the data segment sits in the file at the same distance from the data's
     start as in the segment: the alignment of its address must not move it in the file. */
  .init_array : AT(_data_file_offset + ADDR(.init_array) - 0x10)
  {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : AT(_data_file_offset + ADDR(.data) - 0x10) { *(.data .data.*) }
  _image_bytes = _data_file_offset + (. - 0x10);
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  _data_paragraphs = (0x100 + _data_file_offset - 0x10) / 16;

  /DISCARD/ :
  {
    *(.eh_frame .eh_frame_hdr .gcc_except_table .comment .note .note.* .interp .debug*)
    *(.got .got.plt .plt .rel.* .dynamic .dynsym .dynstr .hash .gnu.hash)
  }

  ASSERT(_code_bytes <= 0xFF00, "the code does not fit in its 64 KB segment")
  ASSERT(__bss_end <= 0xFFFC - STACK_ROOM, "the data and the stack do not fit in 64 KB")
  ASSERT(_data_file_offset >= _code_bytes, "the data must follow the code")
  ASSERT(LOADADDR(.data) - ADDR(.data) == _data_file_offset - 0x10,
         "the initialised data must sit in the file where the data segment expects it")
}
