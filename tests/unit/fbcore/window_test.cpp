// The base module's window procedures on the test world's screen: clip
// lists against the machine-independent window layer (the same sequence
// run on a screen that keeps mi's procedures), Expose regions against a
// model of what became visible, painting of backgrounds and borders,
// moves that keep the contents, and resizes by bit and window gravity.
#include <map>

#include "fb_world.h"

#include "dix/window.h"
#include "vantor/mi.h"
#include "vantor/resource.h"

namespace {

using namespace fbtest;

using Boxes = std::vector<BoxRecord>;

// The boxes are copied out, so the list stays usable after the region changes or is freed. Regions
// of the mi kind keep their boxes in bands sorted by y and then x, so two regions that cover the
// same pixels give the same list and can be compared box by box.
Boxes boxesOf(const RegionRecord *r)
{
    Boxes out;
    for (int i = 0; i < RegionBoxCount(r); i++)
        out.push_back(RegionBoxes(r)[i]);
    return out;
}

// Turns boxes into a string so that EXPECT_EQ can both compare and print them. The second corner
// is exclusive: a 30x20 window at (4,4) reads "(4,4,34,24)". An empty list gives "empty" rather
// than a blank in the failure message.
std::string text(const Boxes &b)
{
    std::string s;
    for (const BoxRecord &x : b)
        s += "(" + std::to_string(x.x1) + "," + std::to_string(x.y1) + "," + std::to_string(x.x2) + "," +
             std::to_string(x.y2) + ")";
    return s.empty() ? "empty" : s;
}

// Exposures as the screen hands them to WindowExposures, by window ID,
// screen coordinates.
std::map<XID, RegionRecord> exposures;
// Set by recordOnly to the procedure that recordExposures replaces and then calls, so it has to be
// filled in before the first exposure reaches the hook.
void (*miExposures)(WindowRecord *, RegionRecord *, RegionRecord *) = nullptr;

// A single step can expose the same window several times, so the regions are united per window ID
// until clearExposures. Null and empty regions leave no entry, which lets a test read a missing
// key as "nothing exposed". The region is recorded before the saved procedure gets it, so nothing
// done to it there can alter the record.
void recordExposures(WindowRecord *pWin, RegionRecord *prgn, RegionRecord *other)
{
    if (prgn && miRegionHasBoxes(prgn)) {
        auto it = exposures.find(pWin->drawable.id);
        if (it == exposures.end()) {
            // The struct is copied into the map and the local one is not freed; the map entry is
            // the owner from here on, and clearExposures releases it.
            RegionRecord r;
            miRegionSetUp(&r, nullptr, 1);
            it = exposures.emplace(pWin->drawable.id, r).first;
        }
        miUnion(&it->second, &it->second, prgn);
    }
    miExposures(pWin, prgn, other);
}

// The regions hold box data that erasing the map would not release, so each is freed first.
void clearExposures()
{
    for (auto &e : exposures)
        miRegionFreeData(&e.second);
    exposures.clear();
}

// Leaves the screen's other procedures as they are. It may run once per screen: a second call
// would save recordExposures as its own successor, and the first exposure would then recurse
// without end.
void recordOnly(ScreenRecord *pScreen)
{
    miExposures = pScreen->WindowExposures;
    pScreen->WindowExposures = recordExposures;
}

// The exposure hook goes in last and is not a replacement: WindowExposures still ends in the
// procedure the screen had before.
void installBase(ScreenRecord *pScreen)
{
    pScreen->CreateWindow = pgcCreateWindow;
    pScreen->DestroyWindow = pgcDestroyWindow;
    pScreen->PositionWindow = pgcPositionWindow;
    pScreen->ChangeWindowAttributes = pgcChangeWindowAttributes;
    pScreen->RealizeWindow = pgcMapWindow;
    pScreen->UnrealizeWindow = pgcUnmapWindow;
    pScreen->ValidateTree = pgcValidateTree;
    pScreen->PostValidateTree = pgcPostValidateTree;
    // Background and border share one procedure; its last argument, PW_BACKGROUND or PW_BORDER,
    // tells them apart.
    pScreen->PaintWindowBackground = pgcPaintWindow;
    pScreen->PaintWindowBorder = pgcPaintWindow;
    pScreen->CopyWindow = pgcCopyWindow;
    pScreen->MarkOverlappedWindows = pgcMarkOverlappedWindows;
    pScreen->MoveWindow = pgcMoveWindow;
    pScreen->ResizeWindow = pgcSlideAndSizeWindow;
    pScreen->GetLayerWindow = pgcGetLayerWindow;
    pScreen->MarkUnrealizedWindow = pgcMarkUnrealizedWindow;
    pScreen->MarkWindow = pgcMarkWindow;
    pScreen->HandleExposures = pgcHandleExposures;
    pScreen->ChangeBorderWidth = pgcChangeBorderWidth;
    recordOnly(pScreen);
}

// A test has to call setUp itself, because the choice of procedures is an argument; googletest
// calls TearDown on its own.
class WindowTest : public ::testing::Test {
protected:
    World world;
    std::vector<WindowRecord *> windows;

    // With base true the screen gets the module's procedures, otherwise it keeps mi's; both record
    // exposures. The size and the configure hook must be stored before world.setUp, which builds
    // the screen from them.
    bool setUp(bool base)
    {
        world.width = 64;
        world.height = 48;
        world.fbHeight = 48;
        world.configure = base ? installBase : recordOnly;
        if (!world.setUp(8, 0, 0))
            return false;
        // No colormaps exist here; children copy this one's ID.
        world.root->optional->colormap = 0x55;
        return true;
    }
    void TearDown() override
    {
        clearExposures();
        world.tearDown();
    }

    // The ID carries client 1 in its upper bits and the window's index plus one below, so
    // windows[0] gets number 1. IDs stay unique because the vector is not shortened while a world
    // lives; a failed creation is stored as null to keep index and ID in step. The position is
    // that of the outer border corner relative to the parent's interior. The two values follow the
    // order of their mask bits, background before border, and zero depth and visual mean copy from
    // parent.
    WindowRecord *make(WindowRecord *parent, int x, int y, int w, int h, int bw, uint32_t bg, uint32_t border)
    {
        const XID wid = (1u << CLIENTOFFSET) | XID(windows.size() + 1);
        XID values[2] = { bg, border };
        int error = Success;
        WindowRecord *win = CreateWindow(wid, parent, x, y, unsigned(w), unsigned(h), unsigned(bw), InputOutput,
                                         CWBackPixel | CWBorderPixel, values, 0, &(*world.clients)[1], 0, &error);
        EXPECT_EQ(error, Success);
        if (win) {
            // Registering the window lets FreeResource find it by ID later.
            EXPECT_TRUE(AddResource(wid, RT_WINDOW, win));
        }
        windows.push_back(win);
        return win;
    }
    // The values must come in ascending order of their mask bits: x, y, width, height, border
    // width, stack mode. A negative position such as -6 passes through XID as its two's complement
    // and is read back as a signed 16-bit number.
    void configure(WindowRecord *w, uint32_t mask, std::vector<XID> values)
    {
        EXPECT_EQ(ConfigureWindow(w, mask, values.data(), &(*world.clients)[1]), Success);
    }
    PixmapRecord *fb() { return world.pgc->layerPixmap[0]; }
};

// One step of a window sequence.
enum class Op { Map, Unmap, Move, Resize, Raise, Lower, Border, MapSubs, UnmapSubs };
// Windows are named by index, not pointer, so the same steps can be replayed in a second world.
struct Step {
    Op op;
    int window; // index into the created windows
    // A move reads these as the new position in the parent, a resize as width and height, and a
    // border change reads a as the width; the other operations ignore them. Moving window 3 to
    // (-6,30) puts it below the 30x20 interior its parent has by then, so it stays mapped but
    // shows nothing.
    int a = 0, b = 0;
};

// Five windows, two of them inside the first, and what is done to them.
const Step sequence[] = {
    { Op::Map, 0 }, { Op::Map, 1 }, { Op::Map, 2 }, { Op::Map, 3 }, { Op::Map, 4 },
    { Op::Move, 1, 20, 4 }, { Op::Raise, 0 }, { Op::Lower, 0 }, { Op::Unmap, 3 },
    { Op::Move, 0, 14, 12 }, { Op::Resize, 0, 30, 20 }, { Op::Map, 3 }, { Op::Border, 4, 5 },
    { Op::Move, 3, -6, 30 }, { Op::Resize, 4, 8, 40 }, { Op::UnmapSubs, 0 }, { Op::MapSubs, 0 },
    { Op::Unmap, 0 }, { Op::Map, 0 }, { Op::Move, 0, 40, 30 },
};

// The box lists are plain copies and outlive the world. The regions in winRelClip own their data,
// and copying a Snapshot copies just the structs, so exactly one of the copies may go to release.
struct Snapshot {
    std::vector<Boxes> clip, border;
    std::vector<RegionRecord> winRelClip; // window-relative clip lists
};

class SequenceTest : public WindowTest {
protected:
    // Must start with an empty windows vector, because the indices here are the ones the sequence
    // uses. Each window has its own background and border number (10 and 11, 20 and 21, and so
    // on), so a wrong pixel names the window that painted it. Nothing is mapped yet. Later
    // siblings are stacked higher, so window 1 covers part of window 0 and window 4 covers part of
    // both.
    void build()
    {
        WindowRecord *root = world.root;
        make(root, 4, 4, 30, 24, 2, 10, 11);
        make(root, 24, 10, 20, 20, 1, 20, 21);
        make(windows[0], 2, 2, 10, 8, 1, 30, 31);
        make(windows[0], 8, 6, 12, 12, 0, 40, 41);
        make(root, 0, 30, 50, 10, 3, 50, 51);
    }
    // Goes through the window layer's request entry points rather than the screen procedures, so
    // the calls the layer makes around them are exercised too. Raise and lower name no sibling,
    // which means the top or bottom of the whole stack.
    void apply(const Step &s)
    {
        WindowRecord *w = windows[size_t(s.window)];
        switch (s.op) {
        case Op::Map: MapWindow(w, &(*world.clients)[1]); break;
        case Op::Unmap: UnmapWindow(w, FALSE); break;
        case Op::Move: configure(w, CWX | CWY, { XID(s.a), XID(s.b) }); break;
        case Op::Resize: configure(w, CWWidth | CWHeight, { XID(s.a), XID(s.b) }); break;
        case Op::Raise: configure(w, CWStackMode, { Above }); break;
        case Op::Lower: configure(w, CWStackMode, { Below }); break;
        case Op::Border: configure(w, CWBorderWidth, { XID(s.a) }); break;
        case Op::MapSubs: MapSubwindows(w, &(*world.clients)[1]); break;
        case Op::UnmapSubs: UnmapSubwindows(w); break;
        }
    }
    Snapshot snap()
    {
        Snapshot s;
        for (WindowRecord *w : windows) {
            s.clip.push_back(boxesOf(&w->clipList));
            s.border.push_back(boxesOf(&w->borderClip));
            RegionRecord r;
            miRegionSetUp(&r, nullptr, 1);
            miRegionCopy(&r, &w->clipList);
            // A moved window takes its pixels along, so visibility before and after a step can be
            // compared only relative to the window. Window 0 starts at (4,4) with a border of 2,
            // so its interior origin is (6,6) and an unobscured clip of (6,6,36,30) becomes
            // (0,0,30,24).
            miTranslateRegion(&r, -w->drawable.x, -w->drawable.y);
            s.winRelClip.push_back(r);
        }
        return s;
    }
    // Only the regions are freed; the clip and border lists of the snapshot can still be read
    // afterwards.
    static void release(Snapshot &s)
    {
        for (RegionRecord &r : s.winRelClip)
            miRegionFreeData(&r);
    }
    // Every visible pixel holds the colour of the window that shows there:
    // its background inside, its border around.
    void checkPixels(size_t step)
    {
        for (WindowRecord *w : windows) {
            // A window that is not viewable, itself unmapped or below an unmapped parent, owns no
            // pixels on the screen.
            if (!w->viewable)
                continue;
            RegionRecord border;
            miRegionSetUp(&border, nullptr, 1);
            // The border clip covers the visible part of the window with its border, and winSize
            // is the interior, so the visible border ring is left. For window 0 alone on the
            // screen that is (4,4,38,32) less (6,6,36,30).
            miSubtract(&border, &w->borderClip, &w->winSize);
            for (auto [region, colour] : { std::pair{ &w->clipList, w->background.pixel },
                                           std::pair{ &border, w->border.pixel } })
                for (const BoxRecord &b : boxesOf(region))
                    for (int y = b.y1; y < b.y2; y++)
                        for (int x = b.x1; x < b.x2; x++)
                            if (pixel(fb(), x, y) != colour) {
                                // Stops at the first wrong pixel, since a misplaced area would
                                // otherwise report each of its pixels. The temporary region has to
                                // be freed on this path as well.
                                ADD_FAILURE() << "step " << step << " window " << w->drawable.id << " pixel " << x
                                              << "," << y << " = " << pixel(fb(), x, y) << ", wanted " << colour;
                                miRegionFreeData(&border);
                                return;
                            }
            miRegionFreeData(&border);
        }
    }

    // The same sequence on a screen with mi's procedures.
    std::vector<Snapshot> runOracle()
    {
        // Entry i holds the state after step i of the sequence, which is how the tests index it.
        std::vector<Snapshot> oracle;
        EXPECT_TRUE(setUp(false));
        build();
        for (const Step &s : sequence) {
            apply(s);
            oracle.push_back(snap());
        }
        // The regions are dropped here, but the returned box lists remain, and those are what the
        // callers compare.
        for (Snapshot &s : oracle)
            release(s);
        clearExposures();
        // The next build must number its windows from the start again, and these pointers die with
        // the world.
        windows.clear();
        world.tearDown();
        return oracle;
    }
};

TEST_F(SequenceTest, ClipListsEqualTheWindowLayerAndExposuresWhatBecameVisible)
{
    // The reference run comes first and tears its world down, since both runs use the same fixture
    // members and window IDs.
    std::vector<Snapshot> oracle = runOracle();
    ASSERT_TRUE(setUp(true));
    int exposed = 0;
    build();
    Snapshot before = snap();
    for (size_t i = 0; i < std::size(sequence); i++) {
        // Cleared before each step, so the map holds what this one step exposed.
        clearExposures();
        apply(sequence[i]);
        Snapshot after = snap();
        for (size_t w = 0; w < windows.size(); w++) {
            EXPECT_EQ(text(after.clip[w]), text(oracle[i].clip[w])) << "step " << i << " window " << w;
            EXPECT_EQ(text(after.border[w]), text(oracle[i].border[w])) << "step " << i << " window " << w;
            // What is visible now and was not (window-relative) is exposed;
            // a resized window with forget gravity is exposed whole.
            RegionRecord model;
            miRegionSetUp(&model, nullptr, 1);
            WindowRecord *win = windows[w];
            // The windows keep the default bit gravity, which forgets the contents, so a resize
            // exposes the whole new clip. The children of a resized window are not covered by this
            // and follow the ordinary rule.
            const bool resizedHere = sequence[i].op == Op::Resize && size_t(sequence[i].window) == w;
            miSubtract(&model, &after.winRelClip[w], resizedHere ? &model : &before.winRelClip[w]);
            if (resizedHere)
                miRegionCopy(&model, &after.winRelClip[w]);
            // Recorded exposures are in screen coordinates, so the model is moved to the window's
            // present origin. At step 5 window 1 goes from (24,10) to (20,4). Window 4 had hidden
            // its bottom row, leaving (0,0,20,19) visible; now (0,0,20,20) is visible. The
            // difference (0,19,20,20) lands at the new origin (21,5) as (21,24,41,25).
            miTranslateRegion(&model, win->drawable.x, win->drawable.y);
            auto it = exposures.find(win->drawable.id);
            Boxes got = it == exposures.end() ? Boxes{} : boxesOf(&it->second);
            exposed += int(got.size());
            EXPECT_EQ(text(got), text(boxesOf(&model))) << "step " << i << " window " << w;
            miRegionFreeData(&model);
        }
        // Checked at each step, because a later repaint could cover up an earlier mistake.
        checkPixels(i);
        release(before);
        // The assignment copies region structs, not their data. The old regions are freed just
        // before, and after is not released, so each region is freed once.
        before = after;
    }
    release(before);
    // Guards against a run in which model and record agree merely because hardly anything was
    // exposed.
    EXPECT_GT(exposed, 20) << "the sequence exposes something";
}

// An overlay screen whose windows all lie in the main layer: the pair
// clips equal the single-layer ones, and so do the clip lists.
// The colour layer's colormap group record as the window tree reads it
// (modules/fbcore/pgc_screen.h cannot be included next to the host's
// headers).
struct GroupLayout {
    // Read through a cast pointer, so the order and size of the fields must match the record the
    // module uses; changing one side alone makes the module read wrong values.
    void *ringHead;
    int32_t layer;
    int32_t hwEntries;
    int32_t colorModel;
    int32_t numVids;
    uint32_t *vids;
};
// The screen record keeps pointers to this group and its visual list, so both need static storage
// rather than a place on installOverlay's stack.
GroupLayout mainGroup;
uint32_t mainVids[1];

// Runs as the configure hook, on top of the base procedures. The single group puts the root visual
// in layer 0, so windows that inherit that visual count as main-layer windows. Both root clip
// pairs start as the full screen.
void installOverlay(ScreenRecord *pScreen)
{
    installBase(pScreen);
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    mainVids[0] = pScreen->rootVisual;
    mainGroup = {};
    mainGroup.layer = 0;
    mainGroup.numVids = 1;
    mainGroup.vids = mainVids;
    s->overlay = 1;
    s->numCmapGroups = 1;
    s->cmapGroups = reinterpret_cast<CmapGroupRec *>(&mainGroup);
    BoxRecord all = { 0, 0, pScreen->width, pScreen->height };
    miRegionSetUp(&s->rootClipPair[0], &all, 1);
    miRegionSetUp(&s->rootClipPair[1], &all, 1);
}

TEST_F(SequenceTest, OverlayScreenWithMainLayerWindowsOnly)
{
    std::vector<Snapshot> oracle = runOracle();
    // Repeats the fixture's setUp by hand, because that one can choose only between the base and
    // the mi procedures.
    world.width = 64;
    world.height = 48;
    world.fbHeight = 48;
    world.configure = installOverlay;
    ASSERT_TRUE(world.setUp(8, 0, 0));
    world.root->optional->colormap = 0x55;
    build();
    for (size_t i = 0; i < std::size(sequence); i++) {
        apply(sequence[i]);
        for (size_t w = 0; w < windows.size(); w++) {
            WindowRecord *win = windows[w];
            PgcWindowRec *p = pgcWindowPriv(win);
            // If the visual were not found in the layer 0 group, the comparisons below would test
            // the wrong case, so the test ends here.
            ASSERT_EQ(p->mainLayer, 1);
            EXPECT_EQ(text(boxesOf(&win->clipList)), text(oracle[i].clip[w])) << "step " << i << " window " << w;
            // The clip list is compared for unmapped windows too, but the layer pairs just for
            // viewable ones.
            if (!win->viewable)
                continue;
            EXPECT_EQ(text(boxesOf(&p->clipPair[0])), text(oracle[i].clip[w])) << "step " << i << " window " << w;
            EXPECT_EQ(text(boxesOf(&p->clipPair[1])), text(oracle[i].clip[w])) << "step " << i << " window " << w;
            EXPECT_EQ(text(boxesOf(&p->borderClipPair[1])), text(oracle[i].border[w]))
                << "step " << i << " window " << w;
        }
    }
    // The screen record goes with the world; its pair regions go now.
    for (RegionRecord &r : world.pgc->rootClipPair) {
        miRegionFreeData(&r);
        // Set up as empty again, so that teardown finds valid regions and does not free the old
        // data twice.
        miRegionSetUp(&r, nullptr, 1);
    }
}

TEST_F(WindowTest, MoveKeepsContentsWithoutExposures)
{
    ASSERT_TRUE(setUp(true));
    WindowRecord *w = make(world.root, 4, 4, 16, 12, 1, 7, 9);
    MapWindow(w, &(*world.clients)[1]);
    // A pattern no background repaint would make.
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++)
            setPixel(fb(), w->drawable.x + x, w->drawable.y + y, uint32_t(100 + x + 3 * y));
    // Drops the exposure from mapping, which would otherwise look as if the move had caused it.
    clearExposures();
    // The first two moves overlap the old place, one towards the lower right and one towards the
    // upper left, so a copy in the wrong direction would overwrite its own source. The last two do
    // not overlap. The 18x14 outer size fits on the 64x48 screen at each place, so nothing is cut
    // off that would have to be exposed again.
    for (auto [x, y] : { std::pair{ 10, 6 }, std::pair{ 2, 2 }, std::pair{ 30, 3 }, std::pair{ 20, 25 } }) {
        configure(w, CWX | CWY, { XID(x), XID(y) });
        EXPECT_TRUE(exposures.find(w->drawable.id) == exposures.end()) << x << "," << y;
        for (int yy = 0; yy < 12; yy++)
            for (int xx = 0; xx < 16; xx++)
                ASSERT_EQ(pixel(fb(), w->drawable.x + xx, w->drawable.y + yy), uint32_t(100 + xx + 3 * yy))
                    << x << "," << y << " at " << xx << "," << yy;
        // The border is drawn at the new place.
        EXPECT_EQ(pixel(fb(), w->drawable.x - 1, w->drawable.y - 1), 9u);
    }
}

TEST_F(WindowTest, BackgroundsAndBorders)
{
    ASSERT_TRUE(setUp(true));
    WindowRecord *parent = make(world.root, 2, 2, 40, 30, 0, 5, 0);
    MapWindow(parent, &(*world.clients)[1]);
    WindowRecord *child = make(parent, 4, 4, 12, 10, 2, 6, 8);
    MapWindow(child, &(*world.clients)[1]);
    // The child lies at 4 in a parent at 2 and has a border of 2, so its interior starts at (8,8)
    // and this box is (8,8,20,18).
    BoxRecord inner = { child->drawable.x, child->drawable.y, int16_t(child->drawable.x + 12),
                        int16_t(child->drawable.y + 10) };
    RegionRecord region;
    miRegionSetUp(&region, &inner, 1);
    EXPECT_EQ(pixel(fb(), inner.x1, inner.y1), 6u);
    EXPECT_EQ(pixel(fb(), inner.x1 - 1, inner.y1 - 2), 8u);

    // None leaves the pixels alone.
    child->backgroundState = BackgroundStateNone;
    // The value 77 is no colour used by either window, so it survives only if nothing was painted.
    setPixel(fb(), inner.x1, inner.y1, 77);
    pgcPaintWindow(child, &region, PW_BACKGROUND);
    EXPECT_EQ(pixel(fb(), inner.x1, inner.y1), 77u);
    // ParentRelative takes the parent's pixel.
    child->backgroundState = BackgroundStateParentRelative;
    pgcPaintWindow(child, &region, PW_BACKGROUND);
    EXPECT_EQ(pixel(fb(), inner.x1, inner.y1), 5u);
    EXPECT_EQ(pixel(fb(), inner.x2 - 1, inner.y2 - 1), 5u);

    // A pixmap background: a 2x2 tile from the window's origin, and under
    // ParentRelative from the parent's.
    PixmapRecord *tile = world.pixmap(2, 2, 8);
    ASSERT_NE(tile, nullptr);
    // Tile pixel (x,y) holds 1 + x + 2y, which gives the four pixels different values and lets the
    // loops below compute the expected one.
    setPixel(tile, 0, 0, 1);
    setPixel(tile, 1, 0, 2);
    setPixel(tile, 0, 1, 3);
    setPixel(tile, 1, 1, 4);
    parent->backgroundState = BackgroundStatePixmap;
    parent->background.pixmap = tile;
    pgcPaintWindow(child, &region, PW_BACKGROUND);
    // The child is still ParentRelative, so the tile is counted from the parent's origin (2,2).
    // Pixel (9,8) is at offset (7,6), tile position (1,0), and must be 2.
    for (int y = inner.y1; y < inner.y2; y++)
        for (int x = inner.x1; x < inner.x2; x++)
            ASSERT_EQ(pixel(fb(), x, y), uint32_t(1 + ((x - parent->drawable.x) & 1) + 2 * ((y - parent->drawable.y) & 1)))
                << x << "," << y;
    child->backgroundState = BackgroundStatePixmap;
    child->background.pixmap = tile;
    pgcPaintWindow(child, &region, PW_BACKGROUND);
    for (int y = inner.y1; y < inner.y2; y++)
        for (int x = inner.x1; x < inner.x2; x++)
            ASSERT_EQ(pixel(fb(), x, y), uint32_t(1 + ((x - inner.x1) & 1) + 2 * ((y - inner.y1) & 1)))
                << x << "," << y;
    // Both windows go back to pixel backgrounds, because a window left in the pixmap state would
    // have the tile destroyed with it, although the test holds the only reference.
    child->backgroundState = BackgroundStatePixel;
    parent->backgroundState = BackgroundStatePixel;
    parent->background.pixmap = nullptr;
    child->background.pixel = 6;

    // A pixmap border is tiled around the window.
    RegionRecord border;
    miRegionSetUp(&border, nullptr, 1);
    miSubtract(&border, &child->borderClip, &child->winSize);
    child->borderIsPixel = FALSE;
    child->border.pixmap = tile;
    // Tiling left another value in this corner; 6 is put back so the check below can tell whether
    // painting the border ran into the interior.
    setPixel(fb(), inner.x1, inner.y1, 6);
    pgcPaintWindow(child, &border, PW_BORDER);
    const int bx = inner.x1 - 2, by = inner.y1 - 2;
    EXPECT_NE(pixel(fb(), bx, by), 8u);
    EXPECT_GE(pixel(fb(), bx, by), 1u);
    EXPECT_LE(pixel(fb(), bx, by), 4u);
    EXPECT_EQ(pixel(fb(), inner.x1, inner.y1), 6u) << "the interior is not the border's";
    // Undone for the same reason as the backgrounds: a window with a pixmap border releases that
    // pixmap when it is destroyed.
    child->borderIsPixel = TRUE;
    child->border.pixel = 8;

    // Nothing is painted while the display is not owned.
    world.ddx.state = 0;
    setPixel(fb(), inner.x1, inner.y1, 77);
    pgcPaintWindow(child, &region, PW_BACKGROUND);
    EXPECT_EQ(pixel(fb(), inner.x1, inner.y1), 77u);
    // The display state is restored before cleanup, so teardown runs with the display owned, as
    // setup did.
    world.ddx.state = DDX_STATE_GRAPHICS;
    world.screen->DestroyPixmap(tile);
    miRegionFreeData(&region);
    miRegionFreeData(&border);
}

// Bit gravity: where the old contents land after a resize from 16x12 to
// 24x8 (dw 8, dh -4) and what is exposed.
TEST_F(WindowTest, ResizeByEveryBitGravity)
{
    ASSERT_TRUE(setUp(true));
    for (int g = ForgetGravity; g <= StaticGravity; g++) {
        SCOPED_TRACE("bit gravity " + std::to_string(g));
        // Each round makes a new window with a new ID, so the exposure record of one gravity
        // cannot be mistaken for another's.
        WindowRecord *w = make(world.root, 10, 10, 16, 12, 0, 7, 0);
        XID values[1] = { XID(g) };
        ASSERT_EQ(ChangeWindowAttributes(w, CWBitGravity, values, &(*world.clients)[1]), Success);
        MapWindow(w, &(*world.clients)[1]);
        // The values run from 100 to 214 (100 + 15 + 9 * 11), so none wraps at 8 bits and none
        // equals the background 7.
        auto pattern = [](int x, int y) { return uint32_t(100 + x + 9 * y) & 0xff; };
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 16; x++)
                setPixel(fb(), 10 + x, 10 + y, pattern(x, y));
        clearExposures();
        configure(w, CWWidth | CWHeight, { 24, 8 });
        int nx = 0, ny = 0;
        // Asks the window layer where the old origin lands. SouthEastGravity moves it by the full
        // size change, from (10,10) to (18,6), so ox is 8 and oy is -4; CenterGravity moves it by
        // half of that.
        GravityTranslate(10, 10, 10, 10, 8, -4, unsigned(g), &nx, &ny);
        // Old pixel (x, y) is now at window-relative (x + ox, y + oy).
        const int ox = nx - 10, oy = ny - 10;
        RegionRecord model;
        miRegionSetUp(&model, nullptr, 1);
        BoxRecord whole = { 10, 10, 34, 18 };
        miRegionSetToBox(&model, &whole);
        if (g != ForgetGravity) {
            // This is the old 16x12 area at its new place, and what it does not cover must be
            // exposed. For SouthEastGravity it is (18,6,34,18), which leaves (10,10,18,18) of the
            // new window.
            BoxRecord kept = { int16_t(10 + ox), int16_t(10 + oy), int16_t(26 + ox), int16_t(22 + oy) };
            RegionRecord k;
            miRegionSetUp(&k, &kept, 1);
            miSubtract(&model, &model, &k);
            miRegionFreeData(&k);
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 24; x++) {
                    // Goes back from a new pixel to its old one. With SouthEastGravity the new
                    // pixel (8,0) came from (0,4); pixels whose source lies outside the old window
                    // belong to the exposed part.
                    const int sx = x - ox, sy = y - oy;
                    if (sx >= 0 && sx < 16 && sy >= 0 && sy < 12) {
                        ASSERT_EQ(pixel(fb(), 10 + x, 10 + y), pattern(sx, sy)) << x << "," << y;
                    }
                }
        }
        auto it = exposures.find(w->drawable.id);
        EXPECT_EQ(text(it == exposures.end() ? Boxes{} : boxesOf(&it->second)), text(boxesOf(&model)));
        for (const BoxRecord &b : boxesOf(&model))
            EXPECT_EQ(pixel(fb(), b.x1, b.y1), 7u) << "exposed parts get the background";
        miRegionFreeData(&model);
        UnmapWindow(w, FALSE);
        // Destroys the window so the next round starts on a free screen. Its stale pointer stays
        // in the vector, where it still counts towards the next ID and must not be used.
        FreeResource(w->drawable.id, RT_NONE);
    }
}

// Window gravity: children follow the resize with their contents; an
// unmap-gravity child goes away.
TEST_F(WindowTest, ResizeMovesChildrenByWindowGravity)
{
    ASSERT_TRUE(setUp(true));
    WindowRecord *parent = make(world.root, 2, 2, 40, 30, 0, 5, 0);
    struct Child {
        int gravity;
        int x, y;
    };
    // Positions are relative to the parent's old 40x30 interior. The children do not overlap, so
    // each can hold a pattern of its own.
    const Child table[] = { { NorthWestGravity, 1, 1 }, { SouthEastGravity, 30, 20 }, { CenterGravity, 16, 12 },
                            { StaticGravity, 5, 20 }, { UnmapGravity, 30, 1 } };
    std::vector<WindowRecord *> kids;
    for (const Child &c : table) {
        WindowRecord *k = make(parent, c.x, c.y, 6, 5, 0, 60, 0);
        XID values[1] = { XID(c.gravity) };
        ASSERT_EQ(ChangeWindowAttributes(k, CWWinGravity, values, &(*world.clients)[1]), Success);
        kids.push_back(k);
    }
    MapWindow(parent, &(*world.clients)[1]);
    MapSubwindows(parent, &(*world.clients)[1]);
    // Child i holds values from 10i to 10i + 9, at most 49, so none equals the children's
    // background of 60 and a repaint would show.
    for (size_t i = 0; i < kids.size(); i++)
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 6; x++)
                setPixel(fb(), kids[i]->drawable.x + x, kids[i]->drawable.y + y, uint32_t(10 * i + x + y));
    clearExposures();
    // Moves and resizes in one request: the parent shifts by (2,4) and grows by 10 and 6, the
    // differences used below.
    configure(parent, CWX | CWY | CWWidth | CWHeight, { 4, 6, 50, 36 });
    for (size_t i = 0; i < kids.size(); i++) {
        SCOPED_TRACE("child " + std::to_string(i));
        WindowRecord *k = kids[i];
        int nx = 0, ny = 0;
        GravityTranslate(table[i].x, table[i].y, table[i].x, table[i].y, 10, 6, unsigned(table[i].gravity), &nx, &ny);
        if (table[i].gravity == UnmapGravity) {
            EXPECT_FALSE(k->mapped);
            continue;
        }
        // Static gravity cancels the parent's move. The child stays at (7,22) on the screen, so
        // its position in the parent changes from (5,20) to (3,16).
        if (table[i].gravity == StaticGravity) {
            // Stays on the screen where it was.
            EXPECT_EQ(k->drawable.x, 2 + table[i].x);
            EXPECT_EQ(k->drawable.y, 2 + table[i].y);
        } else {
            // The south-east child moves by the full growth, from (30,20) to (40,26) in the
            // parent, which is (44,32) on the screen.
            EXPECT_EQ(k->drawable.x, parent->drawable.x + nx);
            EXPECT_EQ(k->drawable.y, parent->drawable.y + ny);
        }
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 6; x++)
                ASSERT_EQ(pixel(fb(), k->drawable.x + x, k->drawable.y + y), uint32_t(10 * i + x + y));
        EXPECT_TRUE(exposures.find(k->drawable.id) == exposures.end());
    }
}

TEST_F(WindowTest, PrintersWriteTheTree)
{
    ASSERT_TRUE(setUp(true));
    WindowRecord *w = make(world.root, 1, 2, 5, 6, 0, 7, 0);
    MapWindow(w, &(*world.clients)[1]);
    // Drops whatever setup logged, so the text found below comes from the printer.
    clearLog();
    PrintTreeStat();
    const std::string log = logText();
    EXPECT_NE(log.find("WINDOW 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("d=8, mapped, viewable\n"), std::string::npos) << log;
    EXPECT_NE(log.find("extents: 1 2 6 8\n"), std::string::npos) << log;
    clearLog();
    EXPECT_EQ(pgcPrintRegion(&w->clipList), 1);
    // A region of one box keeps it in the extents and has no separate box array, hence a count of
    // 1 with size 0.
    EXPECT_NE(logText().find("num: 1 size: 0\nextents: 1 2 6 8\n1 2 6 8 \n\n"), std::string::npos) << logText();
}

} // namespace

namespace {

// An overlay window over a main-layer window takes the visible part of
// its clips but not the main planes; unmapping it gives the visible part
// back. (The overlay window is made by turning a window's main-layer mark
// off before it is mapped: the world has one visual.)
TEST_F(SequenceTest, OverlayWindowLeavesTheMainPlanes)
{
    world.width = 64;
    world.height = 48;
    world.fbHeight = 48;
    world.configure = installOverlay;
    ASSERT_TRUE(world.setUp(8, 0, 0));
    world.root->optional->colormap = 0x55;
    WindowRecord *a = make(world.root, 4, 4, 30, 20, 0, 10, 0);
    MapWindow(a, &(*world.clients)[1]);
    PgcWindowRec *pa = pgcWindowPriv(a);
    const std::string full = text(boxesOf(&pa->clipPair[1]));
    EXPECT_EQ(full, "(4,4,34,24)");
    EXPECT_EQ(text(boxesOf(&pa->clipPair[0])), full);

    WindowRecord *b = make(world.root, 10, 8, 10, 8, 0, 20, 0);
    // The mark must change before the window is mapped, because mapping computes the clips from
    // it.
    pgcWindowPriv(b)->mainLayer = 0;
    clearExposures();
    MapWindow(b, &(*world.clients)[1]);
    EXPECT_EQ(pgcWindowPriv(world.root)->crossLayerCount, 1);
    EXPECT_EQ(text(boxesOf(&pa->clipPair[1])), full) << "the main planes stay the main window's";
    EXPECT_EQ(text(boxesOf(&a->clipList)), full);
    // Pair 0 is what shows on the screen: the main window less (10,8,20,16). That gives a full
    // band above, two pieces beside the hole and a full band below.
    EXPECT_EQ(text(boxesOf(&pa->clipPair[0])), "(4,4,34,8)(4,8,10,16)(20,8,34,16)(4,16,34,24)");
    EXPECT_EQ(text(boxesOf(&b->clipList)), "(10,8,20,16)");
    // The main planes under the overlay window kept their pixels, so the main window has nothing
    // to redraw.
    EXPECT_TRUE(exposures.find(a->drawable.id) == exposures.end());

    UnmapWindow(b, FALSE);
    EXPECT_EQ(pgcWindowPriv(world.root)->crossLayerCount, 0);
    EXPECT_EQ(text(boxesOf(&pa->clipPair[0])), full);
    EXPECT_EQ(text(boxesOf(&pa->clipPair[1])), full);
    EXPECT_TRUE(exposures.find(a->drawable.id) == exposures.end()) << "nothing of the main planes was lost";
    for (RegionRecord &r : world.pgc->rootClipPair) {
        miRegionFreeData(&r);
        miRegionSetUp(&r, nullptr, 1);
    }
}

} // namespace
