/* Combines a module's objects into one relocatable object holding only the
 * sections the loader places, each at address 0. Unwind tables, notes and
 * comments are dropped; debug sections are kept as they come. */
SECTIONS
{
    .text 0 : { *(.text .text.*) }
    .rodata 0 : { *(.rodata .rodata.*) }
    .rodata1 0 : { *(.rodata1) }
    .data 0 : { *(.data .data.*) }
    .data1 0 : { *(.data1) }
    .bss 0 : { *(.bss .bss.*) }
    /DISCARD/ : { *(.comment) *(.eh_frame) *(.note .note.*) }
}
