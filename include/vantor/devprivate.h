// The private word: screens, windows, GCs, pixmaps, colormaps and clients
// carry an array of these, one per private index of their kind (see
// vantor/privates.h).
#pragma once

extern "C" {

union DevUnion {
    void *ptr;
    long val;
    unsigned long uval;
};

static_assert(sizeof(DevUnion) == sizeof(void *));

} // extern "C"
