/* Section layout of the stub (i386 PE, linked with -nostartfiles).

   Every read-only part of the image shares one section, .text: the code,
   the constants, the import tables and, last, the language's message texts
   (Sfxmessages.cpp), so one section instead of three is padded to the file
   alignment, and the image has four section headers (.text, .bss, .rsrc,
   .reloc); tools/peheaders.py then fits the headers into 512 bytes. Nothing
   writable joins .text: the loader fills the import address table with the
   table's pages made writable for the moment (the IAT directory entry names
   them), as for any image whose table lies in read-only data. The state is
   in .bss, writable and not executable.

   The linker takes the import directory and IAT entries from the symbols
   .idata$2, $4, $5 and $6 (defined here, image-relative, since the tables
   are not in a section named .idata), the resource and base relocation
   entries from the output sections named .rsrc and .reloc, so those keep
   their own sections. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    /* Constants and string literals but the language's texts. */
    EXCLUDE_FILE (*Sfxmessages.cpp.obj) *(.rdata)
    EXCLUDE_FILE (*Sfxmessages.cpp.obj) *(SORT(.rdata$*))
    /* The import tables, in the order the loader reads them: the
       descriptors (.idata$2, ended by the all-zero one), the lookup tables
       (.idata$4), the address table (.idata$5), the hint/name entries and
       the DLL names (.idata$6, .idata$7). */
    . = ALIGN(4);
    ".idata$2" = . - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = . - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = . - __image_base__;
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    ".idata$6" = . - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    /* The message texts and their code page (Sfxmessages.cpp, compiled
       without the link-time optimisation so that its data stay its own):
       last, so that everything before them is laid out alike in every
       build of a version. */
    *(.rdata)
    *(SORT(.rdata$*))
  }
  /* Initialised writable data: the stub has none today; should some come,
     it gets a section of its own, never a place in .text. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
