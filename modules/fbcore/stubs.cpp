// Entries of the base module whose layers are not built yet. Each reports
// itself the first time it is reached and does nothing.
#include "vantor/pgc.h"

#include "vantor/os.h"

namespace {

// Names already reported; a stub is reached by name pointer.
constexpr int MAX_REPORTED = 64;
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

void pgcSetSpans(DrawableHeader *, GCRecord *, char *, xPoint *, int *, int, int)
{
    reportOnce("pgcSetSpans");
}

void pgcPutImage(DrawableHeader *, GCRecord *, int, int, int, int, int, int, int, char *)
{
    reportOnce("pgcPutImage");
}

RegionRecord *pgcCopyArea(DrawableHeader *, DrawableHeader *, GCRecord *, int, int, int, int, int, int)
{
    reportOnce("pgcCopyArea");
    return nullptr;
}

RegionRecord *pgcCopyPlane(DrawableHeader *, DrawableHeader *, GCRecord *, int, int, int, int, int, int,
                           unsigned long)
{
    reportOnce("pgcCopyPlane");
    return nullptr;
}

void pgcPolyPoint(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("pgcPolyPoint");
}

void pgcPushPixels(GCRecord *, PixmapRecord *, DrawableHeader *, int, int, int, int)
{
    reportOnce("pgcPushPixels");
}

void pgcImageGlyphBlt(DrawableHeader *, GCRecord *, int, int, unsigned int, _CharInfo **, void *)
{
    reportOnce("pgcImageGlyphBlt");
}

void pgcPolyGlyphBlt(DrawableHeader *, GCRecord *, int, int, unsigned int, _CharInfo **, void *)
{
    reportOnce("pgcPolyGlyphBlt");
}

void pgcLine(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("pgcLine");
}

void pgcLineDash(DrawableHeader *, GCRecord *, int, int, xPoint *)
{
    reportOnce("pgcLineDash");
}

void pgcSegment(DrawableHeader *, GCRecord *, int, xSegment *)
{
    reportOnce("pgcSegment");
}

void pgcSegmentDash(DrawableHeader *, GCRecord *, int, xSegment *)
{
    reportOnce("pgcSegmentDash");
}

int pgcScreenInitSetup(ScreenRecord *, uint32_t, int, int, DrawOpsRec *(*)(DrawableHeader *), int)
{
    reportOnce("pgcScreenInitSetup");
    return FALSE;
}

int dfbScreenInit(int, ScreenRecord *, int, char **)
{
    reportOnce("dfbScreenInit");
    return FALSE;
}

} // extern "C"
