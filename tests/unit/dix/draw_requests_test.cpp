// The drawing requests against a recording screen: each request reaches its
// GC operation (or screen procedure) with the request's arguments; bad
// drawables, GCs and depths, lengths and values get their errors in the
// protocol's order; the drawable and GC cache serves only trusted clients;
// GetImage's checks, strips and plane walk.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <X11/Xproto.h>
#include <gtest/gtest.h>

#include "dix/dispatch.h"
#include "dix/swap.h"
#include "dix/draw_requests.h"
#include "dix_support.h"
#include "vantor/gc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/region.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/window.h"

namespace {

// Sends hand-built drawing requests to their handlers and checks what reaches the screen or the
// client. Req builds the bytes, and run() fills in the length and calls the handler through
// ProcVector. The handler looks up the windows, pixmaps and GCs that SetUp registered and ends in
// a recording function, which adds a line of text to calls, or in __wrap_WriteToClient, which
// collects the reply. Several GetImage tests call GetDrawableImage directly. The recorders share
// globals that SetUp clears, and tests that run several cases clear what they compare between
// them.
std::vector<std::string> calls;
std::vector<int> writes;            // sizes of the writes to the client
std::vector<uint8_t> written;       // their bytes
// Counts calls of recValidate, so a test can tell a GC that was validated again from one that was
// reused as it stood.
int validations;
int lookups;                        // passes through the security hook
// Makes both copy recorders return a region, as if part of the source had been unavailable.
bool copyLeavesExposed;

// named and names are parallel arrays: a drawable's address and its label share an index. SetUp
// fills the first five entries anew for each test, because the addresses belong to that test's
// fixture.
DrawableHeader *named[8];
const char *names[8];

// Finds the label by address, so the log shows which object the handler passed on. A drawable that
// SetUp did not list, such as the big pixmap of the strip test, is logged as "?".
std::string nameOf(DrawableHeader *d)
{
    for (int i = 0; i < 8; i++)
        if (named[i] == d)
            return names[i];
    return "?";
}

// Declared apart from its definition because GCC takes the format attribute in this position on a
// declaration but not on a definition. It lets the compiler check the arguments against the
// format.
std::string str(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string str(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 255 characters is cut off. Coordinate lists are appended to the result by the
    // callers rather than formatted here, so their length is not bound by this buffer.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Has no general body: each item type needs its own specialization below, and a type without one
// fails at link time. Every item is printed with a leading space, so the text can follow a heading
// directly and an empty list adds nothing.
template <class T> std::string list(int n, const T *items);
template <> std::string list(int n, const xPoint *p)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += str(" %d,%d", p[i].x, p[i].y);
    return s;
}
template <> std::string list(int n, const xSegment *p)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += str(" %d,%d-%d,%d", p[i].x1, p[i].y1, p[i].x2, p[i].y2);
    return s;
}
template <> std::string list(int n, const xRectangle *p)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += str(" %d,%d %dx%d", p[i].x, p[i].y, p[i].width, p[i].height);
    return s;
}
// Angles are printed raw, in the protocol's 64ths of a degree, so a full circle appears as 23040.
template <> std::string list(int n, const xArc *p)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += str(" %d,%d %dx%d %d %d", p[i].x, p[i].y, p[i].width, p[i].height, p[i].angle1, p[i].angle2);
    return s;
}

void log(const std::string &s)
{
    calls.push_back(s);
}

// ---- The recording screen's GC ----

void recValidate(GCRecord *, unsigned long, DrawableHeader *) { validations++; }
void recChange(GCRecord *, unsigned long) {}
void recCopy(GCRecord *, unsigned long, GCRecord *) {}
void recDestroy(GCRecord *) {}
void recChangeClip(GCRecord *, int, void *, int) {}
void recDestroyClip(GCRecord *) {}
void recCopyClip(GCRecord *, GCRecord *) {}
// Initialized by position, so the order must follow the members of GCFuncs. Validation is the one
// step that leaves a trace; the rest do nothing.
GCFuncs recFuncs = {recValidate, recChange, recCopy, recDestroy, recChangeClip, recDestroyClip, recCopyClip, {}};

void recPutImage(DrawableHeader *d, GCRecord *, int depth, int x, int y, int w, int h, int leftPad, int format,
                 char *bits)
{
    // The first data byte shows that bits points just past the request's fixed part. The cast
    // keeps a byte such as 0xAB from being sign-extended and printed as ffffffab.
    log(str("PutImage %s depth %d %d,%d %dx%d pad %d format %d first %02x", nameOf(d).c_str(), depth, x, y, w, h,
            leftPad, format, uint8_t(bits[0])));
}
// Null means that nothing was exposed. Otherwise each call creates a new region of one box, 2 wide
// and 3 high, which the caller takes over and has to free.
RegionRecord *exposedRegion()
{
    if (!copyLeavesExposed)
        return nullptr;
    BoxRecord box = {0, 0, 2, 3};
    return miRegionCreate(&box, 1);
}
// Logs source, size and destination in one line, then hands back the region from which the handler
// reports exposures.
RegionRecord *recCopyArea(DrawableHeader *s, DrawableHeader *d, GCRecord *, int sx, int sy, int w, int h, int dx,
                          int dy)
{
    log(str("CopyArea %s %d,%d %dx%d -> %s %d,%d", nameOf(s).c_str(), sx, sy, w, h, nameOf(d).c_str(), dx, dy));
    return exposedRegion();
}
RegionRecord *recCopyPlane(DrawableHeader *s, DrawableHeader *d, GCRecord *, int sx, int sy, int w, int h, int dx,
                           int dy, unsigned long plane)
{
    // The plane is printed in hexadecimal as a bit mask, not as a plane number.
    log(str("CopyPlane %s %d,%d %dx%d -> %s %d,%d plane %lx", nameOf(s).c_str(), sx, sy, w, h, nameOf(d).c_str(),
            dx, dy, plane));
    return exposedRegion();
}
void recPolyPoint(DrawableHeader *d, GCRecord *, int mode, int n, xPoint *p)
{
    log(str("PolyPoint %s mode %d", nameOf(d).c_str(), mode) + list(n, p));
}
void recPolylines(DrawableHeader *d, GCRecord *, int mode, int n, xPoint *p)
{
    log(str("Polylines %s mode %d", nameOf(d).c_str(), mode) + list(n, p));
}
void recPolySegment(DrawableHeader *d, GCRecord *, int n, xSegment *s)
{
    log("PolySegment " + nameOf(d) + list(n, s));
}
void recPolyRectangle(DrawableHeader *d, GCRecord *, int n, xRectangle *r)
{
    log("PolyRectangle " + nameOf(d) + list(n, r));
}
void recPolyArc(DrawableHeader *d, GCRecord *, int n, xArc *a)
{
    log("PolyArc " + nameOf(d) + list(n, a));
}
void recFillPolygon(DrawableHeader *d, GCRecord *, int shape, int mode, int n, xPoint *p)
{
    log(str("FillPolygon %s shape %d mode %d", nameOf(d).c_str(), shape, mode) + list(n, p));
}
void recPolyFillRect(DrawableHeader *d, GCRecord *, int n, xRectangle *r)
{
    log("PolyFillRect " + nameOf(d) + list(n, r));
}
void recPolyFillArc(DrawableHeader *d, GCRecord *, int n, xArc *a)
{
    log("PolyFillArc " + nameOf(d) + list(n, a));
}

// Built from a zeroed structure, so operations without a recorder stay null. That includes the
// text operations: the text requests in these tests end in an error before any operation is
// called.
GCOps recOps = [] {
    GCOps ops = {};
    ops.PutImage = recPutImage;
    ops.CopyArea = recCopyArea;
    ops.CopyPlane = recCopyPlane;
    ops.PolyPoint = recPolyPoint;
    ops.Polylines = recPolylines;
    ops.PolySegment = recPolySegment;
    ops.PolyRectangle = recPolyRectangle;
    ops.PolyArc = recPolyArc;
    ops.FillPolygon = recFillPolygon;
    ops.PolyFillRect = recPolyFillRect;
    ops.PolyFillArc = recPolyFillArc;
    return ops;
}();

// Gives every GC of this screen the recording tables, so whatever a handler draws with it ends up
// in calls.
int recCreateGC(GCRecord *pGC)
{
    pGC->funcs = &recFuncs;
    pGC->ops = &recOps;
    return TRUE;
}

// ---- The recording screen ----

void recClearToBackground(WindowRecord *w, int x, int y, int width, int height, int exposures)
{
    log(str("ClearToBackground %s %d,%d %dx%d %d", nameOf(&w->drawable).c_str(), x, y, width, height, exposures));
}

void recSendGraphicsExpose(ClientRecord *, RegionRecord *region, XID drawable, int major, int minor)
{
    // A null region is logged as -1, which keeps it distinct from a region that exists but has no
    // boxes.
    log(str("SendGraphicsExpose %lx %d %d boxes %d", static_cast<unsigned long>(drawable), major, minor,
            region ? RegionBoxCount(region) : -1));
}

// Fills the strip with the low byte of its first line's y and logs it.
void recGetImage(DrawableHeader *d, int x, int y, int w, int h, unsigned format, unsigned long mask, char *dst)
{
    log(str("GetImage %s %d,%d %dx%d format %u mask %lx", nameOf(d).c_str(), x, y, w, h, format, mask));
    // Z lines are counted as w bytes without padding, which never exceeds the padded line; XY
    // lines round up to 32 bits, so 16 pixels take ((16 + 31) / 32) * 4 = 4 bytes.
    const int bpl = format == ZPixmap ? w : ((w + 31) / 32) * 4;
    // The high bit keeps the fill from being zero, so censored bytes can be told from recorded
    // ones. A strip starting at y = 2 is filled with 0x82.
    memset(dst, 0x80 | (y & 0x7F), size_t(bpl) * size_t(h));
}

// Grants each access by returning the value unchanged, so installing it alters the count of
// lookups and not their outcome.
void *countingHook(ClientPtr, XID, uint32_t, uint32_t, void *value)
{
    lookups++;
    return value;
}

} // namespace

extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *bytes)
{
    // Sizes are kept apart from the bytes: writes shows how the reply was cut into pieces, written
    // holds the pieces joined together.
    writes.push_back(count);
    const auto *p = static_cast<const uint8_t *>(bytes);
    written.insert(written.end(), p, p + count);
    return count;
}

namespace {

// The start of client 1's ID range, equal to the idBase that the client table gives record 1, so
// the resources below belong to the client that sends the requests.
constexpr XID kBase = 1u << CLIENTOFFSET;
constexpr XID kWin = kBase + 1, kInputOnly = kBase + 2, kPix8 = kBase + 3, kPix1 = kBase + 4, kUnmapped = kBase + 5;
constexpr XID kGC8 = kBase + 10, kGC1 = kBase + 11;
// Lies in the same range but is never registered, so looking it up must fail. The copy test uses
// kNone + 1 as a second unknown ID.
constexpr XID kNone = kBase + 99;

// A request in native order: header, then the fields appended.
struct Req {
    std::vector<uint8_t> b;
    // The two zero bytes are the length field, which run() fills in when the whole request is
    // known.
    Req(int op, int data) : b{uint8_t(op), uint8_t(data), 0, 0} {}
    Req &u8(unsigned v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Signed coordinates go through here too: 0xFFFF is stored as the two bytes that the handler
    // reads as -1.
    Req &u16(unsigned v)
    {
        uint16_t x = uint16_t(v);
        b.insert(b.end(), reinterpret_cast<uint8_t *>(&x), reinterpret_cast<uint8_t *>(&x) + 2);
        return *this;
    }
    Req &u32(uint32_t v)
    {
        b.insert(b.end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 4);
        return *this;
    }
    Req &pad()
    {
        // Requests are measured in 4-byte units, so 5 bytes grow to 8, while a size that is
        // already a multiple of 4 stays as it is.
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

// Sets up one 100 x 80 screen with three windows, two pixmaps and a GC for each of the depths 8
// and 1. clientTable is a member, so the clients and their resource tables exist before SetUp adds
// resources and outlast TearDown.
class DrawRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        writes.clear();
        written.clear();
        validations = 0;
        lookups = 0;
        copyLeavesExposed = false;
        InitProcVectors();
        screen.totalGCSize = sizeof(GCRecord);
        screen.totalPixmapSize = sizeof(PixmapRecord);
        screen.CreateGC = recCreateGC;
        screen.ClearToBackground = recClearToBackground;
        screen.SendGraphicsExpose = recSendGraphicsExpose;
        screen.GetImage = recGetImage;
        screen.width = 100;
        screen.height = 80;
        screen.rootDepth = 8;
        screen.scratchGCFlags = ~0u;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        screenInfo.bitmapScanlinePad = 32;
        // Each entry turns a width into bytes as ((width + first) >> second) << third. At depth 8,
        // 13 pixels give (16 >> 2) << 2 = 16 bytes; at depth 1, 13 pixels give (44 >> 5) << 2 = 4
        // bytes.
        PixmapWidthPaddingInfo[1] = {31, 5, 2};
        PixmapWidthPaddingInfo[8] = {3, 2, 2};

        // An arbitrary ID shared by the windows, which the GetImage reply must carry for a window.
        optional.visual = 0x21;
        window(win, 8, InputOutput, 10, 20, 40, 30);
        window(inputOnly, 0, InputOnly, 0, 0, 5, 5);
        window(unmapped, 8, InputOutput, 0, 0, 5, 5);
        // Changed after window(), which marks each window viewable.
        unmapped.viewable = 0;
        pixmap(pix8, 8, 16, 16);
        pixmap(pix1, 1, 16, 16);
        const std::pair<DrawableHeader *, const char *> table[] = {
            {&win.drawable, "win"}, {&inputOnly.drawable, "inputOnly"}, {&pix8.drawable, "pix8"},
            {&pix1.drawable, "pix1"}, {&unmapped.drawable, "unmapped"}};
        for (int i = 0; i < 5; i++) {
            named[i] = table[i].first;
            names[i] = table[i].second;
        }
        ASSERT_TRUE(AddResource(kWin, RT_WINDOW, &win));
        ASSERT_TRUE(AddResource(kInputOnly, RT_WINDOW, &inputOnly));
        ASSERT_TRUE(AddResource(kUnmapped, RT_WINDOW, &unmapped));
        ASSERT_TRUE(AddResource(kPix8, RT_PIXMAP, &pix8));
        ASSERT_TRUE(AddResource(kPix1, RT_PIXMAP, &pix1));
        int status;
        // Needs the screen's CreateGC hook and the pixmaps from above. A GC takes its depth from
        // the drawable, so gc8 also serves the depth-8 window while gc1 fits just the bitmap.
        gc8 = CreateGC(&pix8.drawable, 0, nullptr, &status);
        gc1 = CreateGC(&pix1.drawable, 0, nullptr, &status);
        ASSERT_TRUE(gc8 && gc1);
        ASSERT_TRUE(AddResource(kGC8, RT_GC, gc8));
        ASSERT_TRUE(AddResource(kGC1, RT_GC, gc1));
        client = &clientTable[1];
    }
    void TearDown() override
    {
        // The windows and pixmaps are members of the fixture, declared after clientTable and so
        // destroyed before it. Their IDs must be gone by the time its destructor calls
        // FreeAllResources().
        for (XID id : {kWin, kInputOnly, kUnmapped})
            FreeResourceByType(id, RT_WINDOW, TRUE);
        for (XID id : {kPix8, kPix1})
            FreeResourceByType(id, RT_PIXMAP, TRUE);
        FreeResource(kGC8, RT_NONE);
        FreeResource(kGC1, RT_NONE);
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }
    void window(WindowRecord &w, int depth, int cls, int x, int y, int width, int height)
    {
        // An input-only window gets the undrawable type, which lets the drawing requests refuse it
        // with BadMatch even though the ID is known.
        w.drawable.type = cls == InputOnly ? UNDRAWABLE_WINDOW : DRAWABLE_WINDOW;
        w.drawable.drawableClass = uint8_t(cls);
        w.drawable.depth = uint8_t(depth);
        w.drawable.x = int16_t(x);
        w.drawable.y = int16_t(y);
        w.drawable.width = uint16_t(width);
        w.drawable.height = uint16_t(height);
        w.drawable.pScreen = &screen;
        // A fresh serial number keeps a GC validated for another drawable from passing as valid
        // for this one.
        w.drawable.serialNumber = NextSerialNumber();
        w.borderWidth = 2;
        w.viewable = 1;
        w.optional = &optional;
        // With no box given, both regions start out empty.
        miRegionSetUp(&w.borderClip, nullptr, 1);
        miRegionSetUp(&w.winSize, nullptr, 1);
    }
    void pixmap(PixmapRecord &p, int depth, int width, int height)
    {
        p.drawable.type = DRAWABLE_PIXMAP;
        p.drawable.depth = uint8_t(depth);
        p.drawable.width = uint16_t(width);
        p.drawable.height = uint16_t(height);
        p.drawable.pScreen = &screen;
        p.drawable.serialNumber = NextSerialNumber();
        p.refcnt = 1;
    }
    // Runs the request; its length field is the byte count / 4 unless given.
    int run(Req r, int length = -1)
    {
        r.pad();
        // The request is copied into the fixture because requestBuffer keeps pointing at it after
        // run() returns.
        request = r.b;
        client->requestBuffer = request.data();
        // A test may claim more units than it sends, which is how the image length test presents a
        // huge request without building one.
        client->requestLength = length >= 0 ? uint32_t(length) : uint32_t(request.size() / 4);
        // The field in the request has 16 bits and drops the upper part of a larger length;
        // requestLength holds the full value.
        auto *len = reinterpret_cast<uint16_t *>(&request[2]);
        *len = uint16_t(client->requestLength);
        // A marker that no case expects as an error value, so a value left over from an earlier
        // request cannot pass for a new one.
        client->errorValue = 0xEEEEEEEE;
        return (*ProcVector[request[0]])(client);
    }

    dixtest::Clients clientTable;
    ClientRecord *client = nullptr;
    ScreenRecord screen = {};
    WindowOptionalRecord optional = {};
    WindowRecord win = {}, inputOnly = {}, unmapped = {};
    PixmapRecord pix8 = {}, pix1 = {};
    GCRecord *gc8 = nullptr, *gc1 = nullptr;
    std::vector<uint8_t> request;
};

TEST_F(DrawRequests, EveryRequestReachesItsOperationWithItsArguments)
{
    struct Case {
        Req req;
        std::vector<std::string> expected;
    };
    // Each case lists the log lines in call order. For CopyArea the six numbers are source 1,2,
    // destination 3,4 and size 5x6. Both copies are followed by a SendGraphicsExpose call even
    // when nothing was exposed, with the major opcode 62 or 63 and -1 for the null region.
    const Case cases[] = {
        {Req(X_ClearArea, 1).u32(kWin).u16(1).u16(2).u16(3).u16(4), {"ClearToBackground win 1,2 3x4 1"}},
        {Req(X_CopyArea, 0).u32(kPix8).u32(kWin).u32(kGC8).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6),
         {"CopyArea pix8 1,2 5x6 -> win 3,4", str("SendGraphicsExpose %lx 62 0 boxes -1", kWin)}},
        {Req(X_CopyPlane, 0).u32(kPix1).u32(kPix8).u32(kGC8).u16(0).u16(1).u16(2).u16(3).u16(4).u16(5).u32(1),
         {"CopyPlane pix1 0,1 4x5 -> pix8 2,3 plane 1", str("SendGraphicsExpose %lx 63 0 boxes -1", kPix8)}},
        {Req(X_PolyPoint, 1).u32(kWin).u32(kGC8).u16(1).u16(2).u16(0xFFFF).u16(4), {"PolyPoint win mode 1 1,2 -1,4"}},
        {Req(X_PolyLine, 0).u32(kWin).u32(kGC8).u16(1).u16(2).u16(3).u16(4), {"Polylines win mode 0 1,2 3,4"}},
        {Req(X_PolySegment, 0).u32(kPix8).u32(kGC8).u16(1).u16(2).u16(3).u16(4), {"PolySegment pix8 1,2-3,4"}},
        {Req(X_PolyRectangle, 0).u32(kPix8).u32(kGC8).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8),
         {"PolyRectangle pix8 1,2 3x4 5,6 7x8"}},
        {Req(X_PolyArc, 0).u32(kPix8).u32(kGC8).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6),
         {"PolyArc pix8 1,2 3x4 5 6"}},
        {Req(X_FillPoly, 0).u32(kWin).u32(kGC8).u8(Convex).u8(1).u16(0).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6),
         {"FillPolygon win shape 2 mode 1 1,2 3,4 5,6"}},
        {Req(X_PolyFillRectangle, 0).u32(kWin).u32(kGC8).u16(1).u16(2).u16(3).u16(4),
         {"PolyFillRect win 1,2 3x4"}},
        {Req(X_PolyFillArc, 0).u32(kWin).u32(kGC8).u16(1).u16(2).u16(3).u16(4).u16(0).u16(23040),
         {"PolyFillArc win 1,2 3x4 0 23040"}},
        // Z: 5 pixels of depth 8 take 8 bytes a line.
        {Req(X_PutImage, ZPixmap).u32(kWin).u32(kGC8).u16(5).u16(2).u16(1).u16(2).u8(0).u8(8).u16(0).u32(0xAB)
             .u32(0).u32(0).u32(0),
         {"PutImage win depth 8 1,2 5x2 pad 0 format 2 first ab"}},
        // XY bitmap onto a depth-8 window: 4 bytes a line.
        {Req(X_PutImage, XYBitmap).u32(kWin).u32(kGC8).u16(7).u16(2).u16(0).u16(0).u8(3).u8(1).u16(0).u32(0xCD)
             .u32(0),
         {"PutImage win depth 1 0,0 7x2 pad 3 format 0 first cd"}},
        // XY pixmap of depth 8: 8 planes of one line of 4 bytes.
        {Req(X_PutImage, XYPixmap).u32(kPix8).u32(kGC8).u16(31).u16(1).u16(0).u16(0).u8(1).u8(8).u16(0).u32(0x11)
             .u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0),
         {"PutImage pix8 depth 8 0,0 31x1 pad 1 format 1 first 11"}},
    };
    for (const Case &c : cases) {
        // The log must hold this case's lines alone, since it is compared as a whole.
        calls.clear();
        SCOPED_TRACE(int(c.req.b[0]));
        EXPECT_EQ(run(c.req), Success);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(DrawRequests, EmptyListsDrawNothing)
{
    EXPECT_EQ(run(Req(X_PolyPoint, 0).u32(kWin).u32(kGC8)), Success);
    // A single point is accepted but makes no line, so the operation is not called.
    EXPECT_EQ(run(Req(X_PolyLine, 0).u32(kWin).u32(kGC8).u16(1).u16(2)), Success);
    EXPECT_EQ(run(Req(X_PolySegment, 0).u32(kWin).u32(kGC8)), Success);
    EXPECT_EQ(run(Req(X_FillPoly, 0).u32(kWin).u32(kGC8).u8(0).u8(0).u16(0)), Success);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DrawRequests, CopiesReportWhatTheSourceCouldNotGive)
{
    copyLeavesExposed = true;
    EXPECT_EQ(run(Req(X_CopyArea, 0).u32(kWin).u32(kWin).u32(kGC8).u16(0).u16(0).u16(1).u16(1).u16(2).u16(3)),
              Success);
    // The box from exposedRegion() arrives as a region of one box, in contrast to the -1 of a copy
    // that exposed nothing.
    EXPECT_EQ(calls.back(), str("SendGraphicsExpose %lx 62 0 boxes 1", kWin));
    // Without graphics exposures nothing is sent, and the region is still freed.
    gc8->graphicsExposures = 0;
    calls.clear();
    EXPECT_EQ(run(Req(X_CopyArea, 0).u32(kWin).u32(kWin).u32(kGC8).u16(0).u16(0).u16(1).u16(1).u16(2).u16(3)),
              Success);
    // The one entry left is the CopyArea line itself.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DrawRequests, ErrorsComeInTheProtocolsOrder)
{
    struct Case {
        const char *what;
        Req req;
        int status;
        uint32_t errorValue; // 0xEEEEEEEE: not set
    };
    const uint32_t unset = 0xEEEEEEEE;
    // Several cases hold two faults at once to fix which is reported: a wrong coordinate mode
    // beats unknown IDs, and an unknown drawable beats a partial segment. Others sit just past a
    // limit. Plane 256 is bit 8, while depth 8 ends at bit 7. A 5x2 Z image needs 2 lines of 8
    // bytes, or 4 units, and is sent with 3.
    const Case cases[] = {
        {"unknown drawable", Req(X_PolyFillRectangle, 0).u32(kNone).u32(kGC8), BadDrawable, kNone},
        {"unknown GC", Req(X_PolyFillRectangle, 0).u32(kWin).u32(kNone), BadGC, kNone},
        {"GC of another depth", Req(X_PolyFillRectangle, 0).u32(kWin).u32(kGC1), BadMatch, unset},
        {"input-only window", Req(X_PolyFillRectangle, 0).u32(kInputOnly).u32(kGC8), BadMatch, unset},
        {"a GC is no drawable", Req(X_PolyFillRectangle, 0).u32(kGC8).u32(kGC8), BadDrawable, kGC8},
        {"segment bytes after the lookups",
         Req(X_PolySegment, 0).u32(kNone).u32(kGC8).u32(0), BadDrawable, kNone},
        {"segment bytes", Req(X_PolySegment, 0).u32(kWin).u32(kGC8).u32(0), BadLength, unset},
        {"rectangle bytes", Req(X_PolyRectangle, 0).u32(kWin).u32(kGC8).u32(0), BadLength, unset},
        {"fill rectangle bytes", Req(X_PolyFillRectangle, 0).u32(kWin).u32(kGC8).u32(0), BadLength, unset},
        {"arc bytes", Req(X_PolyArc, 0).u32(kWin).u32(kGC8).u32(0).u32(0), BadLength, unset},
        {"fill arc bytes", Req(X_PolyFillArc, 0).u32(kWin).u32(kGC8).u32(0), BadLength, unset},
        {"short poly request", Req(X_PolyPoint, 0).u32(kWin), BadLength, unset},
        {"coordinate mode before the lookups", Req(X_PolyPoint, 2).u32(kNone).u32(kNone), BadValue, 2},
        {"line mode", Req(X_PolyLine, 2).u32(kWin).u32(kGC8), BadValue, 2},
        {"shape before the lookups", Req(X_FillPoly, 0).u32(kNone).u32(kNone).u8(3).u8(0).u16(0), BadValue, 3},
        {"polygon mode", Req(X_FillPoly, 0).u32(kWin).u32(kGC8).u8(0).u8(2).u16(0), BadValue, 2},
        {"short polygon", Req(X_FillPoly, 0).u32(kWin).u32(kGC8), BadLength, unset},
        {"clear: unknown window", Req(X_ClearArea, 0).u32(kPix8).u32(0).u32(0), BadWindow, kPix8},
        {"clear: input-only", Req(X_ClearArea, 0).u32(kInputOnly).u32(0).u32(0), BadMatch, kInputOnly},
        {"clear: exposures", Req(X_ClearArea, 2).u32(kWin).u32(0).u32(0), BadValue, 2},
        {"clear: length", Req(X_ClearArea, 0).u32(kWin).u32(0), BadLength, unset},
        {"copy: unknown source",
         Req(X_CopyArea, 0).u32(kNone).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0), BadDrawable, kNone},
        {"copy: input-only source",
         Req(X_CopyArea, 0).u32(kInputOnly).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0), BadMatch, unset},
        {"copy: source of another depth",
         Req(X_CopyArea, 0).u32(kPix1).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0), BadMatch, kWin},
        {"copy: destination first",
         Req(X_CopyArea, 0).u32(kNone).u32(kNone + 1).u32(kGC8).u32(0).u32(0).u32(0), BadDrawable, kNone + 1},
        {"copy: length", Req(X_CopyArea, 0).u32(kWin).u32(kWin).u32(kGC8).u32(0).u32(0), BadLength, unset},
        {"plane 0", Req(X_CopyPlane, 0).u32(kPix8).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0).u32(0), BadValue, 0},
        {"two planes", Req(X_CopyPlane, 0).u32(kPix8).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0).u32(3), BadValue, 3},
        {"plane above the source depth",
         Req(X_CopyPlane, 0).u32(kPix8).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0).u32(256), BadValue, 256},
        {"plane of a bitmap", Req(X_CopyPlane, 0).u32(kPix1).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0).u32(2),
         BadValue, 2},
        {"copy plane: source screen only",
         Req(X_CopyPlane, 0).u32(kInputOnly).u32(kWin).u32(kGC8).u32(0).u32(0).u32(0).u32(1), BadMatch, unset},
        {"Z image with a left pad",
         Req(X_PutImage, ZPixmap).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(1).u8(8).u16(0).u32(0), BadMatch,
         unset},
        {"Z image of another depth",
         Req(X_PutImage, ZPixmap).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(0).u8(1).u16(0).u32(0), BadMatch,
         unset},
        {"bitmap of depth 8",
         Req(X_PutImage, XYBitmap).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(0).u8(8).u16(0).u32(0), BadMatch,
         unset},
        {"bitmap pad of the scanline pad",
         Req(X_PutImage, XYBitmap).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(32).u8(1).u16(0).u32(0).u32(0),
         BadMatch, unset},
        {"XY image of another depth",
         Req(X_PutImage, XYPixmap).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(0).u8(1).u16(0).u32(0), BadMatch,
         unset},
        {"image format", Req(X_PutImage, 3).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(0).u8(8).u16(0), BadValue,
         3},
        {"image one unit short",
         Req(X_PutImage, ZPixmap).u32(kWin).u32(kGC8).u16(5).u16(2).u32(0).u8(0).u8(8).u16(0).u32(0).u32(0).u32(0),
         BadLength, unset},
        {"image one unit long",
         Req(X_PutImage, ZPixmap).u32(kWin).u32(kGC8).u16(1).u16(1).u32(0).u8(0).u8(8).u16(0).u32(0).u32(0),
         BadLength, unset},
        {"image drawable before the format",
         Req(X_PutImage, 3).u32(kNone).u32(kGC8).u16(1).u16(1).u32(0).u8(0).u8(8).u16(0), BadDrawable, kNone},
        {"short image", Req(X_PutImage, ZPixmap).u32(kWin).u32(kGC8).u32(0), BadLength, unset},
        {"image text: length", Req(X_ImageText8, 5).u32(kWin).u32(kGC8).u32(0).u32(0), BadLength, unset},
        {"image text 16: length", Req(X_ImageText16, 2).u32(kWin).u32(kGC8).u32(0), BadLength, unset},
        {"image text: lookups", Req(X_ImageText8, 1).u32(kNone).u32(kGC8).u32(0).u32(0), BadDrawable, kNone},
        {"short poly text", Req(X_PolyText8, 0).u32(kWin).u32(kGC8), BadLength, unset},
        {"poly text: lookups", Req(X_PolyText16, 0).u32(kWin).u32(kGC1).u32(0), BadMatch, unset},
    };
    for (const Case &c : cases) {
        calls.clear();
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.req), c.status);
        // Cases marked unset leave the error value unchecked; for them the status alone counts.
        if (c.errorValue != unset) {
            EXPECT_EQ(client->errorValue, c.errorValue);
        }
        // A refused request must not have reached the screen, not even for part of its work.
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(DrawRequests, ImageLengthIsComputedWithoutWrapping)
{
    // 65535 lines of 65535 pixels after a left pad of 31, in 8 planes:
    // 8196 x 8 x 65535 bytes, past 2^32. The length that the wrapped 32-bit
    // product gives must not let the request through (it would be read far
    // past its end).
    const uint64_t bytes = uint64_t(8196) * 8 * 65535;
    ASSERT_GT(bytes, uint64_t(UINT32_MAX));
    // The product is 4296998880, so 32 bits keep 4296998880 - 4294967296 = 2031584 bytes, a length
    // that looks quite plausible.
    const uint32_t wrapped = uint32_t(bytes);
    Req r = Req(X_PutImage, XYPixmap).u32(kPix8).u32(kGC8).u16(65535).u16(65535).u32(0).u8(31).u8(8).u16(0);
    // The fixed part takes 6 units and the wrapped data 507896, so the request claims 507902
    // units. A 32-bit computation would find exactly that and accept it.
    EXPECT_EQ(run(r, int(6 + (wrapped + 3) / 4)), BadLength);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DrawRequests, TheCacheServesTrustedClientsOnly)
{
    client->checkAccess = countingHook;
    const Req fill = Req(X_PolyFillRectangle, 0).u32(kPix8).u32(kGC8);
    EXPECT_EQ(run(fill), Success);
    // One lookup for the drawable and one for the GC. The second fill finds both in the client's
    // cache, so the count stays at 2.
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(run(fill), Success);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(validations, 1);

    // An untrusted client's lookups always pass the security hook.
    client->trustLevel = XSecurityClientUntrusted;
    EXPECT_EQ(run(fill), Success);
    EXPECT_EQ(run(fill), Success);
    // Two fills with two lookups each, on top of the 2 from before.
    EXPECT_EQ(lookups, 6);
    // A changed GC is validated again, once.
    ChangeGC(gc8, GCForeground, std::vector<uint32_t>{1}.data());
    EXPECT_EQ(run(fill), Success);
    EXPECT_EQ(run(fill), Success);
    // The first fill after the change validates the GC, the second reuses it. The untrusted fills
    // added no validation, since neither the GC nor the drawable had changed.
    EXPECT_EQ(validations, 2);
    client->trustLevel = XSecurityClientTrusted;
}

TEST_F(DrawRequests, TheCachedPairIsCheckedAgainAfterItsDrawableIsFreed)
{
    // The pair is cached; the drawable is freed and the root takes its
    // place in the cache; the GC of depth 1 must not reach the root.
    EXPECT_EQ(run(Req(X_PolyFillRectangle, 0).u32(kPix1).u32(kGC1)), Success);
    // Puts the window into the cache by hand while the GC cached by the fill above remains. Both
    // IDs of the next request then match the cache, and the depths, 8 against 1, are all that is
    // left to tell them apart.
    client->lastDrawable = &win.drawable;
    client->lastDrawableID = kWin;
    EXPECT_EQ(run(Req(X_PolyFillRectangle, 0).u32(kWin).u32(kGC1)), BadMatch);
}

TEST_F(DrawRequests, GetImageChecksTheRectangle)
{
    struct Case {
        const char *what;
        int format;
        XID drawable;
        int x, y, width, height;
        int status;
    };
    // A pixmap is bounded by its own size, a window by its border. The 40x30 window with a border
    // of 2 reaches from -2,-2 over 44x34 pixels, so x = -3 is one pixel too far.
    const Case cases[] = {
        {"pixmap whole", ZPixmap, kPix8, 0, 0, 16, 16, Success},
        {"pixmap past its edge", ZPixmap, kPix8, 1, 0, 16, 16, BadMatch},
        {"pixmap negative", XYPixmap, kPix8, 0, -1, 1, 1, BadMatch},
        {"window with its border", ZPixmap, kWin, -2, -2, 44, 34, Success},
        {"window past its border", ZPixmap, kWin, -3, 0, 1, 1, BadMatch},
        {"unviewable window", ZPixmap, kUnmapped, 0, 0, 1, 1, BadMatch},
        {"input-only window", ZPixmap, kInputOnly, 0, 0, 1, 1, BadMatch},
        {"unknown drawable", ZPixmap, kNone, 0, 0, 1, 1, BadDrawable},
        {"bitmap format", XYBitmap, kPix8, 0, 0, 1, 1, BadValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With a null last argument the image goes to the client through WriteToClient instead of
        // into a block.
        EXPECT_EQ(GetDrawableImage(client, c.format, c.drawable, c.x, c.y, c.width, c.height, ~0u, nullptr),
                  c.status);
    }
    // Moved to 10,60 of the 100 x 80 screen, the window's last 10 lines
    // are off the screen.
    win.drawable.y = 60;
    // 60 + 20 = 80 just reaches the bottom of the screen; one more line would end at 81.
    EXPECT_EQ(GetDrawableImage(client, ZPixmap, kWin, 0, 0, 1, 20, ~0u, nullptr), Success);
    EXPECT_EQ(GetDrawableImage(client, ZPixmap, kWin, 0, 0, 1, 21, ~0u, nullptr), BadMatch);
}

TEST_F(DrawRequests, GetImageRepliesWithTheVisualThenTheStrips)
{
    // 13 lines of 16 bytes (depth 8, 13 pixels padded to 16).
    client->sequence = 7;
    ASSERT_EQ(run(Req(X_GetImage, ZPixmap).u32(kWin).u16(0).u16(0).u16(13).u16(13).u32(0xFF)), Success);
    // The 32-byte reply is written first and the image follows in a single strip of 208 bytes, or
    // 52 units in the length field.
    ASSERT_EQ(writes, (std::vector<int>{32, 13 * 16}));
    xGetImageReply reply;
    memcpy(&reply, written.data(), sizeof reply);
    EXPECT_EQ(reply.type, X_Reply);
    EXPECT_EQ(reply.depth, 8);
    EXPECT_EQ(reply.sequenceNumber, 7);
    EXPECT_EQ(reply.length, 13u * 16 / 4);
    EXPECT_EQ(reply.visual, 0x21u);
    EXPECT_EQ(calls, (std::vector<std::string>{"GetImage win 0,0 13x13 format 2 mask ff"}));
}

TEST_F(DrawRequests, LargeImagesComeInStripsOfWholeUnits)
{
    struct Case {
        int padBytesLog2, width, height;
        std::vector<int> writes;
    };
    // Lines of 200 bytes: 327 lines to a strip. Lines of 13 bytes (a
    // format padded to bytes): 5041 lines would not end on a unit, 5040 do.
    const Case cases[] = {
        {2, 200, 400, {32, 327 * 200, 73 * 200}},
        {0, 13, 6000, {32, 5040 * 13, 960 * 13}},
        // A line of 65536 bytes or more is a strip of its own.
        {2, 65536, 2, {32, 65536, 65536}},
    };
    PixmapRecord big = {};
    pixmap(big, 8, 0, 0);
    ASSERT_TRUE(AddResource(kBase + 50, RT_PIXMAP, &big));
    for (const Case &c : cases) {
        // Log 2 gives the usual {3, 2, 2} with lines padded to 4 bytes; log 0 gives {0, 0, 0}, so
        // a line of 13 pixels stays at 13 bytes. SetUp restores the entry for the next test.
        PixmapWidthPaddingInfo[8] = {c.padBytesLog2 ? 3 : 0, c.padBytesLog2, c.padBytesLog2};
        // A drawable's width has 16 bits, so the case named 65536 uses 65535 pixels, which the
        // padding rounds up to a line of 65536 bytes.
        big.drawable.width = uint16_t(c.width == 65536 ? 65535 : c.width);
        big.drawable.height = uint16_t(c.height);
        writes.clear();
        written.clear();
        const int width = c.width == 65536 ? 65535 : c.width;
        ASSERT_EQ(GetDrawableImage(client, ZPixmap, kBase + 50, 0, 0, width, c.height, ~0u, nullptr), Success);
        EXPECT_EQ(writes, c.writes);
        int total = 0;
        // Starts at 1 because the first write is the reply header, which the length field does not
        // count.
        for (size_t i = 1; i < writes.size(); i++)
            total += writes[i];
        xGetImageReply reply;
        memcpy(&reply, written.data(), sizeof reply);
        EXPECT_EQ(reply.length, uint32_t((total + 3) / 4));
    }
    // big is a local variable, so its ID has to leave the resource table before the test returns.
    FreeResourceByType(kBase + 50, RT_PIXMAP, TRUE);
}

TEST_F(DrawRequests, XYImagesWalkThePlanesOfTheMaskFromTheTop)
{
    char *block = nullptr;
    // 0x105 selects bits 8, 2 and 0. Bit 8 lies above the pixmap's depth and is dropped, which
    // leaves plane 4 and then plane 1, each fetched by a call of its own.
    ASSERT_EQ(GetDrawableImage(client, XYPixmap, kPix8, 0, 2, 16, 3, 0x105, &block), Success);
    EXPECT_EQ(calls, (std::vector<std::string>{"GetImage pix8 0,2 16x3 format 1 mask 4",
                                               "GetImage pix8 0,2 16x3 format 1 mask 1"}));
    EXPECT_TRUE(writes.empty());
    // The block form: the reply, then two planes of 3 lines of 4 bytes.
    xGetImageReply reply;
    memcpy(&reply, block, sizeof reply);
    // Two planes of 3 lines, at one 4-byte unit a line, make 6 units.
    EXPECT_EQ(reply.length, 2u * 3);
    EXPECT_EQ(reply.visual, 0u);
    EXPECT_EQ(uint8_t(block[32]), 0x82);
    // The data is 24 bytes long, so this is its last byte. It shows that the second plane was
    // stored right behind the first, both filled with 0x80 | 2.
    EXPECT_EQ(uint8_t(block[32 + 23]), 0x82);
    // The block was handed over to the caller, who has to release it.
    Xfree(block);
}

TEST_F(DrawRequests, GetImageWithoutMemorySendsNothing)
{
    int status;
    char *block = nullptr;
    {
        // Confined to this scope so that the normal allocator is back before the remaining checks
        // and TearDown.
        dixtest::FailingAllocator failing;
        status = run(Req(X_GetImage, ZPixmap).u32(kPix8).u16(0).u16(0).u16(4).u16(4).u32(0xFF));
        EXPECT_EQ(GetDrawableImage(client, ZPixmap, kPix8, 0, 0, 4, 4, ~0u, &block), BadAlloc);
    }
    EXPECT_EQ(status, BadAlloc);
    EXPECT_EQ(block, nullptr);
    // Not even the reply header may go out, because a client that has received one would wait for
    // image data that never follows.
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(DrawRequests, UntrustedClientsGetTheirWindowImagesCensored)
{
    client->trustLevel = XSecurityClientUntrusted;
    char *block = nullptr;
    // At y = 0 the recorder fills the 4x2 image with 0x80, so eight zero bytes cannot have come
    // from it and must be the result of the censoring.
    ASSERT_EQ(GetDrawableImage(client, ZPixmap, kWin, 0, 0, 4, 2, ~0u, &block), Success);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(block[32 + i], 0);
    Xfree(block);
    // Pixmaps are not censored.
    ASSERT_EQ(GetDrawableImage(client, ZPixmap, kPix8, 0, 0, 4, 2, ~0u, &block), Success);
    // The recorder's own fill arrives unchanged, although the client is still untrusted.
    EXPECT_EQ(uint8_t(block[32]), 0x80);
    Xfree(block);
    client->trustLevel = XSecurityClientTrusted;
}

} // namespace
