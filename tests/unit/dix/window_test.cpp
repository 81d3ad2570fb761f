// The window tree on a screen built by the machine-independent layer:
// exposures against a pixel model of what is visible, structure events and
// their order, window-manager redirection, the stack modes and attribute
// errors.
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dix/dix_os.h"
#include "dix/events.h"
#include "dix/globals.h"
#include "dix/swap.h"
#include "dix/window.h"
#include "dix_support.h"
#include "vantor/mi.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"

namespace {

// Keeps the output apart by client, so a test can tell who was sent an event. Events are appended
// as raw 32-byte records in the order of sending.
std::map<ClientPtr, std::string> written;

// Returns the client's events in order, all of them or those of one type. A client that was sent
// nothing gives an empty list.
std::vector<xEvent> eventsOf(ClientPtr client, int type = -1)
{
    const std::string &bytes = written[client];
    std::vector<xEvent> out;
    for (size_t at = 0; at + sizeof(xEvent) <= bytes.size(); at += sizeof(xEvent)) {
        xEvent e;
        memcpy(&e, bytes.data() + at, sizeof(e));
        // Masking with 0x7f removes the bit that marks events sent by SendEvent, so these match
        // their type too.
        if (type < 0 || (e.u.u.type & 0x7f) == type)
            out.push_back(e);
    }
    return out;
}

using Pixels = std::set<std::pair<int, int>>;

// The right and lower edges are exclusive, and a width or height of 0 gives the empty set. The set
// operations below let a test state its expected area pixel by pixel, without the region code it
// is testing.
Pixels boxPixels(int x, int y, int w, int h)
{
    Pixels p;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            p.insert({i, j});
    return p;
}

// Takes its first set by value, because it erases from it.
Pixels minus(Pixels a, const Pixels &b)
{
    for (const auto &q : b)
        a.erase(q);
    return a;
}

Pixels meet(const Pixels &a, const Pixels &b)
{
    Pixels out;
    for (const auto &q : a)
        if (b.count(q))
            out.insert(q);
    return out;
}

// The window-relative pixels the Expose events for the window cover.
Pixels exposedPixels(ClientPtr client, XID window)
{
    // Forms the union of the boxes. How the server splits an area into events does not matter, and
    // a pixel that is exposed twice counts once.
    Pixels p;
    for (const xEvent &e : eventsOf(client, Expose)) {
        if (e.u.expose.window != window)
            continue;
        Pixels box = boxPixels(e.u.expose.x, e.u.expose.y, e.u.expose.width, e.u.expose.height);
        p.insert(box.begin(), box.end());
    }
    return p;
}

} // namespace

extern "C" int __wrap_WriteToClient(ClientPtr client, int count, const void *bytes)
{
    written[client].append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

class WindowTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 200, kHeight = 100;

    void SetUp() override
    {
        // Cleared before any window exists, as entries left by an earlier test are keyed by the
        // addresses of its clients.
        written.clear();
        InitProcVectors();
        InitEventSelection();
        memset(&screen, 0, sizeof(screen));
        visual = {};
        visual.vid = 0x21;
        visual.visualClass = PseudoColor;
        visual.bitsPerRGBValue = 8;
        visual.colormapEntries = 256;
        visual.nplanes = 8;
        // Depth 1 has no visual and serves pixmaps only; depth 8 has the one visual that the root
        // uses. CreateChecks relies on 24 being absent.
        depths[0] = {1, 0, nullptr};
        depths[1] = {8, 1, &visual.vid};
        // There is no frame buffer behind this screen. Windows are placed, clipped and exposed,
        // but nothing is drawn.
        ASSERT_TRUE(miScreenInit(&screen, nullptr, kWidth, kHeight, 75, 75, kWidth, 8, 2, depths, visual.vid, 1,
                                 &visual, nullptr));
        screen.totalWindowSize = sizeof(WindowRecord);
        screen.defaultColormap = 0x22;
        // Set after miScreenInit so that they replace whatever it installed. Painting would need
        // pixels, which this screen does not have.
        screen.PaintWindowBackground = [](WindowRecord *, RegionRecord *, int) {};
        screen.PaintWindowBorder = [](WindowRecord *, RegionRecord *, int) {};
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        screenInfo.numPixmapFormats = 1;
        screenInfo.formats[0] = {8, 8, 32};
        // The global table points into the fixture, so TearDown has to reset it before the fixture
        // is gone.
        WindowTable = tables;
        ASSERT_TRUE(CreateRootWindow(&screen));
        root = WindowTable[0];
        // A window is viewable only if all its ancestors are mapped, so without this no test would
        // see an exposure.
        MapWindow(root, serverClient);
    }

    void TearDown() override
    {
        // Frees the windows that the tests left behind, while the window table and the screen are
        // still set up.
        FreeAllResources();
        WindowTable = nullptr;
        screenInfo.numScreens = 0;
    }

    // Creates a window, unmapped, for the numbered client and expects that to work; tests of
    // failing creation call CreateWindow themselves. Depth and visual come from the parent.
    WindowRecord *create(int owner, XID number, WindowRecord *parent, int x, int y, int w, int h, int bw = 0,
                         uint32_t mask = 0, std::vector<XID> values = {}, int windowClass = InputOutput)
    {
        // The client's number sits above the resource number, so owner 1 and number 2 give an id
        // whose low byte is 2. The tests read that byte back as the window's short name.
        XID wid = (static_cast<XID>(owner) << CLIENTOFFSET) | number;
        int error = Success;
        WindowRecord *win = CreateWindow(wid, parent, x, y, w, h, bw, windowClass, mask, values.data(), 0,
                                         &clientSet[owner], CopyFromParent, &error);
        EXPECT_EQ(error, Success);
        if (win)
            EXPECT_TRUE(AddResource(wid, RT_WINDOW, win));
        return win;
    }

    // Sets the event mask of one client on a window; other clients keep theirs. The ASSERT leaves
    // only this helper, not the test that called it.
    void select(WindowRecord *win, int client, uint32_t mask)
    {
        XID value = mask;
        ASSERT_EQ(ChangeWindowAttributes(win, CWEventMask, &value, &clientSet[client]), Success);
    }

    // Lists the children from top to bottom, as firstChild is the topmost one. Only the low byte
    // of the id is kept, so the numbers have to stay below 256.
    std::vector<XID> stacking(WindowRecord *parent)
    {
        std::vector<XID> ids;
        for (WindowRecord *w = parent->firstChild; w; w = w->nextSib)
            ids.push_back(w->drawable.id & 0xFF);
        return ids;
    }

    dixtest::Clients clientSet;
    ScreenRecord screen;
    VisualRecord visual;
    DepthRecord depths[2];
    WindowRecord *tables[MAXSCREENS] = {};
    WindowRecord *root = nullptr;
};

TEST_F(WindowTest, UnmappingATopWindowExposesWhatItCovered)
{
    WindowRecord *a = create(1, 1, root, 10, 10, 50, 40);
    WindowRecord *b = create(1, 2, root, 30, 20, 50, 40, 2);
    select(a, 1, ExposureMask);
    MapWindow(a, &clientSet[1]);
    EXPECT_EQ(exposedPixels(&clientSet[1], a->drawable.id), boxPixels(0, 0, 50, 40));
    MapWindow(b, &clientSet[1]);
    // Drops the events from mapping, so that what follows comes from the unmap alone.
    written.clear();
    UnmapWindow(b, FALSE);
    // B's outer box, border included, in A's coordinates, within A.
    Pixels expected = meet(boxPixels(0, 0, 50, 40), boxPixels(30 - 10, 20 - 10, 54, 44));
    // The position of B is the outer corner of its border, and the border adds 2 on each side,
    // which makes 54 by 44. Cut to A, this leaves columns 20 to 49 and rows 10 to 39.
    EXPECT_EQ(exposedPixels(&clientSet[1], a->drawable.id), expected);
}

TEST_F(WindowTest, MovingAWindowExposesOnlyWhatWasHidden)
{
    WindowRecord *a = create(1, 1, root, 10, 10, 50, 40);
    WindowRecord *cover = create(1, 2, root, 0, 0, 30, 100);
    // A and the root are watched by different clients, so their exposures land in separate lists.
    select(a, 1, ExposureMask);
    select(root, 2, ExposureMask);
    MapWindow(a, &clientSet[1]);
    MapWindow(cover, &clientSet[1]);
    written.clear();
    // Values follow the order of the mask bits, x before y.
    XID values[] = {40, 10};
    ASSERT_EQ(ConfigureWindow(a, CWX | CWY, values, &clientSet[1]), Success);
    // A's pixels that were under the cover have to be drawn again; the
    // rest moved along with the window.
    Pixels visibleBefore = minus(boxPixels(10, 10, 50, 40), boxPixels(0, 0, 30, 100));
    Pixels moved;
    // From screen to window coordinates after the move: the pixel at screen column 30 moves to 60,
    // which is column 20 of A at its new place, 40. So columns 20 to 49 were kept and 0 to 19 must
    // be exposed.
    for (auto [x, y] : visibleBefore)
        moved.insert({x + 30 - 40, y - 10});
    EXPECT_EQ(exposedPixels(&clientSet[1], a->drawable.id), minus(boxPixels(0, 0, 50, 40), moved));
    // The root shows again where A was and the cover is not.
    Pixels rootExposed = minus(minus(boxPixels(10, 10, 50, 40), boxPixels(40, 10, 50, 40)), boxPixels(0, 0, 30, 100));
    EXPECT_EQ(exposedPixels(&clientSet[2], root->drawable.id), rootExposed);
}

TEST_F(WindowTest, DestroyNotifyGoesBottomUpAndTheWindowLast)
{
    WindowRecord *p = create(1, 1, root, 0, 0, 100, 100);
    WindowRecord *c1 = create(1, 2, p, 0, 0, 10, 10);
    WindowRecord *g = create(1, 3, c1, 0, 0, 5, 5);
    WindowRecord *c2 = create(1, 4, p, 20, 0, 10, 10);
    for (WindowRecord *w : {p, c1, g, c2})
        select(w, 1, StructureNotifyMask);
    written.clear();
    FreeResource(p->drawable.id, RT_NONE);
    std::vector<XID> order;
    for (const xEvent &e : eventsOf(&clientSet[1], DestroyNotify))
        if (e.u.destroyNotify.event == e.u.destroyNotify.window)
            order.push_back(e.u.destroyNotify.window & 0xFF);
    // Children are visited from the top of the stack. c2 was created last and goes first, then g
    // before its parent c1, and p at the end.
    EXPECT_EQ(order, (std::vector<XID>{4, 3, 2, 1}));
}

TEST_F(WindowTest, ARedirectingClientGetsMapAndConfigureRequests)
{
    WindowRecord *top = create(1, 1, root, 10, 10, 20, 20);
    // Client 2 now acts as window manager. Requests from other clients on children of the root are
    // turned into events for it.
    select(root, 2, SubstructureRedirectMask);
    MapWindow(top, &clientSet[1]);
    EXPECT_FALSE(top->mapped);
    auto requests = eventsOf(&clientSet[2], MapRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].u.mapRequest.window, top->drawable.id);
    XID width[] = {40};
    ASSERT_EQ(ConfigureWindow(top, CWWidth, width, &clientSet[1]), Success);
    // The caller got Success although nothing changed: the request has been passed on, and the
    // decision is up to client 2.
    EXPECT_EQ(top->drawable.width, 20);
    ASSERT_EQ(eventsOf(&clientSet[2], ConfigureRequest).size(), 1u);
    // The redirecting client itself maps and configures directly.
    MapWindow(top, &clientSet[2]);
    EXPECT_TRUE(top->mapped);
    ASSERT_EQ(ConfigureWindow(top, CWWidth, width, &clientSet[2]), Success);
    EXPECT_EQ(top->drawable.width, 40);
    // An override-redirect window is never redirected.
    XID on = xTrue;
    WindowRecord *menu = create(1, 2, root, 0, 0, 5, 5, 0, CWOverrideRedirect, {on});
    MapWindow(menu, &clientSet[1]);
    EXPECT_TRUE(menu->mapped);
}

TEST_F(WindowTest, ConfigureChecksAndNoOps)
{
    WindowRecord *w = create(1, 1, root, 10, 10, 20, 20);
    select(w, 1, StructureNotifyMask);
    // A configure request that changes nothing succeeds without sending a ConfigureNotify.
    XID same[] = {10, 10, 20, 20};
    ASSERT_EQ(ConfigureWindow(w, CWX | CWY | CWWidth | CWHeight, same, &clientSet[1]), Success);
    EXPECT_TRUE(eventsOf(&clientSet[1], ConfigureNotify).empty());
    XID zero[] = {0};
    // Starts at 99 so that the 0 below must have been written by the call.
    clientSet[1].errorValue = 99;
    EXPECT_EQ(ConfigureWindow(root, CWWidth, zero, &clientSet[1]), BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 0u);
    XID fine[] = {5};
    // On the root, values are checked first and then ignored: width 0 is an error, while 5
    // succeeds and leaves the screen's width.
    EXPECT_EQ(ConfigureWindow(root, CWWidth, fine, &clientSet[1]), Success);
    EXPECT_EQ(root->drawable.width, kWidth);
    XID sibling[] = {w->drawable.id};
    // A sibling has a meaning only together with a stack mode, so alone it is BadMatch, even
    // though the window exists.
    EXPECT_EQ(ConfigureWindow(w, CWSibling, sibling, &clientSet[1]), BadMatch);
    // The modes run from Above, 0, to Opposite, 4, so 5 is the first invalid one.
    XID mode[] = {5};
    EXPECT_EQ(ConfigureWindow(w, CWStackMode, mode, &clientSet[1]), BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 5u);
}

TEST_F(WindowTest, BorderOnlyChangeKeepsTheInteriorInPlace)
{
    WindowRecord *w = create(1, 1, root, 10, 10, 20, 20, 2);
    MapWindow(w, &clientSet[1]);
    // Static, because the hook is a plain function pointer and its lambda may not capture local
    // variables.
    static int borderChanges;
    static auto saved = screen.ChangeBorderWidth;
    borderChanges = 0;
    screen.ChangeBorderWidth = [](WindowRecord *win, unsigned int width) {
        ++borderChanges;
        saved(win, width);
    };
    // The interior starts at 10 + 2 = 12 before and at 8 + 4 = 12 after. As it stays where it is,
    // the server is expected to call the border hook once and leave the contents in place.
    XID values[] = {8, 8, 4};
    ASSERT_EQ(ConfigureWindow(w, CWX | CWY | CWBorderWidth, values, &clientSet[1]), Success);
    EXPECT_EQ(borderChanges, 1);
    EXPECT_EQ(w->drawable.x, 12);
    EXPECT_EQ(w->borderWidth, 4);
}

struct StackCase {
    const char *name;
    int window;       // 1..3, stacked 3 (top), 2, 1 (bottom)
    int sibling;      // 0: none
    int mode;
    // The numbers of the windows from top to bottom after the call.
    std::vector<XID> after;
};

class StackModeTest : public WindowTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackModeTest, Restacks)
{
    const StackCase &c = GetParam();
    // Windows 1 and 2 overlap; 3 overlaps neither.
    WindowRecord *w[4] = {nullptr, create(1, 1, root, 0, 0, 20, 20), create(1, 2, root, 10, 10, 20, 20),
                          create(1, 3, root, 100, 50, 10, 10)};
    // All three are mapped, because the conditional modes look at which windows cover each other.
    // An unmapped window covers nothing.
    for (int i = 1; i <= 3; i++)
        MapWindow(w[i], &clientSet[1]);
    // New windows are put on top, so the last one created comes first.
    ASSERT_EQ(stacking(root), (std::vector<XID>{3, 2, 1}));
    std::vector<XID> values;
    uint32_t mask = CWStackMode;
    if (c.sibling) {
        // The sibling's bit is lower than that of the stack mode, so its value has to come first
        // in the list.
        mask |= CWSibling;
        values.push_back(w[c.sibling]->drawable.id);
    }
    values.push_back(static_cast<XID>(c.mode));
    ASSERT_EQ(ConfigureWindow(w[c.window], mask, values.data(), &clientSet[1]), Success);
    EXPECT_EQ(stacking(root), c.after) << c.name;
}

// Every case starts from 3, 2, 1, with only 1 and 2 overlapping. TopIf raises a window that
// something covers: 1 lies under 2 and goes up to give 1, 3, 2, while 3 is clear and stays.
// BottomIf lowers a window that covers something, so 2 goes below 1. Opposite does whichever of
// the two applies. With a sibling given, only that window counts. The last argument names each
// test after its case, so the names have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Modes, StackModeTest,
    ::testing::Values(StackCase{"Above", 1, 0, Above, {1, 3, 2}}, StackCase{"AboveSibling", 1, 2, Above, {3, 1, 2}},
                      StackCase{"Below", 3, 0, Below, {2, 1, 3}}, StackCase{"BelowSibling", 3, 2, Below, {2, 3, 1}},
                      StackCase{"TopIfOverlapped", 1, 0, TopIf, {1, 3, 2}},
                      StackCase{"TopIfClear", 3, 0, TopIf, {3, 2, 1}},
                      StackCase{"TopIfSiblingBelow", 2, 1, TopIf, {3, 2, 1}},
                      StackCase{"BottomIfOverlapping", 2, 0, BottomIf, {3, 1, 2}},
                      StackCase{"BottomIfSiblingAbove", 1, 2, BottomIf, {3, 2, 1}},
                      StackCase{"OppositeAbove", 1, 2, Opposite, {1, 3, 2}},
                      StackCase{"OppositeBelow", 2, 1, Opposite, {3, 1, 2}},
                      StackCase{"OppositeClear", 3, 1, Opposite, {3, 2, 1}}),
    [](const ::testing::TestParamInfo<StackCase> &info) { return std::string(info.param.name); });

TEST_F(WindowTest, TopIfOnAnUnmappedWindowDoesNothing)
{
    WindowRecord *low = create(1, 1, root, 0, 0, 20, 20);
    WindowRecord *high = create(1, 2, root, 10, 10, 20, 20);
    // Only the upper window is mapped. It overlaps the lower one just as in TopIfOverlapped, but
    // an unmapped window cannot be covered, so it is not raised.
    MapWindow(high, &clientSet[1]);
    XID mode[] = {TopIf};
    ASSERT_EQ(ConfigureWindow(low, CWStackMode, mode, &clientSet[1]), Success);
    EXPECT_EQ(stacking(root), (std::vector<XID>{2, 1}));
}

TEST_F(WindowTest, AttributeErrorsKeepEarlierChanges)
{
    XID input[] = {7};
    // An InputOnly window is never painted, so a background is BadMatch for it.
    WindowRecord *only = create(1, 1, root, 0, 0, 5, 5, 0, 0, {}, InputOnly);
    EXPECT_EQ(ChangeWindowAttributes(only, CWBackPixel, input, &clientSet[1]), BadMatch);

    WindowRecord *w = create(1, 2, root, 0, 0, 5, 5);
    // Attributes are applied one by one from the lowest mask bit. The background pixel 42 is in
    // place by the time the colormap is found not to exist, and it is not taken back.
    XID values[] = {42, 0x123456};
    EXPECT_EQ(ChangeWindowAttributes(w, CWBackPixel | CWColormap, values, &clientSet[1]), BadColor);
    EXPECT_EQ(clientSet[1].errorValue, 0x123456u);
    EXPECT_EQ(w->backgroundState, static_cast<uint32_t>(BackgroundStatePixel));
    EXPECT_EQ(w->background.pixel, 42u);

    // One more than the highest gravity, StaticGravity, which is 10.
    XID gravity[] = {11};
    EXPECT_EQ(ChangeWindowAttributes(w, CWWinGravity, gravity, &clientSet[1]), BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 11u);
}

TEST_F(WindowTest, OptionalRecordGoesWhenBackAtDefaults)
{
    WindowRecord *w = create(1, 1, root, 0, 0, 5, 5);
    // A window whose rarer attributes are all at their defaults has no record for them, so code
    // that reads them must cope with null.
    EXPECT_EQ(w->optional, nullptr);
    XID pixel[] = {5};
    ASSERT_EQ(ChangeWindowAttributes(w, CWBackingPixel, pixel, &clientSet[1]), Success);
    ASSERT_NE(w->optional, nullptr);
    // The new record has to bring along the values the window had without it, such as the visual
    // taken from the root.
    EXPECT_EQ(w->optional->visual, visual.vid);
    XID none[] = {0};
    // Going back to 0, the default, leaves nothing worth storing, and the record is freed.
    ASSERT_EQ(ChangeWindowAttributes(w, CWBackingPixel, none, &clientSet[1]), Success);
    EXPECT_EQ(w->optional, nullptr);
}

TEST_F(WindowTest, CreateChecks)
{
    int error = Success;
    XID values[] = {0};
    // InputOnly needs no border and depth 0.
    EXPECT_EQ(CreateWindow((1 << CLIENTOFFSET) | 1, root, 0, 0, 5, 5, 1, InputOnly, 0, values, 0, &clientSet[1],
                           CopyFromParent, &error),
              nullptr);
    EXPECT_EQ(error, BadMatch);
    // Class 3 is one past InputOnly, the last valid class.
    EXPECT_EQ(CreateWindow((1 << CLIENTOFFSET) | 2, root, 0, 0, 5, 5, 0, 3, 0, values, 0, &clientSet[1],
                           CopyFromParent, &error),
              nullptr);
    EXPECT_EQ(error, BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 3u);
    // A depth the screen does not have.
    EXPECT_EQ(CreateWindow((1 << CLIENTOFFSET) | 3, root, 0, 0, 5, 5, 0, InputOutput, CWBorderPixel, values, 24,
                           &clientSet[1], CopyFromParent, &error),
              nullptr);
    EXPECT_EQ(error, BadMatch);
    // CreateNotify reaches the parent's SubstructureNotify selection.
    select(root, 2, SubstructureNotifyMask);
    WindowRecord *w = create(1, 4, root, 3, 4, 5, 6, 1);
    auto notes = eventsOf(&clientSet[2], CreateNotify);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].u.createNotify.window, w->drawable.id);
    // The event reports the outer corner relative to the parent, 3, and not the interior, which
    // starts at 3 + 1 = 4.
    EXPECT_EQ(notes[0].u.createNotify.x, 3);
    EXPECT_EQ(notes[0].u.createNotify.borderWidth, 1);
}

TEST_F(WindowTest, ReparentUnmapsMovesAndMapsAgain)
{
    WindowRecord *a = create(1, 1, root, 0, 0, 50, 50);
    WindowRecord *b = create(1, 2, a, 5, 5, 10, 10);
    WindowRecord *c = create(1, 3, root, 60, 0, 30, 30);
    MapWindow(a, &clientSet[1]);
    MapWindow(b, &clientSet[1]);
    MapWindow(c, &clientSet[1]);
    // Selected only after the maps, so the list checked below starts with the reparenting.
    select(b, 1, StructureNotifyMask);
    // b is a child of a; putting a under b would close the tree into a loop.
    EXPECT_EQ(ReparentWindow(a, b, 0, 0, &clientSet[1]), BadMatch);
    ASSERT_EQ(ReparentWindow(b, c, 2, 3, &clientSet[1]), Success);
    std::vector<int> types;
    for (const xEvent &e : eventsOf(&clientSet[1]))
        types.push_back(e.u.u.type & 0x7f);
    // The window was mapped, so it is taken off the screen, moved and mapped again, in this order.
    // Its new x is that of c plus 2, 62.
    EXPECT_EQ(types, (std::vector<int>{UnmapNotify, ReparentNotify, MapNotify}));
    EXPECT_EQ(b->parent, c);
    EXPECT_EQ(b->drawable.x, 62);
    EXPECT_TRUE(b->viewable);
}

TEST_F(WindowTest, SaverWindowStaysOnTopUntilTheSaverEnds)
{
    WindowRecord *before = create(1, 1, root, 0, 0, 10, 10);
    // There has to be an ordinary window already, so that the saver window is seen to go above it.
    MapWindow(before, &clientSet[1]);
    SaveScreens(SCREEN_SAVER_ON, ScreenSaverActive);
    // The screen cannot blank itself: a black window covers it.
    ASSERT_EQ(savedScreenInfo[0].blanked, SCREEN_IS_BLACK);
    WindowRecord *saver = savedScreenInfo[0].pWindow;
    ASSERT_NE(saver, nullptr);
    EXPECT_EQ(root->firstChild, saver);
    EXPECT_TRUE(saver->viewable && saver->overrideRedirect);
    EXPECT_EQ(saver->background.pixel, screen.blackPixel);
    // Ordinary children are linked in behind the window this returns. That is how they stay below
    // the saver without a check at each place that restacks.
    EXPECT_EQ(RealChildHead(root), saver);
    // New children and raised ones stay below it; circulation leaves it out.
    WindowRecord *after = create(1, 2, root, 0, 0, 10, 10);
    // The newest window comes directly below the saver and not first.
    EXPECT_EQ(saver->nextSib, after);
    MapWindow(after, &clientSet[1]);
    XID above[] = {Above};
    ASSERT_EQ(ConfigureWindow(before, CWStackMode, above, &clientSet[1]), Success);
    EXPECT_EQ(saver->nextSib, before);
    // LowerHighest takes the highest window that covers another. That would be the saver if it
    // were counted; instead before, which covers after, goes to the bottom.
    ASSERT_EQ(CirculateWindow(root, LowerHighest, &clientSet[1]), Success);
    EXPECT_EQ(saver->nextSib, after);
    EXPECT_EQ(root->lastChild, before);

    SaveScreens(SCREEN_SAVER_OFF, ScreenSaverActive);
    EXPECT_EQ(savedScreenInfo[0].pWindow, nullptr);
    EXPECT_EQ(root->firstChild, after);
    // With no saver window left there is nothing to stay below, and new children go to the very
    // top again.
    EXPECT_EQ(RealChildHead(root), nullptr);
    EXPECT_EQ(screenIsSaved, SCREEN_SAVER_OFF);
}

TEST_F(WindowTest, ResizeMovesChildrenByTheirGravity)
{
    WindowRecord *parent = create(1, 1, root, 0, 0, 100, 100);
    XID southEast[] = {SouthEastGravity};
    XID center[] = {CenterGravity};
    XID unmap[] = {UnmapGravity};
    WindowRecord *corner = create(1, 2, parent, 80, 80, 10, 10, 1, CWWinGravity, {southEast[0]});
    WindowRecord *middle = create(1, 3, parent, 40, 40, 20, 20, 0, CWWinGravity, {center[0]});
    WindowRecord *gone = create(1, 4, parent, 0, 0, 5, 5, 0, CWWinGravity, {unmap[0]});
    WindowRecord *still = create(1, 5, parent, 1, 1, 5, 5);
    // The children are mapped under an unmapped parent and become viewable together when it is
    // mapped. What that sends is cleared before the resize.
    for (WindowRecord *w : {corner, middle, gone, still}) {
        select(w, 1, StructureNotifyMask);
        MapWindow(w, &clientSet[1]);
    }
    MapWindow(parent, &clientSet[1]);
    written.clear();
    // The parent grows by 50 and 21. South-east gravity moves a child by all of that, center
    // gravity by half, and the default north-west by nothing.
    XID size[] = {150, 121};
    ASSERT_EQ(ConfigureWindow(parent, CWWidth | CWHeight, size, &clientSet[1]), Success);
    // The drawable starts inside the border, so 80 + 1 is the position before the move.
    EXPECT_EQ(corner->drawable.x, 81 + 50);
    EXPECT_EQ(corner->drawable.y, 81 + 21);
    EXPECT_EQ(middle->drawable.x, 40 + 25);
    EXPECT_EQ(middle->drawable.y, 40 + 10); // 21 / 2, truncated
    EXPECT_EQ(still->drawable.x, 1);
    std::map<XID, std::pair<int, int>> gravity;
    for (const xEvent &e : eventsOf(&clientSet[1], GravityNotify))
        gravity[e.u.gravity.window & 0xFF] = {e.u.gravity.x, e.u.gravity.y};
    // The event gives the outer corner, hence 130 where the drawable has 131. The window that did
    // not move gets no event, and neither does the one that was unmapped instead.
    EXPECT_EQ(gravity, (std::map<XID, std::pair<int, int>>{{2, {130, 101}}, {3, {65, 50}}}));
    auto unmaps = eventsOf(&clientSet[1], UnmapNotify);
    ASSERT_EQ(unmaps.size(), 1u);
    EXPECT_EQ(unmaps[0].u.unmapNotify.window, gone->drawable.id);
    // Tells the client that the parent's resize caused the unmap and not a request for this
    // window.
    EXPECT_TRUE(unmaps[0].u.unmapNotify.fromConfigure);
    EXPECT_FALSE(gone->mapped);
}

TEST_F(WindowTest, VisibilityFollowsWhatCoversTheWindow)
{
    WindowRecord *a = create(1, 1, root, 10, 10, 20, 20);
    WindowRecord *part = create(1, 2, root, 25, 25, 20, 20);
    WindowRecord *all = create(1, 3, root, 0, 0, 50, 50);
    select(a, 1, VisibilityChangeMask);
    // Returns the states reported since the last call and clears the record, so each step below is
    // compared by itself.
    auto states = [&] {
        std::vector<int> out;
        for (const xEvent &e : eventsOf(&clientSet[1], VisibilityNotify))
            out.push_back(e.u.visibility.state);
        written.clear();
        return out;
    };
    MapWindow(a, &clientSet[1]);
    EXPECT_EQ(states(), (std::vector<int>{VisibilityUnobscured}));
    // The two share only the corner from 25 to 29, 5 by 5 pixels, which is enough for partly
    // obscured.
    MapWindow(part, &clientSet[1]);
    EXPECT_EQ(states(), (std::vector<int>{VisibilityPartiallyObscured}));
    MapWindow(all, &clientSet[1]);
    EXPECT_EQ(states(), (std::vector<int>{VisibilityFullyObscured}));
    UnmapWindow(all, FALSE);
    UnmapWindow(part, FALSE);
    // Two unmaps, two events: under the large window the small one still covers the corner, and
    // then nothing does.
    EXPECT_EQ(states(), (std::vector<int>{VisibilityPartiallyObscured, VisibilityUnobscured}));
    UnmapWindow(a, FALSE);
    // Checked in the window itself, because there is no event for a window that can no longer be
    // seen.
    EXPECT_EQ(a->visibility, static_cast<uint32_t>(VisibilityNotViewable));
}

TEST_F(WindowTest, DeepTreesNeedNoDeepStack)
{
    // Deeper than any recursion over the tree would survive on a small stack.
    constexpr int kDepth = 20000;
    WindowRecord *top = create(1, 1, root, 0, 0, 50, 50);
    WindowRecord *w = top;
    for (XID i = 2; i <= kDepth; i++) {
        // Each window is the child of the one before and is mapped while top is not, so none is
        // viewable yet. Mapping top then has to go through all 20000 levels in one call.
        w = create(1, i, w, 0, 0, 40, 40);
        MapWindow(w, &clientSet[1]);
    }
    select(w, 1, ExposureMask);
    MapWindow(top, &clientSet[1]);
    EXPECT_TRUE(w->viewable);
    // All windows from the second on have the same size and place, so the innermost one hides its
    // ancestors and is exposed as a whole.
    EXPECT_EQ(exposedPixels(&clientSet[1], w->drawable.id), boxPixels(0, 0, 40, 40));
    // Destroys the whole chain through its top window, the second walk that must not recurse once
    // per level.
    FreeResource(top->drawable.id, RT_NONE);
    EXPECT_EQ(root->firstChild, nullptr);
}
