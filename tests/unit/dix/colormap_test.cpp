// The colormap layer on a fake screen: read-only sharing, read-write cells
// and planes, nearest cells of static maps, the decomposed classes,
// storing, querying, freeing, copying and the ColormapNotify events.
#include <map>
#include <vector>

#include "colormap_support.h"
#include "dix/dix_internal.h"
#include "dix/events.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/window.h"

namespace cmaptest {
FakeScreen *current = nullptr;
}

using namespace cmaptest;

namespace {

// One event captured on its way to a client, with the index of the client it was meant for.
struct Written {
    int client;
    xEvent event;
};
// Shared by all tests in the program, so a test that reads it must start from an empty list;
// ColormapNotifyTest::SetUp clears it.
std::vector<Written> written;

} // namespace

// Takes the place of WriteToClient through the linker's --wrap option. It cuts the buffer into
// whole events, drops a shorter remainder, and reports the full count as written, so callers see a
// successful write.
extern "C" int __wrap_WriteToClient(ClientPtr client, int count, const void *bytes)
{
    // The condition asks for a complete event at offset i: 70 bytes with 32-byte events give two
    // records, and the last 6 bytes are not read.
    for (int i = 0; i + int(sizeof(xEvent)) <= count; i += int(sizeof(xEvent))) {
        Written w{client->index, {}};
        // Copying bytes avoids assuming that the caller's buffer is aligned for an xEvent.
        memcpy(&w.event, static_cast<const char *>(bytes) + i, sizeof(xEvent));
        written.push_back(w);
    }
    return count;
}

namespace {

TEST_F(ColormapTest, SameColourSharesOneReadOnlyCell)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t a = alloc(pmap, 1, 100, 200, 300);
    uint32_t b = alloc(pmap, 1, 100, 200, 300);
    EXPECT_EQ(a, b);
    EXPECT_EQ(pmap->red[a].refcnt, 2);
    EXPECT_EQ(pmap->freeRed, 255);
    // One store for the new cell, none for the match.
    ASSERT_EQ(fake.stores.size(), 1u);
    EXPECT_EQ(fake.stores[0].items[0].flags, DoRed | DoGreen | DoBlue);
    // The client holds the pixel twice, so each FreeColors drops one reference and one list entry.
    // The cell goes back to the free count with the second call.
    EXPECT_EQ(FreeColors(pmap, 1, 1, &a, 0), Success);
    EXPECT_EQ(pmap->red[a].refcnt, 1);
    EXPECT_EQ(pmap->numPixelsRed[1], 1);
    EXPECT_EQ(FreeColors(pmap, 1, 1, &a, 0), Success);
    EXPECT_EQ(pmap->red[a].refcnt, 0);
    EXPECT_EQ(pmap->freeRed, 256);
    // The list itself is released when its last pixel goes, not kept as an empty array.
    EXPECT_EQ(pmap->clientPixelsRed[1], nullptr);
}

TEST_F(ColormapTest, FullPseudoMapRefusesNewColoursButFakesTheNearest)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t red = alloc(pmap, 1, 65535, 0, 0);
    std::vector<uint32_t> pixels(255);
    // One read-only cell plus 255 private ones use up all 256 entries. With no planes requested
    // there are no masks to return, so the pointer may be null.
    ASSERT_EQ(AllocColorCells(1, pmap, 255, 0, FALSE, pixels.data(), nullptr), Success);
    EXPECT_EQ(pmap->freeRed, 0);
    alloc(pmap, 1, 0, 0, 65535, BadAlloc);
    // A matching read-only cell is still found.
    EXPECT_EQ(alloc(pmap, 1, 65535, 0, 0), red);
    xColorItem item = {};
    // The red cell is 5535 away from this colour and no cell is left for an exact one, so the fake
    // allocation has to settle for the nearest.
    item.red = 60000;
    FakeAllocColor(pmap, &item);
    EXPECT_EQ(item.pixel, red);
    // Both references come from the two real allocations; the faked one adds none, so there is
    // nothing for a client to give back.
    EXPECT_EQ(pmap->red[red].refcnt, 2);
    EXPECT_EQ(pmap->freeRed, 0);
}

TEST_F(ColormapTest, FakeAllocTakesTemporaryCellsOutsideTheCounts)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    xColorItem item = {};
    item.green = 1234;
    FakeAllocColor(pmap, &item);
    // A temporary cell is marked in refcnt alone: the free count stays at 256 and client 0 gets no
    // pixel list. FakeFreeColor therefore has to be called to clear the mark.
    EXPECT_EQ(pmap->red[item.pixel].refcnt, CM_CellTemporary);
    EXPECT_EQ(pmap->freeRed, 256);
    EXPECT_EQ(pmap->clientPixelsRed[0], nullptr);
    FakeFreeColor(pmap, item.pixel);
    EXPECT_EQ(pmap->red[item.pixel].refcnt, CM_CellFree);
}

TEST_F(ColormapTest, MemoryFailureLeavesTheMapAsItWas)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    // Held by client 2, so that clients 1 and 3 have no pixel lists yet and each of the failing
    // calls must allocate one.
    uint32_t held = alloc(pmap, 2, 1, 2, 3);
    uint32_t pixels[2], masks[1];
    {
        // Allocations fail for the lifetime of this object; the inner block ends it before the
        // checks, which allocate normally again.
        dixtest::FailingAllocator failing;
        alloc(pmap, 1, 4, 5, 6, BadAlloc);
        // The colour already has a cell, yet the call must still fail, because client 1's list
        // cannot grow. The reference taken on the shared cell has to be undone, or its count would
        // stay at 2.
        alloc(pmap, 1, 1, 2, 3, BadAlloc);
        EXPECT_EQ(AllocColorCells(1, pmap, 2, 1, FALSE, pixels, masks), BadAlloc);
        EXPECT_EQ(AllocColorCells(3, pmap, 1, 0, FALSE, pixels, masks), BadAlloc);
    }
    EXPECT_EQ(pmap->freeRed, 255);
    EXPECT_EQ(pmap->red[held].refcnt, 1);
    // The cell after the held one is where a half-finished allocation would show.
    EXPECT_EQ(pmap->red[held + 1].refcnt, 0);
    EXPECT_EQ(pmap->numPixelsRed[1], 0);
    EXPECT_EQ(pmap->numPixelsRed[3], 0);
}

TEST_F(ColormapTest, StaticMapsGiveTheNearestCellTiesToTheLowerPixel)
{
    ColormapRecord *pmap = make(kStaticColor, 1, 1);
    struct Case {
        // 14000 is 4000 from pixel 1 and 6000 from pixel 2, so it gets 1. 15000 is 5000 from both
        // and goes to the lower pixel. 64000 is 4000 from pixel 6 but 1535 from pixel 7.
        uint16_t red;
        uint32_t pixel;
    } cases[] = {{0, 0}, {14000, 1}, {15000, 1}, {16000, 2}, {65535, 7}, {64000, 7}};
    for (const Case &c : cases) {
        uint16_t r = c.red, g = 0, b = 0;
        // Starts at a value no cell of this map has, so a call that left the pixel unset would be
        // noticed.
        uint32_t pixel = 99;
        ASSERT_EQ(AllocColor(pmap, &r, &g, &b, &pixel, 1), Success);
        EXPECT_EQ(pixel, c.pixel) << c.red;
        EXPECT_EQ(r, kStaticReds[c.pixel]);
    }
    // One list entry for each allocation, repeats included: pixels 1 and 7 are each listed twice.
    EXPECT_EQ(pmap->numPixelsRed[1], 6);
    // Static cells cannot be written or taken read-write.
    xColorItem def = {};
    EXPECT_EQ(StoreColors(pmap, 1, &def), BadAccess);
    uint32_t pixels[1];
    EXPECT_EQ(AllocColorCells(1, pmap, 1, 0, FALSE, pixels, nullptr), BadAlloc);
    // Freeing only takes the pixel off the client's list.
    uint32_t one = 1;
    EXPECT_EQ(FreeColors(pmap, 1, 1, &one, 0), Success);
    // Pixel 1 was listed twice and one entry is gone, while the cell keeps its colour for later
    // allocations.
    EXPECT_EQ(pmap->numPixelsRed[1], 5);
}

TEST_F(ColormapTest, StaticGrayAllocAllIsForTheServerOnly)
{
    ColormapRecord *pmap = nullptr;
    EXPECT_EQ(CreateColormap(idOf(1, 1), &fake.screen, fake.visual(kStaticGray), &pmap, AllocAll, 1), BadMatch);
    // The refusal must leave no resource behind under the requested id.
    EXPECT_EQ(LookupIDByType(idOf(1, 1), RT_COLORMAP), nullptr);
    ASSERT_EQ(CreateColormap(FakeClientID(0), &fake.screen, fake.visual(kStaticGray), &pmap, AllocAll, 0), Success);
    // The request succeeds for client 0 but does not mark the map as all allocated; the four cells
    // counted below are the grays fakeCreate allocated.
    EXPECT_FALSE(pmap->flags & CM_AllAllocated);
    EXPECT_EQ(pmap->numPixelsRed[0], 4);
}

TEST_F(ColormapTest, RefusedCreationLeavesNoColormap)
{
    fake.refuseCreate = true;
    ColormapRecord *pmap = nullptr;
    EXPECT_EQ(CreateColormap(idOf(1, 1), &fake.screen, fake.visual(kPseudo), &pmap, AllocNone, 1), BadAlloc);
    // The screen procedure fails partway through creation, so the id must not stay registered for
    // a map that was never finished.
    EXPECT_EQ(LookupIDByType(idOf(1, 1), RT_COLORMAP), nullptr);
}

TEST_F(ColormapTest, TrueColorPixelIsTheNearestOfEachChannel)
{
    ColormapRecord *pmap = make(kTrue, 1, 1);
    // The ramp holds 0x1212 and 0x1313 around 0x1234, at distances 34 and 223, so red becomes
    // index 0x12. Green and blue match entries 0xFF and 0x01 exactly, and the offsets 16, 8 and 0
    // combine them to 0x12FF01.
    uint16_t r = 0x1234, g = 0xFFFF, b = 0x0101;
    uint32_t pixel = 0;
    ASSERT_EQ(AllocColor(pmap, &r, &g, &b, &pixel, 1), Success);
    EXPECT_EQ(pixel, 0x12FF01u);
    EXPECT_EQ(r, 0x1212);
    EXPECT_EQ(g, 0xFFFF);
    EXPECT_EQ(b, 0x0101);
    xrgb rgb;
    ASSERT_EQ(QueryColors(pmap, 1, &pixel, &rgb), Success);
    EXPECT_EQ(rgb.red, 0x1212);
    // Bit 24 lies outside all three channel masks, so this is no pixel of the visual, and the
    // error value must name it.
    uint32_t bad = 0x1000000;
    EXPECT_EQ(QueryColors(pmap, 1, &bad, &rgb), BadValue);
    EXPECT_EQ(clientErrorValue, bad);
}

TEST_F(ColormapTest, ColorCellsWithAPlaneTakeContiguousPlanesFromTheLowestBit)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t pixels[2], masks[1];
    // Two pixels with one plane need 2 * 2 = 4 cells. With mask 1 the pairs are {0, 1} and {2, 3},
    // so the base pixels are 0 and 2, and every base has the mask bit clear.
    ASSERT_EQ(AllocColorCells(1, pmap, 2, 1, FALSE, pixels, masks), Success);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[1], 2u);
    EXPECT_EQ(masks[0], 1u);
    for (int i : {0, 1, 2, 3})
        EXPECT_EQ(pmap->red[i].refcnt, CM_CellPrivate);
    EXPECT_EQ(pmap->freeRed, 252);
    EXPECT_EQ(pmap->numPixelsRed[1], 4);
}

TEST_F(ColormapTest, SpreadPlanesAreSearchedWhenNoContiguousGroupIsFree)
{
    ColormapRecord *pmap = make(kSmallPseudo, 1, 1);
    // These four cells hit every group of two adjacent planes. Mask 3 needs blocks such as {0, 1,
    // 2, 3}, mask 6 groups such as {0, 2, 4, 6}, and mask 12 groups such as {0, 4, 8, 12}; each
    // candidate contains one of 3, 6, 9 or 12.
    block(pmap, {3, 6, 9, 12});
    uint32_t pixel, masks[2];
    EXPECT_EQ(AllocColorCells(1, pmap, 1, 2, TRUE, &pixel, masks), BadAlloc);
    // Without the contiguous demand, planes 0 and 2 serve: base 0 with masks 1 and 4 covers cells
    // 0, 1, 4 and 5, none of them blocked.
    ASSERT_EQ(AllocColorCells(1, pmap, 1, 2, FALSE, &pixel, masks), Success);
    EXPECT_EQ(pixel, 0u);
    EXPECT_EQ(masks[0], 1u);
    EXPECT_EQ(masks[1], 4u);
    ASSERT_EQ(pmap->numPixelsRed[1], 4);
    // The client's list holds the base pixel combined with each subset of the masks, in ascending
    // order.
    const uint32_t order[] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pmap->clientPixelsRed[1][i], order[i]);
}

TEST_F(ColormapTest, PlanesShareTheOtherChannelsRecords)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t pixel, rmask, gmask, bmask;
    // One red plane and none for green or blue gives two cells. Each has its own red record, while
    // both point to the same green and the same blue record, whose counts are therefore 2.
    ASSERT_EQ(AllocColorPlanes(1, pmap, 1, 1, 0, 0, FALSE, &pixel, &rmask, &gmask, &bmask), Success);
    EXPECT_EQ(pixel, 0u);
    EXPECT_EQ(rmask, 1u);
    EXPECT_EQ(gmask, 0u);
    const ColorEntry &c0 = pmap->red[0];
    const ColorEntry &c1 = pmap->red[1];
    ASSERT_TRUE(c0.fShared && c1.fShared);
    EXPECT_NE(c0.co.shco.red, c1.co.shco.red);
    EXPECT_EQ(c0.co.shco.green, c1.co.shco.green);
    EXPECT_EQ(c0.co.shco.blue, c1.co.shco.blue);
    EXPECT_EQ(c0.co.shco.green->refcnt, 2);

    // Clears the record so that the indices below count from the StoreColors call under test.
    fake.stores.clear();
    xColorItem green = {0, 0, 4000, 0, DoGreen, 0};
    ASSERT_EQ(StoreColors(pmap, 1, &green), Success);
    // The cell sharing the record gets a store of its own, then the item.
    ASSERT_EQ(fake.stores.size(), 2u);
    EXPECT_EQ(fake.stores[0].items[0].pixel, 1u);
    // The extra store covers both components the two cells share, though the request changed just
    // green.
    EXPECT_EQ(fake.stores[0].items[0].flags, DoGreen | DoBlue);
    EXPECT_EQ(fake.stores[0].items[0].green, 4000);
    EXPECT_EQ(fake.stores[1].items[0].pixel, 0u);

    fake.stores.clear();
    // Cell 1 does not share its red record, so no other cell needs a store and the item goes out
    // alone.
    xColorItem red = {1, 5000, 0, 0, DoRed, 0};
    ASSERT_EQ(StoreColors(pmap, 1, &red), Success);
    ASSERT_EQ(fake.stores.size(), 1u);
    uint32_t both[2] = {0, 1};
    xrgb rgb[2];
    ASSERT_EQ(QueryColors(pmap, 2, both, rgb), Success);
    EXPECT_EQ(rgb[0].green, 4000);
    EXPECT_EQ(rgb[1].green, 4000);
    EXPECT_EQ(rgb[0].red, 0);
    EXPECT_EQ(rgb[1].red, 5000);
    // Freeing both cells releases every record (the leak check is the allocator's).
    EXPECT_EQ(FreeColors(pmap, 1, 1, &pixel, rmask), Success);
    EXPECT_EQ(pmap->freeRed, 256);
    // A freed cell must lose its shared mark too, since its co union would otherwise still be read
    // as record pointers.
    EXPECT_FALSE(pmap->red[0].fShared);
}

TEST_F(ColormapTest, FreeColorsReportsEachKindOfBadPixel)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t pixels[2];
    ASSERT_EQ(AllocColorCells(1, pmap, 2, 0, FALSE, pixels, nullptr), Success);
    // A plane bit beyond the visual's planes: what can be freed is, then BadValue.
    uint32_t list[1] = {pixels[0]};
    // The mask turns pixel 0 into 0 and 0x100. The first is freed, the second lies beyond the 256
    // entries and is the value reported, so an error does not mean that nothing was freed.
    EXPECT_EQ(FreeColors(pmap, 1, 1, list, 0x100), BadValue);
    EXPECT_EQ(clientErrorValue, pixels[0] | 0x100);
    EXPECT_EQ(pmap->red[pixels[0]].refcnt, CM_CellFree);
    // Not held by the client.
    EXPECT_EQ(FreeColors(pmap, 2, 1, &pixels[1], 0), BadAccess);
    // Out of range, with the good pixel after it still freed.
    uint32_t mixed[2] = {300, pixels[1]};
    EXPECT_EQ(FreeColors(pmap, 1, 2, mixed, 0), BadValue);
    EXPECT_EQ(clientErrorValue, 300u);
    EXPECT_EQ(pmap->red[pixels[1]].refcnt, CM_CellFree);
    EXPECT_EQ(pmap->freeRed, 256);
}

TEST_F(ColormapTest, StoreColorsKeepsTheGoodItemsAndReportsTheBadPixel)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t pixels[2];
    ASSERT_EQ(AllocColorCells(1, pmap, 2, 0, FALSE, pixels, nullptr), Success);
    uint32_t readOnly = alloc(pmap, 1, 1, 2, 3);
    // A good item, a pixel out of range, a good item without DoGreen, and a read-only cell. Two
    // different errors are possible, which shows which of them is reported.
    xColorItem items[4] = {
        {pixels[0], 100, 200, 300, DoRed | DoGreen | DoBlue, 0},
        {999, 1, 1, 1, DoRed, 0},
        {pixels[1], 400, 500, 600, DoRed | DoBlue, 0},
        {readOnly, 7, 7, 7, DoRed, 0},
    };
    fake.stores.clear();
    // The read-only cell comes after the out-of-range pixel, and the call returns its error and
    // its pixel.
    EXPECT_EQ(StoreColors(pmap, 4, items), BadAccess);
    EXPECT_EQ(clientErrorValue, readOnly);
    ASSERT_EQ(fake.stores.size(), 1u);
    // The two good items are sent in one call, closed up over the bad one between them.
    ASSERT_EQ(fake.stores[0].items.size(), 2u);
    EXPECT_EQ(fake.stores[0].items[1].pixel, pixels[1]);
    // Without its do-flag the item takes the cell's current component.
    EXPECT_EQ(fake.stores[0].items[1].green, 0);
    xrgb rgb[2];
    ASSERT_EQ(QueryColors(pmap, 2, pixels, rgb), Success);
    EXPECT_EQ(rgb[0].blue, 300);
    EXPECT_EQ(rgb[1].red, 400);
    EXPECT_EQ(rgb[1].green, 0);
    // 256 is the first index past the end of the map, which checks the bound exactly.
    uint32_t bad[2] = {pixels[0], 256};
    EXPECT_EQ(QueryColors(pmap, 2, bad, rgb), BadValue);
    EXPECT_EQ(clientErrorValue, 256u);
    xColorItem one = {999, 0, 0, 0, DoRed, 0};
    EXPECT_EQ(StoreColors(pmap, 1, &one), BadValue);
    EXPECT_EQ(clientErrorValue, 999u);
}

TEST_F(ColormapTest, DirectColorAllocatesPerChannelAndRollsBack)
{
    ColormapRecord *pmap = make(kDirect, 1, 1);
    EXPECT_EQ(pmap->freeRed, 4);
    uint32_t a = alloc(pmap, 1, 10, 20, 30);
    EXPECT_EQ(a, 0u);
    // The channels are searched separately: red 10 is at index 0 already, while 21 and 31 take
    // index 1 in green and blue, which makes the pixel 5.
    uint32_t b = alloc(pmap, 1, 10, 21, 31);
    // Red matches cell 0; green and blue take new cells.
    EXPECT_EQ(b, (0u << 4) | (1u << 2) | 1u);
    EXPECT_EQ(pmap->red[0].refcnt, 2);
    // Fill the rest of blue, then a colour needing a new red cell fails
    // and gives its red and green cells back.
    alloc(pmap, 1, 10, 20, 32);
    alloc(pmap, 1, 10, 20, 33);
    EXPECT_EQ(pmap->freeBlue, 0);
    // At this point blue is full while red has 3 free cells and green 2, so the next colour can
    // get its first two channels and must fail on the third.
    int freeRed = pmap->freeRed, freeGreen = pmap->freeGreen;
    int held = pmap->numPixelsRed[1];
    alloc(pmap, 1, 99, 98, 97, BadAlloc);
    EXPECT_EQ(pmap->freeRed, freeRed);
    EXPECT_EQ(pmap->freeGreen, freeGreen);
    // The red pixel list must shrink back as well, or a later free would release a cell the client
    // does not hold.
    EXPECT_EQ(pmap->numPixelsRed[1], held);
    xrgb rgb;
    ASSERT_EQ(QueryColors(pmap, 1, &b, &rgb), Success);
    EXPECT_EQ(rgb.green, 21);
    EXPECT_EQ(rgb.blue, 31);
}

TEST_F(ColormapTest, DirectColorCellsAndPlanesGivePerChannelMasks)
{
    ColormapRecord *pmap = make(kDirect, 1, 1);
    uint32_t pixels[2], masks[1];
    ASSERT_EQ(AllocColorCells(1, pmap, 2, 1, FALSE, pixels, masks), Success);
    // For the decomposed class one requested plane means one bit in each channel, joined in a
    // single mask: 0x10, 0x04 and 0x01 make 0x15.
    EXPECT_EQ(masks[0], 0x10u | 0x04u | 0x01u);
    EXPECT_EQ(pixels[0], 0u);
    // Every channel uses pairs {0, 1} and {2, 3}, so the second base has index 2 in each, and all
    // four cells of each channel are taken.
    EXPECT_EQ(pixels[1], (2u << 4) | (2u << 2) | 2u);
    EXPECT_EQ(pmap->freeRed, 0);
    uint32_t all = pixels[0];
    // Each call frees two cells per channel, since the mask has one bit in each; after both calls
    // the channels are empty again for the request below.
    ASSERT_EQ(FreeColors(pmap, 1, 1, &all, masks[0]), Success);
    ASSERT_EQ(FreeColors(pmap, 1, 1, &pixels[1], masks[0]), Success);
    EXPECT_EQ(pmap->freeRed, 4);
    EXPECT_EQ(pmap->freeBlue, 4);

    uint32_t pixel, rmask, gmask, bmask;
    // One red plane takes two red cells, two green planes take all four green cells, and blue
    // gives a single cell and no mask.
    ASSERT_EQ(AllocColorPlanes(1, pmap, 1, 1, 2, 0, FALSE, &pixel, &rmask, &gmask, &bmask), Success);
    EXPECT_EQ(rmask, 0x10u);
    EXPECT_EQ(gmask, 0x0Cu);
    EXPECT_EQ(bmask, 0u);
    EXPECT_EQ(pmap->freeGreen, 0);
    // Adds the red plane and the upper green plane to the base pixel, a combination the client
    // owns though it was never returned as a pixel.
    xColorItem item = {pixel | 0x10 | 0x08, 1, 2, 3, DoRed | DoGreen | DoBlue, 0};
    EXPECT_EQ(StoreColors(pmap, 1, &item), Success);
}

TEST_F(ColormapTest, ClientCellsGoBackWhenTheClientGoes)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    uint32_t pixel = alloc(pmap, 2, 1, 1, 1);
    uint32_t cells[3];
    ASSERT_EQ(AllocColorCells(2, pmap, 3, 0, FALSE, cells, nullptr), Success);
    // One shared and three private cells, all held by client 2, leave 252 of 256.
    EXPECT_EQ(pmap->freeRed, 252);
    // One colour record for the client, however many cells it holds.
    EXPECT_EQ(dixResourceCount(2), 1);
    // The client's record must give its cells back in a map that belongs to client 1 and lives on.
    FreeClientResources(&clientTable[2]);
    EXPECT_EQ(pmap->freeRed, 256);
    EXPECT_EQ(pmap->red[pixel].refcnt, 0);
    EXPECT_EQ(pmap->numPixelsRed[2], 0);
    // The owner's own cells need no record.
    alloc(pmap, 1, 5, 5, 5);
    // The single resource is the colormap itself, so the owner's cells are tracked without an
    // extra one.
    EXPECT_EQ(dixResourceCount(1), 1);
}

TEST_F(ColormapTest, CopyColormapAndFreeMovesTheClientsCells)
{
    ColormapRecord *src = make(kPseudo, 1, 1);
    uint32_t shared = alloc(src, 2, 9, 9, 9);
    // The same colour in the same cell gives it two holders, so the copy must take client 2's
    // share and leave the rest.
    alloc(src, 3, 9, 9, 9);
    uint32_t cell;
    ASSERT_EQ(AllocColorCells(2, src, 1, 0, FALSE, &cell, nullptr), Success);
    xColorItem def = {cell, 11, 12, 13, DoRed | DoGreen | DoBlue, 0};
    ASSERT_EQ(StoreColors(src, 1, &def), Success);
    // Drops the stores made while setting up, so that the one counted below comes from the copy.
    fake.stores.clear();
    ASSERT_EQ(CopyColormapAndFree(idOf(2, 5), src, 2), Success);
    auto *dst = static_cast<ColormapRecord *>(LookupIDByType(idOf(2, 5), RT_COLORMAP));
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(src->red[shared].refcnt, 1); // client 3 still holds it
    EXPECT_EQ(src->red[cell].refcnt, 0);
    EXPECT_EQ(src->numPixelsRed[2], 0);
    EXPECT_EQ(dst->red[shared].refcnt, 1);
    EXPECT_EQ(dst->red[cell].refcnt, CM_CellPrivate);
    EXPECT_EQ(dst->red[cell].co.local.green, 12);
    EXPECT_EQ(dst->numPixelsRed[2], 2);
    // Client 2's shared and private cells are the two taken; nothing of client 3's comes along.
    EXPECT_EQ(dst->freeRed, 254);
    // The new map is sent to the screen whole.
    ASSERT_EQ(fake.stores.size(), 1u);
    EXPECT_EQ(fake.stores[0].mid, idOf(2, 5));
    // Both used cells travel in one call, without the 254 free ones.
    EXPECT_EQ(fake.stores[0].items.size(), 2u);
}

TEST_F(ColormapTest, CopyOfAnAllAllocatedMapTakesEveryCell)
{
    ColormapRecord *src = make(kPseudo, 1, 1, AllocAll);
    EXPECT_TRUE(src->flags & CM_AllAllocated);
    uint32_t pixel = 0;
    // Cells of an all-allocated map cannot be freed one by one, not even by the owner.
    EXPECT_EQ(FreeColors(src, 1, 1, &pixel, 0), BadAccess);
    xColorItem def = {7, 70, 71, 72, DoRed | DoGreen | DoBlue, 0};
    ASSERT_EQ(StoreColors(src, 1, &def), Success);
    ASSERT_EQ(CopyColormapAndFree(idOf(1, 2), src, 1), Success);
    auto *dst = static_cast<ColormapRecord *>(LookupIDByType(idOf(1, 2), RT_COLORMAP));
    ASSERT_NE(dst, nullptr);
    EXPECT_TRUE(dst->flags & CM_AllAllocated);
    // The flag moves with the cells: the source ends as an ordinary empty map with 256 free
    // entries, and its owner can allocate from it again.
    EXPECT_FALSE(src->flags & CM_AllAllocated);
    EXPECT_EQ(src->freeRed, 256);
    EXPECT_EQ(dst->red[7].co.local.green, 71);
    EXPECT_EQ(dst->numPixelsRed[1], 256);
}

TEST_F(ColormapTest, RootHintPrefersTheDefaultMapsPixel)
{
    XID defaultId = FakeClientID(0);
    // Must be set before CreateColormap, which marks the map as the default one when its id
    // matches.
    fake.screen.defaultColormap = defaultId;
    ColormapRecord *root = nullptr;
    ASSERT_EQ(CreateColormap(defaultId, &fake.screen, fake.visual(kPseudo), &root, AllocNone, 0), Success);
    EXPECT_TRUE(root->flags & CM_IsDefault);
    // Fills cells 0 to 4, so the colour allocated next lands on 5, a pixel that a search from 0 in
    // an empty map would not give.
    uint32_t cells[5];
    ASSERT_EQ(AllocColorCells(0, root, 5, 0, FALSE, cells, nullptr), Success);
    uint32_t inRoot = alloc(root, 0, 7, 7, 7);
    EXPECT_EQ(inRoot, 5u);
    // A new map of the root visual starts its search at the same pixel.
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    // The new map is empty, so getting 5 here can come only from the root map's pixel for the same
    // colour.
    EXPECT_EQ(alloc(pmap, 1, 7, 7, 7), 5u);
    // Without a hint the search starts at 0.
    EXPECT_EQ(alloc(pmap, 1, 8, 8, 8), 0u);
}

TEST_F(ColormapTest, PrivateIndicesReachTheDefaultColormap)
{
    // Starts from no private indices whatever ran before; a map created now gets no private array.
    ResetColormapPrivates();
    XID defaultId = FakeClientID(0);
    fake.screen.defaultColormap = defaultId;
    ColormapRecord *root = nullptr;
    ASSERT_EQ(CreateColormap(defaultId, &fake.screen, fake.visual(kPseudo), &root, AllocNone, 0), Success);
    EXPECT_EQ(root->devPrivates, nullptr);
    // Static because the lambda below is passed without captures; it is set to 0 on each run, as a
    // static keeps its value when tests are repeated.
    static int calls;
    calls = 0;
    // The root map exists already without a private array, so claiming the index has to give it
    // one before the callback writes to slot 0.
    EXPECT_EQ(AllocateColormapPrivateIndex([](ColormapRecord *pmap) {
                  pmap->devPrivates[0].val = 42;
                  ++calls;
                  return TRUE;
              }),
              0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(root->devPrivates[0].val, 42);
    ColormapRecord *later = make(kPseudo, 1, 1);
    ASSERT_NE(later->devPrivates, nullptr);
    // A map created after the index was claimed gets its array at creation, with the slot cleared.
    EXPECT_EQ(later->devPrivates[0].ptr, nullptr);
    // Leaves no claimed index to the tests that run after this one.
    ResetColormapPrivates();
}

// Every cell's count agrees with the client lists, the free count with the
// free cells, and every shared record's count with the cells using it.
void checkBookkeeping(ColormapRecord *pmap)
{
    const int n = pmap->pVisual->colormapEntries;
    std::vector<int> listed(n, 0);
    // A client that allocated a read-only colour twice lists it twice, so two entries of one
    // client and one of another must add up to a refcnt of 3.
    for (int c = 0; c < MAXCLIENTS; ++c)
        for (int k = 0; k < pmap->numPixelsRed[c]; ++k)
            listed[pmap->clientPixelsRed[c][k]]++;
    int free = 0;
    std::map<const SharedColorRecord *, int> users;
    for (int i = 0; i < n; ++i) {
        const ColorEntry &e = pmap->red[i];
        if (e.refcnt == CM_CellFree) {
            ++free;
            EXPECT_EQ(listed[i], 0) << i;
        } else if (e.refcnt == CM_CellPrivate) {
            // A private cell has exactly one holder, so a second entry would mean that two clients
            // could free it.
            EXPECT_EQ(listed[i], 1) << i;
        } else {
            EXPECT_EQ(listed[i], e.refcnt) << i;
        }
        // Counts by record address how many cells point to each shared record; a record freed too
        // early or too late shows up as a count that differs.
        if (e.fShared)
            for (const SharedColorRecord *r : {e.co.shco.red, e.co.shco.green, e.co.shco.blue})
                users[r]++;
    }
    EXPECT_EQ(pmap->freeRed, free);
    for (const auto &[rec, count] : users)
        EXPECT_EQ(rec->refcnt, count);
}

TEST_F(ColormapTest, RandomAllocationsKeepTheBookkeepingExact)
{
    // With 16 entries the map fills up often, so the failure and rollback paths are exercised as
    // well as the plain ones.
    ColormapRecord *pmap = make(kSmallPseudo, 1, 1);
    // A fixed seed makes a failing step number repeatable.
    uint32_t seed = 12345;
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper half of the generator's state, since the low bits of a generator modulo
        // 2^32 repeat after short cycles.
        return (seed >> 16) % range;
    };
    for (int step = 0; step < 3000; ++step) {
        int client = 1 + int(next(3));
        switch (next(6)) {
        case 0:
        case 1: {
            // Four possible grays make clients meet on the same colour often, which builds up
            // shared read-only cells.
            uint16_t v = uint16_t(next(4) * 1000);
            uint32_t pixel = 0;
            uint16_t r = v, g = v, b = v;
            (void)AllocColor(pmap, &r, &g, &b, &pixel, client);
            break;
        }
        case 2: {
            // Sized above the largest request, which is two pixels and two planes, or eight cells.
            uint32_t pixels[4], masks[2];
            (void)AllocColorCells(client, pmap, 1 + int(next(2)), int(next(3)), int(next(2)), pixels, masks);
            break;
        }
        case 3: {
            // Up to one plane per channel, so a request takes between one and eight cells, with
            // records shared among them.
            uint32_t pixels[2], rm, gm, bm;
            (void)AllocColorPlanes(client, pmap, 1, int(next(2)), int(next(2)), int(next(2)), FALSE, pixels, &rm,
                                   &gm, &bm);
            break;
        }
        case 4: {
            int held = pmap->numPixelsRed[client];
            if (held) {
                // Picks an entry from the client's own list, so the free must succeed whether the
                // cell is private, shared or read-only.
                uint32_t pixel = pmap->clientPixelsRed[client][next(uint32_t(held))];
                EXPECT_EQ(FreeColors(pmap, client, 1, &pixel, 0), Success);
            }
            break;
        }
        default:
            // A non-owner goes away; a new client takes its index.
            if (client != 1) {
                FreeClientResources(&clientTable[client]);
                EXPECT_TRUE(InitClientResources(&clientTable[client]));
            }
            break;
        }
        checkBookkeeping(pmap);
        // Stops at the first bad step, because later checks would repeat the same disagreement and
        // hide where it began.
        if (HasFailure())
            FAIL() << "after step " << step;
    }
}

// ---- ColormapNotify ----

class ColormapNotifyTest : public ColormapTest {
protected:
    void SetUp() override
    {
        memset(windows, 0, sizeof windows);
        memset(optionals, 0, sizeof optionals);
        for (int i = 0; i < 4; ++i) {
            WindowRecord &w = windows[i];
            w.drawable.type = DRAWABLE_WINDOW;
            w.drawable.drawableClass = InputOutput;
            w.drawable.id = idOf(1, 100 + i);
            w.drawable.pScreen = &fake.screen;
            w.eventMask = ColormapChangeMask;
        }
        // root -> a -> b (inherits a's map); root -> c (InputOnly).
        WindowRecord &root = windows[0], &a = windows[1], &b = windows[2], &c = windows[3];
        root.drawable.id = FakeClientID(0);
        root.firstChild = &a;
        a.parent = &root;
        a.nextSib = &c;
        a.firstChild = &b;
        b.parent = &a;
        c.parent = &root;
        c.drawable.drawableClass = InputOnly;
        // Window b gets no optional record, which is what makes it take its colormap from its
        // parent a.
        for (int i : {0, 1, 3}) {
            windows[i].optional = &optionals[i];
            optionals[i].backingBitPlanes = 0; // keeps the record
        }
        // WindowTable points into the fixture, so TearDown must clear it before the fixture is
        // destroyed.
        table[0] = &root;
        WindowTable = table;
        written.clear();
    }
    void TearDown() override { WindowTable = nullptr; }
    // Valid for windows 0, 1 and 3; a value set for window 2 would have no effect, as that window
    // does not point to its optional record.
    void setMap(int window, XID mid) { optionals[window].colormap = mid; }
    // Window ids in the order their events were sent, which lets a test check the order of the
    // tree walk as well as the set.
    std::vector<XID> notifiedWindows()
    {
        std::vector<XID> ids;
        for (const Written &w : written)
            if (w.event.u.u.type == ColormapNotify)
                ids.push_back(w.event.u.colormap.window);
        return ids;
    }

    WindowRecord windows[4];
    WindowOptionalRecord optionals[4];
    WindowRecord *table[MAXSCREENS] = {};
};

TEST_F(ColormapNotifyTest, FreeingAClientMapTellsEveryWindowUsingIt)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    setMap(1, pmap->mid);
    setMap(3, pmap->mid); // InputOnly windows have no colormap
    // Marks the map as installed without going through the layer, so freeing it has to uninstall
    // it too.
    fake.installed.assign(1, pmap->mid);
    FreeResource(pmap->mid, RT_NONE);
    EXPECT_TRUE(fake.installed.empty());
    // Window a names the map and b inherits it, so both are told, parent first. Window c names it
    // as well but is InputOnly and gets no event.
    std::vector<XID> expect = {windows[1].drawable.id, windows[2].drawable.id};
    EXPECT_EQ(notifiedWindows(), expect);
    const xEvent &ev = written[0].event;
    EXPECT_EQ(ev.u.colormap.colormap, XID(None));
    EXPECT_EQ(ev.u.colormap.c_new, xTrue);
    EXPECT_EQ(ev.u.colormap.state, ColormapUninstalled);
    // The window must not keep the id of a map that no longer exists.
    EXPECT_EQ(optionals[1].colormap, XID(None));
    ASSERT_EQ(fake.destroyed.size(), 1u);
}

TEST_F(ColormapNotifyTest, FreeingAServerMapSendsNothing)
{
    ColormapRecord *pmap = nullptr;
    XID mid = FakeClientID(0);
    ASSERT_EQ(CreateColormap(mid, &fake.screen, fake.visual(kPseudo), &pmap, AllocNone, 0), Success);
    setMap(1, mid);
    FreeResource(mid, RT_NONE);
    EXPECT_TRUE(notifiedWindows().empty());
    // For a map of the server the window keeps the id, and no event goes out.
    EXPECT_EQ(optionals[1].colormap, mid);
}

TEST_F(ColormapNotifyTest, LostAndGainedMapsNotifyTheWindowsUsingThem)
{
    // No map is created under this id: these calls compare ids, so a colormap record is not
    // needed.
    XID mid = idOf(1, 1);
    setMap(1, mid);
    for (int i = 0; i < 4; ++i)
        TellGainedMap(&windows[i], &mid);
    std::vector<XID> expect = {windows[1].drawable.id, windows[2].drawable.id};
    EXPECT_EQ(notifiedWindows(), expect);
    EXPECT_EQ(written[0].event.u.colormap.state, ColormapInstalled);
    EXPECT_EQ(written[0].event.u.colormap.c_new, xFalse);
    EXPECT_EQ(written[0].event.u.colormap.colormap, mid);
    written.clear();
    // Asking about b alone gives one event; it has no colormap of its own, so the match comes
    // through a.
    EXPECT_EQ(TellLostMap(&windows[2], &mid), 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].event.u.colormap.state, ColormapUninstalled);
    // IsMapInstalled gets its answer from the screen's list, which fakeList reads from this
    // vector.
    fake.installed.assign(1, mid);
    EXPECT_TRUE(IsMapInstalled(mid, &windows[1]));
    EXPECT_FALSE(IsMapInstalled(mid + 1, &windows[1]));
}

} // namespace
