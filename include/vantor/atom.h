// Atoms: the server's unique numbers for strings, handed out densely from 1
// in order of creation. The 68 atoms the protocol predefines come first in
// every generation, so their numbers are the protocol's.
#pragma once

#include "vantor/xdefs.h"

#include <stdint.h>

#include <X11/X.h>

extern "C" {

// One atom: a node of the search tree ordered by fingerprint, then name.
struct AtomNode {
    AtomNode *left;
    AtomNode *right;
    Atom atom;
    uint32_t fingerPrint;
    const char *string; // the caller's static text for predefined atoms, else owned
};

// MakeAtom's answer when memory fails.
enum : Atom { BAD_RESOURCE = 0xE0000000 };
// The number of predefined atoms (PRIMARY = 1 .. WM_TRANSIENT_FOR = 68).
enum { XA_LAST_PREDEFINED_ATOM = 68 };

// The atom of the first len bytes of string (no terminator needed). An
// unknown name gives None unless makeit is set, which makes the next atom.
// BAD_RESOURCE when memory fails; nothing changes then.
Atom MakeAtom(const char *string, unsigned int len, int makeit);
// TRUE for an atom that exists.
int ValidAtom(Atom atom);
// The atom's zero-terminated name, or null.
const char *NameForAtom(Atom atom);
// Ends the server: "initializing atoms".
[[noreturn]] void AtomError(void);
// Frees every atom; the table becomes empty.
void FreeAllAtoms(void);
// Empties the table and makes the predefined atoms; start of each generation.
void InitAtoms(void);
// Makes the predefined atoms, each with its protocol number.
void MakePredeclaredAtoms(void);
// Frees a subtree; names of predefined atoms are not the table's to free.
void FreeAtom(AtomNode *patom);

} // extern "C"
