// The vendor's WebView2 loader DLL as read-only data of the program (see embedded_loader.cpp). The
// build names the file in PELSOR_CARRIED_LOADER_FILE. Nothing else lives in this file, so leaving
// the data section for .text at the end cannot disturb the compiler's own output.
#ifndef PELSOR_CARRIED_LOADER_FILE
#error "PELSOR_CARRIED_LOADER_FILE names the loader DLL to carry"
#endif

__asm__(
    ".section .rdata, \"dr\"\n"
    ".balign 16\n"
    ".globl pelsor_carried_loader_begin\n"
    "pelsor_carried_loader_begin:\n"
    ".incbin \"" PELSOR_CARRIED_LOADER_FILE
    "\"\n"
    ".globl pelsor_carried_loader_end\n"
    "pelsor_carried_loader_end:\n"
    ".text\n");
