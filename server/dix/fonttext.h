// The text requests' steps over the font layer: the drawing request
// handlers check their requests and call StartPolyText and StartImageText,
// which draw through the GC's text operations and may sleep while an
// element loads glyphs.
#pragma once

#include "vantor/client.h"
#include "vantor/drawable.h"

extern "C" {

struct GCRecord;

// The state of a PolyText request; on the caller's stack until it sleeps.
struct PolyTextState {
    ClientPtr client;
    DrawableHeader *pDraw;    // null once the drawable is gone: walk without drawing
    XID did;
    GCRecord *pGC;            // the client's GC, or the scratch GC after a sleep
    int reqType;              // X_PolyText8 or X_PolyText16
    unsigned char *data;      // the copied items after a sleep
    const unsigned char *pElt;
    const unsigned char *endReq;
    int itemSize;             // 1 or 2 bytes per character
    int xorg, yorg;
    int err;                  // deferred error, and the font ID of a BadFont
    XID badFont;
    int slept;
};

struct ImageTextState {
    ClientPtr client;
    DrawableHeader *pDraw;
    XID did;
    GCRecord *pGC;
    int reqType;              // X_ImageText8 or X_ImageText16
    int nChars;
    int itemSize;
    unsigned char *data;
    int xorg, yorg;
    int slept;
};

// Draws the items from pElt to endReq at (xorg, yorg); errors go to the
// client by themselves. Success.
int StartPolyText(ClientPtr client, DrawableHeader *pDraw, GCRecord *pGC, const unsigned char *pElt,
    const unsigned char *endReq, int xorg, int yorg, int reqType, XID did);
// Draws nChars characters of data at (xorg, yorg). Success.
int StartImageText(ClientPtr client, DrawableHeader *pDraw, GCRecord *pGC, int nChars, unsigned char *data,
    int xorg, int yorg, int reqType, XID did);

} // extern "C"
