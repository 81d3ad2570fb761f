// A fake screen for the colormap tests: visuals of every kind the cell
// routines treat differently, colormap procedures that record what the
// colormap layer asks of the hardware, and a client table.
#pragma once

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "vantor/colormap.h"
#include "vantor/screen.h"

namespace cmaptest {

// Ids run from 1 without gaps because FakeScreen::visual() turns an id into an array index by
// subtracting 1. A new kind needs a larger visuals array, a higher numVisuals and its own set()
// call in the constructor.
enum VisualId : uint32_t {
    kPseudo = 1,      // 256 entries, 8 planes
    kTrue = 2,        // 8 bits a channel
    kStaticColor = 3, // 8 entries filled at creation
    kDirect = 4,      // 2 bits a channel: 4 values each
    kSmallPseudo = 5, // 16 entries, 4 planes
    kStaticGray = 6,  // 4 grays
};

// One StoreColors call as the hook received it: the map's id and a copy of its items, so a test
// can tell one batch of two items from two calls of one.
struct Store {
    XID mid;
    std::vector<xColorItem> items;
};

// The constructor publishes this object through current and screenInfo, and the screen record
// points into the visuals array, so a FakeScreen must stay where it was built and two must not be
// alive at once.
struct FakeScreen {
    ScreenRecord screen;
    VisualRecord visuals[6];
    std::vector<Store> stores;
    std::vector<XID> installed;
    std::vector<XID> destroyed;
    // Makes fakeCreate report failure; it has to be set before the CreateColormap call it should
    // affect.
    bool refuseCreate = false;

    FakeScreen();
    ~FakeScreen();
    // The id is not checked and must be one of the VisualId values; 0 would index before the
    // array.
    VisualRecord *visual(uint32_t id) { return &visuals[id - 1]; }
};

// The hooks get a colormap or a screen record but no FakeScreen, so they reach their recording
// vectors through this pointer. It is null while no FakeScreen exists, and the hooks dereference
// it unchecked.
extern FakeScreen *current;

// The static maps' colours.
inline constexpr uint16_t kStaticReds[8] = {0, 10000, 20000, 30000, 40000, 50000, 60000, 65535};

// Fills the maps whose colours are fixed. The static classes go through AllocColor as client 0,
// which re-enters the colormap layer during creation and leaves the cells on the server's list;
// TrueColor channels are written straight into the entries. PseudoColor and DirectColor maps are
// left as they come.
inline int fakeCreate(ColormapRecord *pmap)
{
    if (current->refuseCreate)
        return FALSE;
    VisualRecord *v = pmap->pVisual;
    if (v->visualClass == StaticColor) {
        for (uint16_t red : kStaticReds) {
            // AllocColor writes the colour it settled on back through these pointers, so it gets
            // copies and the constant table stays out of reach.
            uint16_t r = red, g = 0, b = 0;
            uint32_t pixel = 0;
            AllocColor(pmap, &r, &g, &b, &pixel, 0);
        }
    } else if (v->visualClass == StaticGray) {
        for (int i = 0; i < v->colormapEntries; ++i) {
            // 65535 / 3 is 21845, so the four entries become 0, 21845, 43690 and 65535, evenly
            // spaced from black to white.
            uint16_t r = uint16_t(i * 21845), g = r, b = r;
            uint32_t pixel = 0;
            AllocColor(pmap, &r, &g, &b, &pixel, 0);
        }
    } else if (v->visualClass == TrueColor) {
        for (int i = 0; i < v->colormapEntries; ++i) {
            // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 0x12 becomes
            // 0x1212 and 255 becomes 65535, so the ramp reaches full intensity.
            pmap->red[i].co.local.red = uint16_t(i * 257);
            pmap->green[i].co.local.green = uint16_t(i * 257);
            pmap->blue[i].co.local.blue = uint16_t(i * 257);
        }
    }
    return TRUE;
}

inline void fakeDestroy(ColormapRecord *pmap)
{
    current->destroyed.push_back(pmap->mid);
}

inline void fakeInstall(ColormapRecord *pmap)
{
    // Replaces the whole list, since the screen declares room for one installed map.
    current->installed.assign(1, pmap->mid);
}

inline void fakeUninstall(ColormapRecord *pmap)
{
    // Uninstalling a map that is not installed changes nothing, and no other map is put in the
    // place of the one removed.
    if (!current->installed.empty() && current->installed[0] == pmap->mid)
        current->installed.clear();
}

// Writes without knowing the size of ids; the caller must provide room for maxInstalledColormaps
// entries.
inline int fakeList(ScreenRecord *, XID *ids)
{
    for (size_t i = 0; i < current->installed.size(); ++i)
        ids[i] = current->installed[i];
    return int(current->installed.size());
}

inline void fakeStore(ColormapRecord *pmap, int count, xColorItem *defs)
{
    // The range constructor copies the items, because the defs array belongs to the caller and may
    // be reused after the call.
    current->stores.push_back({pmap->mid, std::vector<xColorItem>(defs, defs + count)});
}

// Leaves the colours unrounded, so the tests can compare stored and queried values exactly.
inline void fakeResolve(uint16_t *, uint16_t *, uint16_t *, VisualRecord *) {}

inline FakeScreen::FakeScreen()
{
    // Zeroing comes first, as the assignments below fill just some of the fields; it relies on
    // both record types being plain data.
    memset(&screen, 0, sizeof screen);
    memset(visuals, 0, sizeof visuals);
    auto set = [&](uint32_t id, int cls, int entries, int planes, uint32_t r, uint32_t g, uint32_t b, int sr, int sg,
                   int sb) {
        VisualRecord &v = visuals[id - 1];
        v.vid = id;
        v.visualClass = int16_t(cls);
        v.bitsPerRGBValue = 8;
        v.colormapEntries = int16_t(entries);
        v.nplanes = int16_t(planes);
        v.redMask = r;
        v.greenMask = g;
        v.blueMask = b;
        v.offsetRed = sr;
        v.offsetGreen = sg;
        v.offsetBlue = sb;
    };
    set(kPseudo, PseudoColor, 256, 8, 0, 0, 0, 0, 0, 0);
    set(kTrue, TrueColor, 256, 24, 0xFF0000, 0xFF00, 0xFF, 16, 8, 0);
    set(kStaticColor, StaticColor, 8, 3, 0, 0, 0, 0, 0, 0);
    set(kDirect, DirectColor, 4, 6, 0x30, 0x0C, 0x03, 4, 2, 0);
    set(kSmallPseudo, PseudoColor, 16, 4, 0, 0, 0, 0, 0, 0);
    set(kStaticGray, StaticGray, 4, 2, 0, 0, 0, 0, 0, 0);
    screen.index = 0;
    screen.rootVisual = kPseudo;
    screen.numVisuals = 6;
    screen.visuals = visuals;
    screen.minInstalledColormaps = 1;
    screen.maxInstalledColormaps = 1;
    screen.CreateColormap = fakeCreate;
    screen.DestroyColormap = fakeDestroy;
    screen.InstallColormap = fakeInstall;
    screen.UninstallColormap = fakeUninstall;
    screen.ListInstalledColormaps = fakeList;
    screen.StoreColors = fakeStore;
    screen.ResolveColor = fakeResolve;
    // The hooks work from here on, so no colormap may be created on this screen before this
    // assignment.
    current = this;
    screenInfo.numScreens = 1;
    screenInfo.screens[0] = &screen;
}

inline FakeScreen::~FakeScreen()
{
    screenInfo.numScreens = 0;
    screenInfo.screens[0] = nullptr;
    current = nullptr;
}

// Colormap IDs of client i.
inline XID idOf(int client, int n)
{
    // Puts the client index above the CLIENTOFFSET bits; n must fit in the bits below it, or it
    // would change the client.
    return (XID(client) << CLIENTOFFSET) | XID(n);
}

class ColormapTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed
    // creation is therefore recorded but the test goes on with whatever pointer it got, null
    // unless CreateColormap set it.
    ColormapRecord *make(uint32_t visual, int client, int n, int alloc = AllocNone)
    {
        ColormapRecord *pmap = nullptr;
        EXPECT_EQ(CreateColormap(idOf(client, n), &fake.screen, fake.visual(visual), &pmap, alloc, client), Success);
        return pmap;
    }
    // The channels are taken by value, so the colour AllocColor writes back is lost; tests that
    // check it call AllocColor themselves.
    uint32_t alloc(ColormapRecord *pmap, int client, uint16_t r, uint16_t g, uint16_t b, int expect = Success)
    {
        uint32_t pixel = 0;
        EXPECT_EQ(AllocColor(pmap, &r, &g, &b, &pixel, client), expect);
        return pixel;
    }
    // Marks cells private behind the allocator's back, to shape a test map.
    void block(ColormapRecord *pmap, std::initializer_list<int> cells)
    {
        for (int i : cells) {
            pmap->red[i].refcnt = CM_CellPrivate;
            pmap->freeRed--;
        }
    }

    // Members are destroyed in reverse order, so the client table goes first and anything its
    // teardown frees still finds the screen and its hooks.
    FakeScreen fake;
    dixtest::Clients clientTable;
};

} // namespace cmaptest
