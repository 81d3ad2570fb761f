// Font path element types: the registration call of the protocol core's
// element-type table and the two types this system registers.
#pragma once

#include "vantor/font.h"

extern "C" {

// Registers an element type; the procedures in this argument order. The
// type's index, or -1 when the table cannot grow.
int RegisterFPEFunctions(NameCheckFunc name_func, InitFpeFunc init_func, FreeFpeFunc free_func,
    ResetFpeFunc reset_func, OpenFontFunc open_func, CloseFontFunc close_func, ListFontsFunc list_func,
    StartLfwiFunc start_lfwi_func, NextLfwiFunc next_lfwi_func, WakeupFpeFunc wakeup_func,
    ClientDiedFunc client_died, LoadGlyphsFunc load_glyphs, StartLaFunc start_list_alias_func,
    NextLaFunc next_list_alias_func, SetPathFunc set_path_func);

// Type 0: local font directories (registered after the renderers load).
void FontFileRegisterFpeFunctions(void);
extern int localFontDirType;
// Type 1: font servers.
void fs_register_fpe_functions(void);

} // extern "C"
