// The machine-independent layer's screen defaults: every slot a driver may
// leave to it, graphics exposures, bitmaps as regions and colour rounding.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/swap.h"
#include "dix_support.h"
#include "vantor/mi.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"

namespace {

// Calls the machine-independent procedures directly on records built by hand, without a running
// server, and checks what they fill in, return or send. Bytes meant for a client end up in this
// string through the WriteToClient replacement, and events() turns them back into event records.
// The string is shared by the whole program, so a test that reads it must clear it first.
std::string written;

std::vector<xEvent> events()
{
    // The division counts whole events only. Copying into real xEvent objects avoids reading
    // events through a char buffer that may not be aligned for them.
    std::vector<xEvent> out(written.size() / sizeof(xEvent));
    memcpy(out.data(), written.data(), out.size() * sizeof(xEvent));
    return out;
}

} // namespace

// With the linker's wrap option for WriteToClient, calls to that name arrive here; C linkage keeps
// the symbol name exact. Returning count reports a complete write.
extern "C" int __wrap_WriteToClient(ClientRecord *, int count, const void *bytes)
{
    written.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

TEST(MiScreenTest, FillsEverySlotADriverMayLeave)
{
    ScreenRecord screen;
    memset(&screen, 0, sizeof(screen));
    VisualRecord visual = {};
    visual.vid = 7;
    visual.bitsPerRGBValue = 6;
    DepthRecord depths[1] = {{8, 1, &visual.vid}};
    int bits;
    // A width of 0 must be refused. The same record is then initialized with valid sizes, so the
    // refusal must not prevent a later success.
    EXPECT_FALSE(miScreenInit(&screen, &bits, 0, 480, 75, 75, 640, 8, 1, depths, 7, 1, &visual, nullptr));
    ASSERT_TRUE(miScreenInit(&screen, &bits, 640, 480, 80, 96, 640, 8, 1, depths, 7, 1, &visual, nullptr));
    // 640 pixels at 80 per inch are 8 inches or 203.2 mm, of which the fraction is dropped; 480 at
    // 96 are 5 inches, exactly 127 mm.
    EXPECT_EQ(screen.mmWidth, 203);  // 640 / 80 inch
    EXPECT_EQ(screen.mmHeight, 127); // 480 / 96 inch
    EXPECT_EQ(screen.devPrivate, &bits);
    // Every procedure slot but those the driver or the protocol core fill
    // (or may leave empty) has a procedure.
    const auto *slot = reinterpret_cast<void *const *>(&screen.CloseScreen);
    // The members from CloseScreen up to blockData are walked as an array of pointers, so the
    // numbers below depend on their order in ScreenRecord. Counting starts at 1 with CloseScreen;
    // adding or moving a slot shifts the expected list.
    const auto *firstAfter = reinterpret_cast<void *const *>(&screen.blockData);
    std::vector<int> empty;
    for (int i = 0; slot + i < firstAfter; i++)
        if (!slot[i])
            empty.push_back(i + 1);
    // SourceValidate, ClipNotify, PostValidateTree, CreatePixmap,
    // DestroyPixmap, the backing-store slots 25-29, CreateGC.
    EXPECT_EQ(empty, (std::vector<int>{7, 15, 21, 22, 23, 25, 26, 27, 28, 29, 39}));
    EXPECT_EQ(screen.RegionCreate, &miRegionCreate);
    EXPECT_EQ(screen.RegionValidate, &miRegionValidate);
    EXPECT_EQ(screen.ValidateTree, &miValidateTree);
    EXPECT_NE(screen.MarkWindow, nullptr);
    // Null although it is missing from the list of empty slots, so this member lies outside the
    // range walked above.
    EXPECT_EQ(screen.ReparentWindow, nullptr);
    EXPECT_NE(screen.MarkUnrealizedWindow, nullptr);
    uint16_t red = 0xFFFF, green = 0x8000, blue = 0x0123;
    // The colours are changed in place to what 6 bits per channel can show. The top six bits of
    // 0x8000, 100000, fill 16 bits as 1000001000001000; those of 0x0123 are all zero, so blue
    // becomes 0.
    screen.ResolveColor(&red, &green, &blue, &visual);
    EXPECT_EQ(red, 0xFFFF);
    EXPECT_EQ(green, 0x8208); // 100000 repeated downwards
    EXPECT_EQ(blue, 0x0000);
}

TEST(MiScreenTest, GraphicsExposeOrNoExpose)
{
    dixtest::Clients clientSet;
    written.clear();
    InitProcVectors();
    // No region at all is reported by a single NoExpose, which tells the client that no exposures
    // follow.
    miSendGraphicsExpose(&clientSet[1], nullptr, 0x400001, X_CopyArea, 0);
    BoxRecord boxes[2] = {{0, 0, 4, 4}, {10, 0, 12, 4}};
    RegionRecord *a = miRegionCreate(&boxes[0], 1);
    RegionRecord *b = miRegionCreate(&boxes[1], 1);
    // a is both a source and the destination. The boxes do not touch, so the union keeps two,
    // ordered by x.
    miUnion(a, a, b);
    miSendGraphicsExpose(&clientSet[1], a, 0x400001, X_CopyPlane, 0);
    // The qualified name is needed because the new variable hides the function of the same name.
    auto events = ::events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].u.u.type, NoExpose);
    EXPECT_EQ(events[0].u.noExposure.majorEvent, X_CopyArea);
    EXPECT_EQ(events[1].u.u.type, GraphicsExpose);
    // count tells how many GraphicsExpose events are still to come: 1 on the first of two boxes, 0
    // on the last.
    EXPECT_EQ(events[1].u.graphicsExposure.count, 1);
    EXPECT_EQ(events[2].u.graphicsExposure.x, 10);
    EXPECT_EQ(events[2].u.graphicsExposure.count, 0);
    miRegionDestroy(a);
    miRegionDestroy(b);
}

TEST(MiScreenTest, BitmapToRegion)
{
    // With the least significant bit leftmost, 0x0F covers columns 0 to 3 of row 0 and 0xF0
    // columns 4 to 7 of row 1. The rows differ, so they cannot merge into one box, and the blank
    // third row adds none.
    uint32_t rows[3] = {0x0000000F, 0x000000F0, 0};
    PixmapRecord pix = {};
    pix.drawable.depth = 1;
    pix.drawable.bitsPerPixel = 1;
    pix.drawable.width = 32;
    pix.drawable.height = 3;
    pix.devKind = 4;
    pix.devPrivate.ptr = rows;
    screenInfo.bitmapBitOrder = LSBFirst;
    RegionRecord *r = miBitmapToRegion(&pix);
    ASSERT_EQ(RegionBoxCount(r), 2);
    const BoxRecord *box = RegionBoxes(r);
    EXPECT_EQ((std::vector<int>{box[0].x1, box[0].y1, box[0].x2, box[0].y2}), (std::vector<int>{0, 0, 4, 1}));
    EXPECT_EQ((std::vector<int>{box[1].x1, box[1].y1, box[1].x2, box[1].y2}), (std::vector<int>{4, 1, 8, 2}));
    miRegionDestroy(r);
}

TEST(MiScreenTest, ShapedWindowIn)
{
    // A shape of two boxes at (100, 50): 0..10 x 0..10 and 20..30 x 0..10.
    BoxRecord shapeBoxes[2] = {{0, 0, 10, 10}, {20, 0, 30, 10}};
    RegionRecord *shape = miRegionCreate(&shapeBoxes[0], 1);
    RegionRecord *second = miRegionCreate(&shapeBoxes[1], 1);
    miUnion(shape, shape, second);
    // The extents of the shape moved to (100, 50), in screen coordinates like the universe, while
    // the shape itself stays relative to that origin.
    BoxRecord rect = {100, 50, 130, 60};
    struct Case {
        BoxRecord universe;
        int expected;
    } cases[] = {
        {{90, 40, 140, 70}, 1},   // covers both boxes
        {{110, 50, 120, 60}, 0},  // only the gap between them
        {{100, 50, 110, 60}, 2},  // the first box only
        {{105, 50, 125, 60}, 2},  // a part of each
    };
    // The gap case overlaps rect but not the shape, so comparing with the rectangle alone would
    // give the wrong answer. Each universe has a different x1, which identifies the failing case
    // in the message.
    for (const Case &c : cases) {
        RegionRecord *universe = miRegionCreate(&c.universe, 1);
        EXPECT_EQ(miShapedWindowIn(nullptr, universe, shape, &rect, 100, 50), c.expected) << c.universe.x1;
        miRegionDestroy(universe);
    }
    miRegionDestroy(shape);
    miRegionDestroy(second);
}
