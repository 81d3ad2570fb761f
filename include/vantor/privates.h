// Private indices and areas. Screens, windows, GCs, pixmaps, colormaps and
// clients carry an array of private words, one per index of their kind;
// windows, GCs, pixmaps and clients can also carry fixed-size areas
// allocated together with the record. Owners allocate their index once per
// server generation (all counters restart at 0) and register area sizes
// before the first record of the kind is made on that screen.
//
// A record with privates is one block: the record, one word per known
// index, then the areas in index order, each of its registered size (used
// as registered, so an owner that needs alignment registers an aligned
// size). Word i points at area i, or is null when that area's size is 0.
#pragma once

#include "vantor/xdefs.h"

#include <stdint.h>

#include "vantor/devprivate.h"

extern "C" {

struct ScreenRecord;
struct ColormapRecord;

// Screen private indices handed out this generation; the length of every
// screen's devPrivates.
extern int screenPrivateCount;

// Client private areas: the count of known indices, their sizes, and the
// size of one client record with all its privates.
extern int clientPrivateLen;
extern uint32_t *clientPrivateSizes;
extern uint32_t totalClientSize;

void ResetScreenPrivates(void);
void ResetWindowPrivates(void);
void ResetGCPrivates(void);
void ResetPixmapPrivates(void);
void ResetColormapPrivates(void);
// Also forgets the registered client area sizes.
void ResetClientPrivates(void);

// -1 when a screen's array cannot grow (arrays grown already stay grown).
int AllocateScreenPrivateIndex(void);
int AllocateWindowPrivateIndex(void);
int AllocateGCPrivateIndex(void);
int AllocatePixmapPrivateIndex(void);
int AllocateClientPrivateIndex(void);
// The init procedure runs on each screen's default colormap once its
// array has grown; -1 when a growth fails or the procedure returns FALSE.
int AllocateColormapPrivateIndex(int (*initPrivFunc)(ColormapRecord *pmap));
// The colormap private indices handed out this generation.
int dixColormapPrivateCount(void);

// Register the area size of an index: the largest registered size wins,
// and every index the screen learns of adds one word. FALSE when the size
// table cannot grow or the record would exceed 2^31 bytes.
int AllocateWindowPrivate(ScreenRecord *pScreen, int index, unsigned int amount);
int AllocateGCPrivate(ScreenRecord *pScreen, int index, unsigned int amount);
int AllocatePixmapPrivate(ScreenRecord *pScreen, int index, unsigned int amount);
int AllocateClientPrivate(int index, unsigned int amount);

// Lays out the private words and areas behind a record of recordSize
// bytes allocated with its privates; returns the word array.
DevUnion *dixLayoutPrivates(void *record, uint32_t recordSize, int count, const uint32_t *sizes);

} // extern "C"
