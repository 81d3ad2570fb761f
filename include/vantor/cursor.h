// Cursors: the cursor record with its colours and the bitmap record with
// the source and mask bits, shared by the cursors made from one glyph pair
// of one font. The screens' RealizeCursor procedures (the base module's
// sprite layer) read both records and keep their own form of a cursor in
// the per-screen device privates. Field order is an interface: modules are
// built against this layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>

#include "vantor/screen.h"

extern "C" {

struct ClientRecord;

// Source and mask are rows of height, each padded to 32 bits, in the
// server's bitmap bit order. refcnt is -1 for a record allocated with one
// cursor (never shared), 1 and up for a shared glyph bitmap (its users).
struct CursorBitsRecord {
    unsigned char *source;
    unsigned char *mask;
    uint16_t width, height;
    int16_t xhot, yhot;
    int32_t refcnt;
    void *devPriv[MAXSCREENS];
};
static_assert(offsetof(CursorBitsRecord, width) == 8);
static_assert(offsetof(CursorBitsRecord, xhot) == 12);
static_assert(offsetof(CursorBitsRecord, refcnt) == 16);
static_assert(offsetof(CursorBitsRecord, devPriv) == 20);
static_assert(sizeof(CursorBitsRecord) == 84);

struct CursorRecord {
    CursorBitsRecord *bits;
    uint16_t foreRed, foreGreen, foreBlue;
    uint16_t backRed, backGreen, backBlue;
    int32_t refcnt; // one per holder: resource, windows, grabs, the sprite
    void *devPriv[MAXSCREENS];
};
static_assert(offsetof(CursorRecord, foreRed) == 4);
static_assert(offsetof(CursorRecord, backRed) == 10);
static_assert(offsetof(CursorRecord, refcnt) == 16);
static_assert(offsetof(CursorRecord, devPriv) == 20);
static_assert(sizeof(CursorRecord) == 84);

// The metric handed around with cursor bits.
struct CursorMetricRec {
    uint16_t width, height;
    int16_t xhot, yhot;
};
static_assert(sizeof(CursorMetricRec) == 8);

// One shared glyph bitmap (newest first in one server-wide list); it holds
// a reference on its font.
struct GlyphShareRecord {
    FontRecord *font;
    uint16_t sourceChar, maskChar;
    CursorBitsRecord *bits;
    GlyphShareRecord *next;
};

extern CursorRecord *rootCursor;
extern char *defaultCursorFont;

// A cursor realized on every screen; takes both bit buffers (freed on
// failure, as is everything else). Null on failure. No resource is made.
CursorRecord *AllocCursor(unsigned char *psrcbits, unsigned char *pmaskbits, CursorMetricRec *cm,
                          unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed,
                          unsigned backGreen, unsigned backBlue);
// Success, BadValue, BadFont or BadAlloc (error value set for the first two).
int AllocGlyphCursor(XID source, unsigned sourceChar, XID mask, unsigned maskChar, unsigned foreRed,
                     unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                     unsigned backBlue, CursorRecord **ppCurs, ClientRecord *client);
// TRUE with the glyph's metric when the font has the glyph.
int CursorMetricsFromGlyph(FontRecord *pfont, unsigned ch, CursorMetricRec *cm);
// Renders the glyph into a new bitmap of the metric's size on screen 0.
int ServerBitsFromGlyph(FontRecord *pfont, unsigned ch, CursorMetricRec *cm, unsigned char **ppbits);
// The cursors' resource delete procedure: drops one reference.
int FreeCursor(void *value, XID cid);
CursorRecord *CreateRootCursor(char *unusedFilename, unsigned glyph);
// Realizes the cursor again after a colour change; shows it when displayed.
void miRecolorCursor(ScreenRecord *pScr, CursorRecord *pCurs, int displayed);

} // extern "C"
