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

template <const char *Name, class F> struct OpStub;
template <const char *Name, class R, class... A> struct OpStub<Name, R (*)(A...)> {
    static R call(A...)
    {
        reportOnce(Name);
        if constexpr (!__is_same(R, void))
            return R();
    }
};

template <const char *Name, class F> constexpr F opStub(F)
{
    return &OpStub<Name, F>::call;
}

constexpr char nFillSpans[] = "emulGCOps.FillSpans";
constexpr char nSetSpans[] = "emulGCOps.SetSpans";
constexpr char nPutImage[] = "emulGCOps.PutImage";
constexpr char nCopyArea[] = "emulGCOps.CopyArea";
constexpr char nCopyPlane[] = "emulGCOps.CopyPlane";
constexpr char nPolyPoint[] = "emulGCOps.PolyPoint";
constexpr char nPolylines[] = "emulGCOps.Polylines";
constexpr char nPolySegment[] = "emulGCOps.PolySegment";
constexpr char nPolyRectangle[] = "emulGCOps.PolyRectangle";
constexpr char nPolyArc[] = "emulGCOps.PolyArc";
constexpr char nFillPolygon[] = "emulGCOps.FillPolygon";
constexpr char nPolyFillRect[] = "emulGCOps.PolyFillRect";
constexpr char nPolyFillArc[] = "emulGCOps.PolyFillArc";
constexpr char nPolyText8[] = "emulGCOps.PolyText8";
constexpr char nPolyText16[] = "emulGCOps.PolyText16";
constexpr char nImageText8[] = "emulGCOps.ImageText8";
constexpr char nImageText16[] = "emulGCOps.ImageText16";
constexpr char nImageGlyphBlt[] = "emulGCOps.ImageGlyphBlt";
constexpr char nPolyGlyphBlt[] = "emulGCOps.PolyGlyphBlt";
constexpr char nPushPixels[] = "emulGCOps.PushPixels";

#define OP_STUB(slot) opStub<n##slot>(decltype(GCOps::slot){})
constexpr GCOps stubOps = {
    .FillSpans = OP_STUB(FillSpans),
    .SetSpans = OP_STUB(SetSpans),
    .PutImage = OP_STUB(PutImage),
    .CopyArea = OP_STUB(CopyArea),
    .CopyPlane = OP_STUB(CopyPlane),
    .PolyPoint = OP_STUB(PolyPoint),
    .Polylines = OP_STUB(Polylines),
    .PolySegment = OP_STUB(PolySegment),
    .PolyRectangle = OP_STUB(PolyRectangle),
    .PolyArc = OP_STUB(PolyArc),
    .FillPolygon = OP_STUB(FillPolygon),
    .PolyFillRect = OP_STUB(PolyFillRect),
    .PolyFillArc = OP_STUB(PolyFillArc),
    .PolyText8 = OP_STUB(PolyText8),
    .PolyText16 = OP_STUB(PolyText16),
    .ImageText8 = OP_STUB(ImageText8),
    .ImageText16 = OP_STUB(ImageText16),
    .ImageGlyphBlt = OP_STUB(ImageGlyphBlt),
    .PolyGlyphBlt = OP_STUB(PolyGlyphBlt),
    .PushPixels = OP_STUB(PushPixels),
    .devPrivate = { nullptr },
};
#undef OP_STUB

} // namespace

extern "C" {

constinit GCOps emulGCOps = stubOps;

void emulValidateGC(GCRecord *, unsigned long, DrawableHeader *)
{
    reportOnce("emulValidateGC");
}

void emulCopyPlane(DrawableHeader *, DrawableHeader *, int, int, int, xPoint *, BoxRecord *, int, unsigned long,
                   unsigned long, unsigned long, unsigned long)
{
    reportOnce("emulCopyPlane");
}

void emulDrawStippledBox(DrawableHeader *, uint8_t *, int, int, int, int, int, int, BoxRecord *, int, unsigned long,
                         unsigned long, unsigned long, int)
{
    reportOnce("emulDrawStippledBox");
}

void emulDrawTiledBox(DrawableHeader *, uint8_t *, int, int, int, int, int, int, BoxRecord *, int, unsigned long)
{
    reportOnce("emulDrawTiledBox");
}

void emulDrawSolidLine(DrawableHeader *, int, int, int, int, int, int, int, int, int, int, unsigned long,
                       unsigned long)
{
    reportOnce("emulDrawSolidLine");
}

void emulDrawDashedLine(DrawableHeader *, int *, uint8_t *, int, int *, int, int, int, int, int, int, int, int, int,
                        int, int, unsigned long, unsigned long, unsigned long)
{
    reportOnce("emulDrawDashedLine");
}

void emulDrawPoint(DrawableHeader *, int, xPoint *, int, unsigned long, unsigned long)
{
    reportOnce("emulDrawPoint");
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
