// Drawing routines of the machine-independent layer that are not built
// yet (lines, segments, arcs, polygons, glyph pushes) and the two screen
// services it does not offer (backing store, software sprite). Each says
// so once in the log and draws nothing.
#include "vantor/mi.h"
#include "vantor/os.h"

namespace {

constexpr int MAX_REPORTED = 32;
constinit const char *reported[MAX_REPORTED] = {};

void reportOnce(const char *name)
{
    for (int i = 0; i < MAX_REPORTED; i++) {
        if (reported[i] == name)
            return;
        if (!reported[i]) {
            reported[i] = name;
            break;
        }
    }
    ErrorF("(stub) %s: not built yet\n", name);
}

} // namespace

extern "C" {

void miZeroLine(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("miZeroLine");
}

void miZeroDashLine(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("miZeroDashLine");
}

void miWideLine(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("miWideLine");
}

void miWideDash(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("miWideDash");
}

void miPolySegment(DrawableHeader *, GCRecord *, int, xSegment *)
{
    reportOnce("miPolySegment");
}

void miPolyArc(DrawableHeader *, GCRecord *, int, xArc *)
{
    reportOnce("miPolyArc");
}

void miZeroPolyArc(DrawableHeader *, GCRecord *, int, xArc *)
{
    reportOnce("miZeroPolyArc");
}

void miFillPolygon(DrawableHeader *, GCRecord *, int, int, int, xPoint *)
{
    reportOnce("miFillPolygon");
}

void miPolyFillArc(DrawableHeader *, GCRecord *, int, xArc *)
{
    reportOnce("miPolyFillArc");
}

void miPolyGlyphBlt(DrawableHeader *, GCRecord *, int, int, unsigned int, _CharInfo **, void *)
{
    reportOnce("miPolyGlyphBlt");
}

void miInitializeBackingStore(ScreenRecord *, miBSFuncRec *)
{
    reportOnce("miInitializeBackingStore");
}

// FALSE: there is no software sprite to set up.
int miDCInitialize(ScreenRecord *, void *)
{
    reportOnce("miDCInitialize");
    return FALSE;
}

} // extern "C"
