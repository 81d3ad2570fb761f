// The GC layer against a recording screen: defaults, the order of the
// change walk and its errors, the calls made into the screen's GC
// procedures, dash lists, clip rectangles, lazy validation and the
// scratch-GC cache.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "vantor/gc.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

using dixtest::FailingAllocator;

namespace {

// Calls into the screen's GC procedures in the order they arrive. Tests compare the whole list, so
// they clear it after their own setup to leave only the calls under test.
std::vector<std::string> calls;
// Foreground of every PolyFillRect, in order.
std::vector<uint32_t> fills;
int liveGCs;
int livePixmaps;
bool refuseCreateGC;

void log(const std::string &text)
{
    calls.push_back(text);
}

std::string hex(unsigned long v)
{
    // Room for 15 digits; the masks logged here fit in 32 bits and need at most 8.
    char buf[16];
    snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

void recValidate(GCRecord *, unsigned long changes, DrawableHeader *) { log("ValidateGC " + hex(changes)); }
void recChange(GCRecord *, unsigned long mask) { log("ChangeGC " + hex(mask)); }
void recCopy(GCRecord *, unsigned long mask, GCRecord *) { log("CopyGC " + hex(mask)); }
void recDestroy(GCRecord *) { liveGCs--; }
// The callee owns the value it is handed: a pixmap loses one reference, and a rectangle list is
// freed. The caller must therefore pass a reference or a heap copy of its own, never the client's
// data.
void recChangeClip(GCRecord *pGC, int type, void *value, int count)
{
    log("ChangeClip " + std::to_string(type) + " " + std::to_string(count));
    if (type == CT_PIXMAP)
        (*pGC->pScreen->DestroyPixmap)(static_cast<PixmapRecord *>(value));
    else
        free(value);
    // The clip itself is not kept, only its kind, so later code sees a GC with or without a clip
    // but never a pointer to what was just released.
    pGC->clientClipType = type == CT_NONE ? CT_NONE : CT_REGION;
}
void recDestroyClip(GCRecord *pGC) { pGC->clientClipType = CT_NONE; }
void recCopyClip(GCRecord *, GCRecord *) { log("CopyClip"); }

GCFuncs recFuncs = {recValidate, recChange, recCopy, recDestroy, recChangeClip, recDestroyClip, recCopyClip, {}};

// Nothing is drawn; the foreground at the time of the call is what the tile and stipple tests look
// at.
void recFillRect(DrawableHeader *, GCRecord *pGC, int, xRectangle *) { fills.push_back(pGC->fgPixel); }
// Every other operation stays null, so a test here can draw with PolyFillRect only.
GCOps recOps = [] {
    GCOps ops = {};
    ops.PolyFillRect = recFillRect;
    return ops;
}();

int recCreateGC(GCRecord *pGC)
{
    // Refusing before the count goes up keeps liveGCs balanced, since no GC has been set up that
    // would later be destroyed.
    if (refuseCreateGC)
        return FALSE;
    pGC->funcs = &recFuncs;
    pGC->ops = &recOps;
    liveGCs++;
    return TRUE;
}

PixmapRecord *recCreatePixmap(ScreenRecord *pScreen, int width, int height, int depth)
{
    PixmapRecord *p = AllocatePixmap(pScreen, 0);
    if (!p)
        return nullptr;
    p->drawable.type = DRAWABLE_PIXMAP;
    p->drawable.depth = uint8_t(depth);
    p->drawable.width = uint16_t(width);
    p->drawable.height = uint16_t(height);
    p->drawable.pScreen = pScreen;
    p->drawable.serialNumber = NextSerialNumber();
    // The creator holds the first reference, and recDestroyPixmap frees the memory only when the
    // last one is dropped.
    p->refcnt = 1;
    livePixmaps++;
    return p;
}

int recDestroyPixmap(PixmapRecord *p)
{
    if (--p->refcnt == 0) {
        livePixmaps--;
        free(p);
    }
    return TRUE;
}

// The answer is the same for any request, so a tile of 8 by 4 shows that the GC layer asked the
// screen for the size.
void recQueryBestSize(int, uint16_t *width, uint16_t *height, ScreenRecord *)
{
    *width = 8;
    *height = 4;
}

class GCTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The records are globals and outlive the fixture, so each test has to start them afresh.
        calls.clear();
        fills.clear();
        liveGCs = 0;
        livePixmaps = 0;
        refuseCreateGC = false;
        screen.totalGCSize = sizeof(GCRecord);
        screen.totalPixmapSize = sizeof(PixmapRecord);
        screen.CreateGC = recCreateGC;
        screen.CreatePixmap = recCreatePixmap;
        screen.DestroyPixmap = recDestroyPixmap;
        screen.QueryBestSize = recQueryBestSize;
        // A set bit marks a scratch entry as unavailable. With all bits set, GetScratchGC does not
        // look into a table that has not been filled yet.
        screen.scratchGCFlags = ~0u;
        // The depths are 8, 16 and then 24 for the remaining eight. Only the first two count until
        // the scratch cache test raises numDepths.
        for (int i = 0; i < 10; i++)
            depths[i].depth = uint8_t(i < 2 ? 8 * (i + 1) : 24);
        screen.numDepths = 2;
        screen.allowedDepths = depths;
        screen.rootDepth = 8;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        window.type = DRAWABLE_WINDOW;
        window.depth = 8;
        window.pScreen = &screen;
        window.serialNumber = NextSerialNumber();
    }
    void TearDown() override
    {
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
        EXPECT_EQ(liveGCs, 0);
        EXPECT_EQ(livePixmaps, 0);
    }
    // Returns an unvalidated GC that the test must release with FreeGC, or the count in TearDown
    // fails.
    GCRecord *make(uint32_t mask = 0, std::vector<uint32_t> values = {})
    {
        int status = -1;
        GCRecord *pGC = CreateGC(&window, mask, values.data(), &status);
        EXPECT_EQ(status, Success);
        return pGC;
    }

    dixtest::Clients clientTable;
    ScreenRecord screen = {};
    DepthRecord depths[10] = {};
    DrawableHeader window = {};
};

TEST_F(GCTest, CreateGCSetsTheDefaults)
{
    GCRecord *pGC = make();
    ASSERT_NE(pGC, nullptr);
    EXPECT_EQ(pGC->alu, GXcopy);
    EXPECT_EQ(pGC->planemask, ~0u);
    EXPECT_EQ(pGC->fgPixel, 0u);
    EXPECT_EQ(pGC->bgPixel, 1u);
    EXPECT_EQ(pGC->capStyle, unsigned(CapButt));
    EXPECT_EQ(pGC->arcMode, unsigned(ArcPieSlice));
    EXPECT_EQ(pGC->graphicsExposures, 1u);
    // The pointer is compared, not the contents: a new GC shares the static default list and owns
    // none.
    EXPECT_EQ(pGC->dash, DefaultDash);
    EXPECT_EQ(pGC->numInDashList, 2);
    // All components count as changed, so the first validation sees the full state. The bare
    // change bit in the serial below matches no drawable and forces that validation.
    EXPECT_EQ(pGC->stateChanges, GCAllBits);
    EXPECT_EQ(pGC->serialNumber, GC_CHANGE_SERIAL_BIT);
    // The tile field holds either a pixel or a pixmap, and this flag tells which one is valid.
    // Reading the other would take a pixel value for a pointer.
    EXPECT_TRUE(pGC->tileIsPixel);
    EXPECT_EQ(pGC->tile.pixel, 0ul);
    EXPECT_EQ(pGC->depth, 8);
    FreeGC(pGC, 0);
}

TEST_F(GCTest, TiledFillGetsATileOfTheForeground)
{
    // With the foreground in the request the tile is that colour; without
    // it, pixel 0. The tile has the size the screen prefers.
    GCRecord *pGC = make(GCForeground | GCFillStyle, {0x5A, FillTiled});
    ASSERT_NE(pGC, nullptr);
    ASSERT_FALSE(pGC->tileIsPixel);
    ASSERT_NE(pGC->tile.pixmap, nullptr);
    EXPECT_EQ(pGC->tile.pixmap->drawable.width, 8);
    EXPECT_EQ(pGC->tile.pixmap->drawable.height, 4);
    GCRecord *plain = make(GCFillStyle, {FillTiled});
    ASSERT_NE(plain, nullptr);
    // One fill per tile. The foreground has a lower mask bit than the fill style, so 0x5A is
    // already in place when the first tile is painted.
    EXPECT_EQ(fills, (std::vector<uint32_t>{0x5A, 0}));
    FreeGC(pGC, 0);
    FreeGC(plain, 0);
}

TEST_F(GCTest, BadValuesStopTheWalkWithTheirValue)
{
    struct Case {
        uint32_t mask;
        uint32_t value;
        XID errorValue;
    };
    // The function and the dash length are cut to 8 bits before they are checked. 0x110 becomes
    // 0x10, still above the largest function 15, and 0x100 becomes 0, which no dash may be.
    const Case cases[] = {
        {GCFunction, 16, 16},   {GCFunction, 0x110, 0x10}, {GCLineStyle, 3, 3},       {GCCapStyle, 4, 4},
        {GCJoinStyle, 3, 3},    {GCFillStyle, 4, 4},        {GCFillRule, 2, 2},        {GCSubwindowMode, 2, 2},
        {GCGraphicsExposures, 2, 2}, {GCDashList, 0x100, 0}, {GCArcMode, 2, 2},
    };
    for (const Case &c : cases) {
        GCRecord *pGC = make();
        ASSERT_NE(pGC, nullptr);
        // A new GC has every change bit set, so without this the check of stateChanges below would
        // prove nothing.
        pGC->stateChanges = 0;
        calls.clear();
        // The plane mask comes before every component here except the
        // function; its change stays.
        uint32_t mask = GCPlaneMask | c.mask;
        // The function is bit 0 and the plane mask bit 1, so a bad function comes first and stops
        // the walk before the plane mask is reached.
        std::vector<uint32_t> values = c.mask == GCFunction ? std::vector<uint32_t>{c.value, 0xF0}
                                                            : std::vector<uint32_t>{0xF0, c.value};
        EXPECT_EQ(ChangeGC(pGC, mask, values.data()), BadValue) << c.mask;
        EXPECT_EQ(clientErrorValue, c.errorValue) << c.mask;
        if (c.mask != GCFunction) {
            EXPECT_EQ(pGC->planemask, 0xF0u) << c.mask;
        }
        // The bit is set even for the component that failed, and the screen's ChangeGC still runs,
        // with the full mask as requested.
        EXPECT_TRUE(pGC->stateChanges & c.mask);
        EXPECT_EQ(calls, (std::vector<std::string>{"ChangeGC " + hex(mask)}));
        FreeGC(pGC, 0);
    }
    GCRecord *pGC = make();
    uint32_t v[2] = {1, 2};
    EXPECT_EQ(ChangeGC(pGC, GCFunction | (1u << 23), v), BadValue);
    // For an unknown bit the error value is the whole mask, 0x800001, not the stray bit alone. The
    // function below that bit has already been applied.
    EXPECT_EQ(clientErrorValue, GCFunction | (1u << 23));
    EXPECT_EQ(pGC->alu, GXand);
    FreeGC(pGC, 0);
}

TEST_F(GCTest, CreateGCWithABadValueFailsAndFreesTheGC)
{
    int status = -1;
    // The foreground is accepted and line style 7 is not. The half-built GC must be freed inside
    // CreateGC, which the live count in TearDown confirms.
    uint32_t values[2] = {0x42, 7};
    EXPECT_EQ(CreateGC(&window, GCForeground | GCLineStyle, values, &status), nullptr);
    EXPECT_EQ(status, BadValue);
    EXPECT_EQ(clientErrorValue, 7u);
    refuseCreateGC = true;
    EXPECT_EQ(CreateGC(&window, 0, nullptr, &status), nullptr);
    EXPECT_EQ(status, BadAlloc);
}

TEST_F(GCTest, DashesFromChangeGC)
{
    GCRecord *pGC = make();
    uint32_t seven = 7;
    ASSERT_EQ(ChangeGC(pGC, GCDashList, &seven), Success);
    // Any length but the default gets the GC a list of its own with two equal entries. Going back
    // to 4 returns to the shared list.
    ASSERT_NE(pGC->dash, DefaultDash);
    EXPECT_EQ(pGC->numInDashList, 2);
    EXPECT_EQ(pGC->dash[0], 7);
    EXPECT_EQ(pGC->dash[1], 7);
    uint32_t four = 4;
    ASSERT_EQ(ChangeGC(pGC, GCDashList, &four), Success);
    EXPECT_EQ(pGC->dash, DefaultDash);
    FreeGC(pGC, 0);
}

TEST_F(GCTest, SetDashesDoublesAnOddListAndRefusesOneTooLongToDouble)
{
    GCRecord *pGC = make();
    const uint8_t list[] = {1, 2, 3};
    calls.clear();
    ASSERT_EQ(SetDashes(pGC, 5, 3, list), Success);
    ASSERT_EQ(pGC->numInDashList, 6);
    // Dashes alternate between on and off, so an odd list is repeated once to come out even: 1 on,
    // 2 off, 3 on, then 1 off, 2 on, 3 off.
    EXPECT_EQ(memcmp(pGC->dash, "\1\2\3\1\2\3", 6), 0);
    EXPECT_EQ(pGC->dashOffset, 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"ChangeGC " + hex(GCDashOffset | GCDashList)}));
    // Same offset: only the list changes.
    calls.clear();
    ASSERT_EQ(SetDashes(pGC, 5, 2, list), Success);
    EXPECT_EQ(calls, (std::vector<std::string>{"ChangeGC " + hex(GCDashList)}));

    // 32769 entries would double to 65538, past the 16-bit count.
    std::vector<uint8_t> odd(32769, 1);
    EXPECT_EQ(SetDashes(pGC, 0, uint32_t(odd.size()), odd.data()), BadAlloc);
    // The refused call leaves the two entries of the previous one in place.
    EXPECT_EQ(pGC->numInDashList, 2);
    std::vector<uint8_t> even(65534, 2);
    // An even list is not doubled, so 65534 entries still fit the 16-bit count.
    EXPECT_EQ(SetDashes(pGC, 0, uint32_t(even.size()), even.data()), Success);
    EXPECT_EQ(pGC->numInDashList, 65534);

    const uint8_t zero[] = {1, 0};
    EXPECT_EQ(SetDashes(pGC, 0, 2, zero), BadValue);
    EXPECT_EQ(clientErrorValue, 0u);
    FreeGC(pGC, 0);
}

TEST_F(GCTest, VerifyRectOrder)
{
    struct Case {
        int ordering;
        std::vector<xRectangle> rects;
        int type;
    };
    // Each ordering adds a demand: y must not fall, then x must not fall within one y, then
    // rectangles sharing a y must have equal heights and not overlap. In the valid banded case the
    // second rectangle starts at 3, past 0 + 2, and the next band at 4, where the first ends.
    const Case cases[] = {
        {Unsorted, {{5, 5, 1, 1}, {0, 0, 1, 1}}, CT_UNSORTED},
        {YSorted, {{5, 0, 1, 1}, {0, 0, 1, 1}, {0, 3, 1, 1}}, CT_YSORTED},
        {YSorted, {{0, 3, 1, 1}, {0, 2, 1, 1}}, -1},
        {YXSorted, {{0, 0, 1, 1}, {2, 0, 1, 1}, {0, 1, 1, 1}}, CT_YXSORTED},
        {YXSorted, {{2, 0, 1, 1}, {0, 0, 1, 1}}, -1},
        {YXBanded, {{0, 0, 2, 4}, {3, 0, 2, 4}, {0, 4, 1, 1}}, CT_YXBANDED},
        {YXBanded, {{0, 0, 2, 4}, {3, 0, 2, 5}}, -1},   // same band, other height
        {YXBanded, {{0, 0, 2, 4}, {1, 0, 2, 4}}, -1},   // overlaps in its band
        {YXBanded, {{0, 0, 2, 4}, {0, 2, 2, 4}}, -1},   // starts inside the band above
        {4, {}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VerifyRectOrder(int(c.rects.size()), c.rects.data(), c.ordering), c.type) << c.ordering;
}

TEST_F(GCTest, SetClipRectsHandsTheCopyToChangeClipThenChangeGC)
{
    GCRecord *pGC = make();
    pGC->stateChanges = 0;
    calls.clear();
    const xRectangle rects[] = {{0, 0, 4, 4}, {8, 0, 4, 4}};
    ASSERT_EQ(SetClipRects(pGC, 3, -2, 2, rects, YXBanded), Success);
    // 18 is the clip type for banded rectangles. The hook frees what it receives, so SetClipRects
    // must pass a heap copy and not this constant array.
    EXPECT_EQ(calls, (std::vector<std::string>{"ChangeClip 18 2", "ChangeGC " + hex(GCClipXOrigin | GCClipYOrigin |
                                                                                           GCClipMask)}));
    EXPECT_EQ(pGC->clipOrg.x, 3);
    EXPECT_EQ(pGC->clipOrg.y, -2);
    // SetClipRects itself marks only the origins; marking the clip mask is left to the screen's
    // ChangeClip, and the recording one does not do it.
    EXPECT_EQ(pGC->stateChanges, uint32_t(GCClipXOrigin | GCClipYOrigin));
    const xRectangle bad[] = {{0, 0, 4, 4}, {8, 0, 4, 5}};
    calls.clear();
    EXPECT_EQ(SetClipRects(pGC, 0, 0, 2, bad, YXBanded), BadMatch);
    // The second rectangle is 5 high in a band of 4. The order is checked before anything changes,
    // so no hook runs.
    EXPECT_TRUE(calls.empty());
    FreeGC(pGC, 0);
}

TEST_F(GCTest, ClipMaskByIDCallsChangeClipOnlyWhenItFits)
{
    PixmapRecord *mask1 = recCreatePixmap(&screen, 4, 4, 1);
    PixmapRecord *mask8 = recCreatePixmap(&screen, 4, 4, 8);
    const XID id1 = clientTable[1].idBase + 1, id8 = clientTable[1].idBase + 2;
    // The resource table now owns the test's reference, and FreeResource below gives it up.
    ASSERT_TRUE(AddResource(id1, RT_PIXMAP, mask1));
    ASSERT_TRUE(AddResource(id8, RT_PIXMAP, mask8));
    GCRecord *pGC = make();
    calls.clear();
    uint32_t v = id1;
    // ChangeGC has to take a reference of its own for the hook, which drops one. Otherwise the
    // pixmap would be gone while its ID still named it.
    ASSERT_EQ(ChangeGC(pGC, GCClipMask, &v), Success);
    v = id8;
    EXPECT_EQ(ChangeGC(pGC, GCClipMask, &v), BadMatch);
    v = id8 + 5;
    EXPECT_EQ(ChangeGC(pGC, GCClipMask, &v), BadPixmap);
    EXPECT_EQ(clientErrorValue, id8 + 5);
    v = None;
    ASSERT_EQ(ChangeGC(pGC, GCClipMask, &v), Success);
    const std::string change = "ChangeGC " + hex(GCClipMask);
    // ChangeClip is called for the good mask and for None. The wrong depth and the unknown ID end
    // before it, but each still produces its ChangeGC call.
    EXPECT_EQ(calls, (std::vector<std::string>{"ChangeClip 1 0", change, change, change, "ChangeClip 0 0", change}));
    FreeGC(pGC, 0);
    FreeResource(id1, RT_NONE);
    FreeResource(id8, RT_NONE);
}

TEST_F(GCTest, ChangesAccumulateUntilValidation)
{
    GCRecord *pGC = make();
    // Clears the change bits a new GC starts with, so that only the two changes below can reach
    // the next validation.
    ValidateGC(&window, pGC);
    EXPECT_EQ(pGC->serialNumber, window.serialNumber);
    calls.clear();
    uint32_t fg = 9, lw = 3;
    ChangeGC(pGC, GCForeground, &fg);
    ChangeGC(pGC, GCLineWidth, &lw);
    // Nothing validated yet; the serial no longer matches any drawable.
    EXPECT_EQ(pGC->serialNumber, window.serialNumber | GC_CHANGE_SERIAL_BIT);
    ValidateGC(&window, pGC);
    EXPECT_EQ(calls, (std::vector<std::string>{"ChangeGC " + hex(GCForeground), "ChangeGC " + hex(GCLineWidth),
                                                "ValidateGC " + hex(GCForeground | GCLineWidth)}));
    EXPECT_EQ(pGC->stateChanges, 0u);
    EXPECT_EQ(pGC->serialNumber, window.serialNumber);
    // The first mask selects the bits to replace and the second gives their new state: function
    // off, plane mask on, others untouched.
    SetGCMask(pGC, GCFunction | GCPlaneMask, GCPlaneMask);
    EXPECT_EQ(pGC->stateChanges, uint32_t(GCPlaneMask));
    EXPECT_TRUE(pGC->serialNumber & GC_CHANGE_SERIAL_BIT);
    FreeGC(pGC, 0);
}

TEST_F(GCTest, CopyGC)
{
    GCRecord *src = make(GCForeground | GCLineWidth, {7, 2});
    GCRecord *dst = make();
    calls.clear();
    // Copying a GC onto itself succeeds at once, without any hook being called.
    EXPECT_EQ(CopyGC(src, src, GCForeground), Success);
    EXPECT_TRUE(calls.empty());
    const uint8_t list[] = {3, 1};
    ASSERT_EQ(SetDashes(src, 0, 2, list), Success);
    calls.clear();
    const uint32_t mask = GCForeground | GCDashList | GCClipMask;
    ASSERT_EQ(CopyGC(src, dst, mask), Success);
    EXPECT_EQ(dst->fgPixel, 7u);
    // The source has width 2, but the line width was not in the mask.
    EXPECT_EQ(dst->lineWidth, 0);
    // Each GC frees its own dash list, so a shared pointer would be freed twice.
    ASSERT_NE(dst->dash, src->dash);
    EXPECT_EQ(memcmp(dst->dash, list, 2), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"CopyClip", "CopyGC " + hex(mask)}));
    // Unknown bits are refused but the walk goes on.
    EXPECT_EQ(CopyGC(src, dst, GCLineWidth | (1u << 24)), BadValue);
    // Unlike a bad mask in ChangeGC, which ends that walk, the valid part of this one is copied in
    // full.
    EXPECT_EQ(dst->lineWidth, 2);
    FreeGC(src, 0);
    FreeGC(dst, 0);
}

TEST_F(GCTest, ScratchGCCache)
{
    // Ten depths: entry 0 and eight of them fit the table of nine.
    screen.numDepths = 10;
    ASSERT_TRUE(CreateGCperDepth(0));
    EXPECT_EQ(liveGCs, 9);
    EXPECT_EQ(screen.scratchGCFlags, 0u);
    GCRecord *cached = GetScratchGC(8, &screen);
    // Entry 0 serves depth 1, so the screen's first depth, 8, lands in entry 1. The flag for entry
    // i is bit i + 1, hence 1 << 2 below.
    ASSERT_EQ(cached, screen.scratchGCs[1]);
    EXPECT_EQ(cached->arcMode, unsigned(ArcChord));
    EXPECT_FALSE(cached->graphicsExposures);
    EXPECT_EQ(screen.scratchGCFlags, 1u << 2);
    // The one entry for depth 8 is in use, so a new GC is made. Since it is not in the table,
    // FreeScratchGC destroys it, while the cached one only has its flag cleared.
    GCRecord *made = GetScratchGC(8, &screen);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->arcMode, unsigned(ArcPieSlice));
    EXPECT_FALSE(made->graphicsExposures);
    EXPECT_EQ(liveGCs, 10);
    FreeScratchGC(made);
    EXPECT_EQ(liveGCs, 9);
    FreeScratchGC(cached);
    EXPECT_EQ(screen.scratchGCFlags, 0u);
    FreeGCperDepth(0);
    EXPECT_EQ(liveGCs, 0);
    // With every entry marked unavailable again, the stale pointers left in the table cannot be
    // returned.
    EXPECT_EQ(screen.scratchGCFlags, ~0u);
    // Nothing freed is handed out again.
    GCRecord *fresh = GetScratchGC(1, &screen);
    ASSERT_NE(fresh, nullptr);
    FreeScratchGC(fresh);
    EXPECT_EQ(liveGCs, 0);
}

TEST_F(GCTest, DefaultStippleIsFilledWithOnes)
{
    ASSERT_TRUE(CreateGCperDepth(0));
    ASSERT_TRUE(CreateDefaultStipple(0));
    ASSERT_NE(screen.defaultStipple, nullptr);
    EXPECT_EQ(screen.defaultStipple->drawable.depth, 1);
    // The pixels are not drawn here; the ones show up as a single fill with foreground 1.
    EXPECT_EQ(fills, (std::vector<uint32_t>{1}));
    // Client GCs share it.
    GCRecord *pGC = make();
    EXPECT_EQ(pGC->stipple, screen.defaultStipple);
    // One reference belongs to the screen and one to this GC. The scratch GCs were made before the
    // stipple existed and hold none.
    EXPECT_EQ(screen.defaultStipple->refcnt, 2);
    FreeGC(pGC, 0);
    FreeDefaultStipple(0);
    FreeGCperDepth(0);
}

TEST_F(GCTest, FailedTileKeepsOtherChangesAndFallsBackToSolid)
{
    GCRecord *pGC = make();
    uint32_t values[2] = {5, FillTiled};
    {
        // Allocations fail only within this block, so the GC itself exists beforehand and is freed
        // normally afterwards.
        FailingAllocator failing;
        EXPECT_EQ(ChangeGC(pGC, GCLineWidth | GCFillStyle, values), BadAlloc);
    }
    EXPECT_EQ(pGC->lineWidth, 5);
    // No tile pixmap could be made, and a tiled GC without one would have nothing to draw with.
    // The line width has a lower bit, so it was already applied.
    EXPECT_EQ(pGC->fillStyle, unsigned(FillSolid));
    FreeGC(pGC, 0);
}

} // namespace
