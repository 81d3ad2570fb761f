/*
 * Checks how a screen request is matched to what a board and monitor offer. The two choosers take
 * a request and an array and return an index, so their cases are plain tables without files. The
 * Resolve tests go through XcfgResolveScreen, which works on a screen record carrying its board
 * and monitor descriptions and rewrites that record in place. Each of them builds a screen with
 * one helper, resolves it, then compares the changed fields, the kept resolutions and the returned
 * lists. Strings and lists that the library hands out are released with free, screens with
 * XcfgFreeScreen.
 */
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config_home.h"

namespace {

using ::testing::ElementsAre;

// ---- Pixel format choice ----

XcfgScreenRec askFor(int32_t base, int32_t overlay = -1, bool overlays = false, bool packed = false,
                     uint32_t sec = 0)
{
    XcfgScreenRec s{};
    // -1 means "not asked" here. Leaving the zeros of the initialiser would be a real request,
    // since 0 is a class (StaticGray), a layer and the setting "no gamma".
    s.visualClass = s.depth = s.layer = s.gammaCorrection = -1;
    s.baseDepth = base;
    s.overlayDepth = overlay;
    s.overlays = overlays;
    s.packed24 = packed;
    s.secCRTC = sec;
    return s;
}

// The five values are depth, overlay depth, overlay flag, packed flag and secondary CRTC. A plain
// entry leaves both flags at 0, so it can satisfy an overlay or packed request only as a fallback.
constexpr XcfgDepthRec kPlain(int32_t depth, int32_t sec = 0)
{
    return XcfgDepthRec{depth, 0, 0, 0, sec};
}
constexpr XcfgDepthRec kPacked{24, 0, 0, 1, 0};
constexpr XcfgDepthRec kOverlay(int32_t depth, int32_t overlayDepth)
{
    return XcfgDepthRec{depth, overlayDepth, 1, 0, 0};
}

// One row of the table: a request, the formats on offer and the index that must win. The order of
// the offered entries is part of the case, because several rules take the first or last match.
struct VisualCase {
    const char *what;
    XcfgScreenRec screen;
    std::vector<XcfgDepthRec> offered;
    int32_t expected;
};

class ChooseVisual : public ::testing::TestWithParam<VisualCase> {};

TEST_P(ChooseVisual, PicksTheBestFit)
{
    const VisualCase &c = GetParam();
    // An empty list passes a count of 0, and data() may then be null. The expected result for it
    // is still 0, so callers can't read index 0 as proof that an entry exists.
    EXPECT_EQ(XcfgChooseVisual(&c.screen, static_cast<int32_t>(c.offered.size()), c.offered.data()), c.expected)
        << c.what;
}

// With no exact depth, the first larger one wins: 16 on 8/24 gives index 1. With nothing larger,
// the last smaller one wins: 32 on 8/16/24 gives index 2. Overlay depths follow the same rule, so
// 6 among 4 and 8 takes 8, and so does 12. If no overlay entry exists, the overlay depth serves as
// the base depth: 16 finds the plain 16 at index 1. A request for depth 4 among two overlay
// entries over 24 bits picks the one whose overlay depth is 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseVisual,
    ::testing::Values(
        VisualCase{"exact depth", askFor(8), {kPlain(8), kPlain(24)}, 0},
        VisualCase{"16 on 8/24 takes the first above", askFor(16), {kPlain(8), kPlain(24)}, 1},
        VisualCase{"32 on 8/24 takes the last below", askFor(32), {kPlain(8), kPlain(16), kPlain(24)}, 2},
        VisualCase{"nothing asked", askFor(-1), {kPlain(24), kPlain(8)}, 0},
        VisualCase{"secondary CRTC preferred", askFor(8, -1, false, false, 2), {kPlain(8), kPlain(8, 2)}, 1},
        VisualCase{"packed asked", askFor(-1, -1, false, true), {kPlain(8), kPlain(24), kPacked}, 2},
        VisualCase{"packed missing takes depth 24", askFor(-1, -1, false, true), {kPlain(8), kPlain(24)}, 1},
        VisualCase{"overlay by overlay depth", askFor(-1, 8, true), {kPlain(8), kOverlay(24, 4), kOverlay(24, 8)}, 2},
        VisualCase{"overlay depth above", askFor(-1, 6, true), {kOverlay(24, 4), kOverlay(24, 8)}, 1},
        VisualCase{"overlay depth below", askFor(-1, 12, true), {kOverlay(24, 4), kOverlay(24, 8)}, 1},
        VisualCase{"overlays missing use the overlay depth as base", askFor(-1, 16, true), {kPlain(8), kPlain(16)}, 1},
        VisualCase{"depth among overlay entries", askFor(4), {kOverlay(24, 8), kOverlay(24, 4)}, 1},
        VisualCase{"empty list", askFor(8), {}, 0}));

// ---- Visual class choice ----

struct ClassCase {
    const char *what;
    // -1 leaves the field open, so a row can ask for a class alone or for any mix of class, depth,
    // layer and gamma.
    int32_t cls, depth, layer, gamma;
    std::vector<XcfgVisualClassRec> offered;
    int32_t expected;
};

class ChooseClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ChooseClass, PicksTheAskedClassOrTheDefault)
{
    const ClassCase &c = GetParam();
    // Starting from a request with everything open means that just the four fields of the case can
    // steer the choice.
    XcfgScreenRec s = askFor(-1);
    s.visualClass = c.cls;
    s.depth = c.depth;
    s.layer = c.layer;
    s.gammaCorrection = c.gamma;
    EXPECT_EQ(XcfgChooseVisualClass(&s, static_cast<int32_t>(c.offered.size()), c.offered.data()), c.expected)
        << c.what;
}

// The fields are class, depth, layer and gamma. Classes 4 and 0 appear twice and differ only in
// gamma, at indexes 1 and 6 and at 2 and 7, so the result shows whether gamma was looked at. Class
// 5 comes without gamma only. Reordering the entries shifts the expected indexes below.
const std::vector<XcfgVisualClassRec> kIndexed8 = {
    {3, 8, -1, 0}, {4, 8, -1, 0}, {0, 8, -1, 0}, {1, 8, -1, 0}, {5, 8, -1, 0}, {2, 8, -1, 0}, {4, 8, -1, 1}, {0, 8, -1, 1},
};
// The default class, 2, stands last so that picking it can't be mistaken for taking the first
// entry. kMono does the same with class 0 in second place.
const std::vector<XcfgVisualClassRec> kIndexed4 = {{3, 4, -1, 0}, {4, 4, -1, 0}, {2, 4, -1, 0}};
const std::vector<XcfgVisualClassRec> kMono = {{1, 1, -1, 0}, {0, 1, -1, 0}};
// Two entries in layer 1 come before two in layer 0. Class 0 is in neither layer, which the
// fallback cases rely on.
const std::vector<XcfgVisualClassRec> kOverlays = {{3, 8, 1, 0}, {1, 8, 1, 0}, {4, 24, 0, 0}, {5, 24, 0, 0}};

// The class outweighs the other wishes: class 5 with gamma still gives index 4, which has no
// gamma, and class 2 at depth 16 gives index 5, which is 8 bits deep. If the class is missing, a
// requested layer still counts: class 0 in layer 0 takes the first entry of that layer, index 2,
// while without a layer it falls back to index 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseClass,
    ::testing::Values(ClassCase{"nothing asked: the first", -1, -1, -1, -1, kIndexed8, 0},
                      ClassCase{"16 colours default to StaticColor", -1, -1, -1, -1, kIndexed4, 2},
                      ClassCase{"1 bit defaults to StaticGray", -1, -1, -1, -1, kMono, 1},
                      ClassCase{"TrueColor with gamma", 4, 8, -1, 1, kIndexed8, 6},
                      ClassCase{"TrueColor without gamma", 4, -1, -1, 0, kIndexed8, 1},
                      ClassCase{"gamma not offered for the class", 5, 8, -1, 1, kIndexed8, 4},
                      ClassCase{"depth not offered", 2, 16, -1, -1, kIndexed8, 5},
                      ClassCase{"class of the base layer", 5, -1, 0, -1, kOverlays, 3},
                      ClassCase{"layer without the class", 0, -1, 0, -1, kOverlays, 2},
                      ClassCase{"class nowhere, no layer", 0, -1, -1, -1, kOverlays, 0}));

// ---- Menu texts ----

TEST(MenuText, Depths)
{
    // The text starts with the number of colours, two to the power of the depth: 15 bits give
    // 32768, shown as 32K. The flags follow, separated by commas. A depth without a text, such as
    // 12, gives an empty string and not null.
    struct {
        XcfgDepthRec d;
        const char *text;
    } cases[] = {
        {{4, 0, 0, 0, 0}, "16"},           {{8, 0, 0, 0, 0}, "256"},
        {{15, 0, 0, 0, 1}, "32K, Zoom View"}, {{16, 8, 1, 0, 0}, "64K, Overlays"},
        {{24, 0, 0, 1, 2}, "16M, Packed, Dual View"}, {{12, 0, 0, 0, 0}, ""},
    };
    for (const auto &c : cases) {
        char *t = XcfgCvtDepthToString(&c.d);
        EXPECT_STREQ(t, c.text);
        // The caller owns the returned string, the empty one included.
        free(t);
    }
}

// Layer 1 adds "Overlay" and gamma 1 adds "Gamma", both within one pair of parentheses, while
// layers 0 and -1 add nothing. Class -1 gives a bare "Default" even though that row has layer 1
// and gamma 1.
TEST(MenuText, Visuals)
{
    struct {
        XcfgVisualClassRec v;
        const char *text;
    } cases[] = {
        {{-1, 8, 1, 1}, "Default"},        {{0, 8, -1, 0}, "StaticGray"},
        {{3, 8, 1, 0}, "PseudoColor(Overlay)"}, {{1, 8, 1, 1}, "GrayScale(Overlay,Gamma)"},
        {{4, 24, 0, 1}, "TrueColor(Gamma)"}, {{5, 24, -1, 0}, "DirectColor"},
    };
    for (const auto &c : cases) {
        char *t = XcfgCvtVisualToString(&c.v);
        EXPECT_STREQ(t, c.text);
        free(t);
    }
}

// ---- Resolving screens against the fixture descriptions ----

struct ScreenDeleter {
    // The record comes from calloc and holds further allocations, so it needs the library's
    // release function instead of delete. Through the smart pointer it's also released when an
    // ASSERT leaves the test early.
    void operator()(XcfgScreenRec *s) const { XcfgFreeScreen(s); }
};
using Screen = std::unique_ptr<XcfgScreenRec, ScreenDeleter>;

// Holds the steps the resolving tests share: building a screen with its descriptions attached,
// resolving it without asking for lists, and turning the kept resolutions into comparable text.
class Resolve : public ConfigHome {
protected:
    // A screen asking for the resolutions on board and monitor of the tree.
    Screen screen(const char *board, const char *monitor, std::vector<XcfgResolutionRec> res, int32_t depth = 8)
    {
        // calloc leaves the fields that aren't set below at zero or null. The desktop size
        // therefore starts as 0, and tests that need one set it afterwards.
        auto *s = static_cast<XcfgScreenRec *>(calloc(1, sizeof(XcfgScreenRec)));
        s->boardName = strdup(board);
        s->monitorName = strdup(monitor);
        s->visualClass = s->layer = s->gammaCorrection = s->overlayDepth = -1;
        // The same number is asked for as the depth of the pixel format and as the depth of the
        // visual class.
        s->depth = s->baseDepth = depth;
        s->board = XcfgReadXQA(board);
        s->monitor = XcfgReadVDIF(monitor);
        s->numResolutions = static_cast<int32_t>(res.size());
        // The extra byte keeps the size above zero for an empty list, where malloc(0) would be
        // free to return null.
        s->resolutions = static_cast<XcfgResolutionRec *>(malloc(res.size() * sizeof(XcfgResolutionRec) + 1));
        memcpy(s->resolutions, res.data(), res.size() * sizeof(XcfgResolutionRec));
        return Screen(s);
    }

    // Gives each resolution as width x height @ refresh, in list order, so that a comparison
    // covers the order as well. A refresh of 0 means no rate was asked for.
    static std::vector<std::string> kept(const XcfgScreenRec *s)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < s->numResolutions; i++)
            out.push_back(std::to_string(s->resolutions[i].width) + "x" + std::to_string(s->resolutions[i].height) +
                          "@" + std::to_string(s->resolutions[i].refresh));
        return out;
    }

    // Null for every list means the caller wants just the screen adjusted. The tests expect 1 when
    // the call changed the screen and 0 when it left it as it was.
    int32_t resolve(XcfgScreenRec *s) { return XcfgResolveScreen(nullptr, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
};

TEST_F(Resolve, ListsOfTheChosenVisual)
{
    Screen s = screen("test/svga.xqa", "test/multisync.vda", {{1024, 768, 0}});
    // None of these has a starting value, so the call must set every count and pointer before they
    // are read below.
    int32_t nModes, nDesks, nClasses, nDepths;
    XcfgResolutionRec *modes;
    XcfgDesktopRec *desks;
    XcfgVisualClassRec *classes;
    XcfgDepthRec *depths;
    XcfgResolveScreen(nullptr, s.get(), &nModes, &modes, &nDesks, &desks, &nClasses, &classes, &nDepths, &depths);
    // The texts hold width and refresh, not height: 1024x70 is 1024 pixels wide at 70 Hz.
    std::vector<std::string> m;
    for (int32_t i = 0; i < nModes; i++)
        m.push_back(std::to_string(modes[i].width) + "x" + std::to_string(modes[i].refresh));
    // The interlaced 1024x768 is refused: the board has no interlace.
    EXPECT_THAT(m, ElementsAre("640x60", "640x75", "800x60", "800x75", "1024x60", "1024x70", "1024x75"));
    // ASSERT stops the test before the next lines could index past the end of a shorter list.
    ASSERT_EQ(nDesks, 2);
    EXPECT_EQ(desks[1].width, 1280);
    ASSERT_EQ(nDepths, 2);
    EXPECT_EQ(depths[0].depth, 8);
    EXPECT_EQ(depths[1].depth, 24);
    EXPECT_EQ(depths[1].packed, 1u);
    ASSERT_EQ(nClasses, 8);
    EXPECT_EQ(classes[0].visualClass, 3);
    EXPECT_EQ(s->visualClass, 3); // PseudoColor, the first of an indexed visual
    EXPECT_EQ(s->depth, 8);
    // The screen asked with -1. Resolving replaces such open values with those of the chosen
    // class, so the record ends up definite.
    EXPECT_EQ(s->gammaCorrection, 0);
    EXPECT_THAT(kept(s.get()), ElementsAre("1024x768@0"));
    free(modes);
    free(desks);
    free(classes);
    free(depths);
}

TEST_F(Resolve, ResolutionTheVisualLacksIsRemoved)
{
    // 1280x1024 is a desktop size of this board, as the test above shows, but not one of its
    // modes. It's dropped and 800x600 moves up to first place.
    Screen s = screen("test/svga.xqa", "test/multisync.vda", {{1280, 1024, 0}, {800, 600, 0}});
    EXPECT_EQ(resolve(s.get()), 1);
    EXPECT_THAT(kept(s.get()), ElementsAre("800x600@0"));
}

TEST_F(Resolve, RefreshChoice)
{
    // The modes listed for 1024x768 run at 60, 70 and 75 Hz. A rate between or above them is kept
    // if a computed timing fits the monitor, as with 72 and 85. Otherwise the highest listed rate
    // not above the request is taken, so 85 becomes 75 on the narrow monitor. If there is none,
    // the lowest one above it is used, so 40 becomes 60.
    struct {
        const char *monitor;
        XcfgResolutionRec asked;
        const char *expected;
    } cases[] = {
        {"test/multisync.vda", {1024, 768, 70}, "1024x768@70"},
        {"test/multisync.vda", {1024, 768, 72}, "1024x768@72"}, // the formula's timing fits
        {"test/multisync.vda", {1024, 768, 85}, "1024x768@85"},
        {"test/narrow.vda", {1024, 768, 85}, "1024x768@75"},    // 68.7 kHz is beyond 62
        {"test/multisync.vda", {1024, 768, 40}, "1024x768@60"}, // none at or below: the first above
        {"test/multisync.vda", {1024, 768, 100000}, "1024x768@75"}, // no finite formula timing
    };
    for (const auto &c : cases) {
        // Resolving rewrites the screen, so each case needs a new one.
        Screen s = screen("test/svga.xqa", c.monitor, {c.asked});
        resolve(s.get());
        EXPECT_THAT(kept(s.get()), ElementsAre(c.expected)) << c.monitor << " " << c.asked.refresh;
    }
}

TEST_F(Resolve, VisualWithoutDesktopsKeepsOnlyTheFirstResolution)
{
    // Both sizes are asked for, and the order of the request decides which one stays.
    Screen s = screen("test/svga.xqa", "test/multisync.vda", {{800, 600, 0}, {640, 480, 0}}, 24);
    EXPECT_EQ(resolve(s.get()), 1);
    EXPECT_EQ(s->baseDepth, 24);
    // The class was left open, so depth 24 gets its default, TrueColor.
    EXPECT_EQ(s->visualClass, 4);
    EXPECT_THAT(kept(s.get()), ElementsAre("800x600@0"));
}

TEST_F(Resolve, NoResolutionLeftTakesTheLastMode)
{
    // 24 bits allow at most 50 MHz: 800x600 at 60 and 75 are the largest modes.
    Screen s = screen("test/svga.xqa", "test/multisync.vda", {{1024, 768, 0}}, 24);
    // 1024x768 needs more than the 50 MHz allowed, which empties the list. The last mode then
    // takes its place with refresh 0, not with the 60 or 75 of the mode itself.
    EXPECT_EQ(resolve(s.get()), 1);
    EXPECT_THAT(kept(s.get()), ElementsAre("800x600@0"));
}

TEST_F(Resolve, VisualWithoutMaximumClockOffersNoMode)
{
    Screen s = screen("test/noclock.xqa", "test/multisync.vda", {{640, 480, 0}, {1024, 768, 60}});
    EXPECT_EQ(resolve(s.get()), 1);
    // With no mode on offer there is nothing to put in place of the removed resolutions, so the
    // list stays empty. That still counts as a change.
    EXPECT_EQ(s->numResolutions, 0);
}

TEST_F(Resolve, BoardWithoutVisualsHasNothingToShow)
{
    Screen s = screen("test/novisual.xqa", "test/multisync.vda", {{640, 480, 0}});
    // A desktop is set so that its reset to 0 can be seen at the end.
    s->desktopWidth = 1024;
    s->desktopHeight = 768;
    // Starting at -1 shows that the call itself wrote the zeros. The other lists are passed as
    // null, since each output can be left out separately.
    int32_t nModes = -1, nClasses = -1;
    XcfgResolutionRec *modes;
    XcfgVisualClassRec *classes;
    EXPECT_EQ(XcfgResolveScreen(nullptr, s.get(), &nModes, &modes, nullptr, nullptr, &nClasses, &classes, nullptr,
                                nullptr),
              1);
    EXPECT_EQ(nModes, 0);
    EXPECT_EQ(nClasses, 0);
    EXPECT_EQ(s->numResolutions, 0);
    EXPECT_EQ(s->desktopWidth, 0);
}

TEST_F(Resolve, DesktopMustBeListedAndCoverTheResolutions)
{
    // 1152x864 would cover 800x600, so its width becoming 0 is due to the list of desktops and not
    // to its size.
    struct {
        int32_t w, h;
        XcfgResolutionRec res;
        int32_t expectedWidth;
    } cases[] = {
        {1280, 1024, {1024, 768, 0}, 1280},
        {1024, 768, {1024, 768, 0}, 1024},
        {1152, 864, {800, 600, 0}, 0}, // not offered
    };
    for (const auto &c : cases) {
        Screen s = screen("test/svga.xqa", "test/multisync.vda", {c.res});
        s->desktopWidth = c.w;
        s->desktopHeight = c.h;
        resolve(s.get());
        EXPECT_EQ(s->desktopWidth, c.expectedWidth);
    }
    // The larger resolution stands second. A desktop exactly as large as it covers both, so
    // neither the desktop nor a resolution is dropped.
    Screen wide = screen("test/svga.xqa", "test/multisync.vda", {{800, 600, 0}, {1024, 768, 0}});
    wide->desktopWidth = 1024;
    wide->desktopHeight = 768;
    resolve(wide.get());
    EXPECT_EQ(wide->desktopWidth, 1024);
    EXPECT_EQ(wide->numResolutions, 2);
}

TEST_F(Resolve, MissingDescriptionsLeaveTheScreenAlone)
{
    // One missing description is enough: the monitor file exists, the board file doesn't.
    Screen s = screen("no/such.xqa", "test/multisync.vda", {{1280, 1024, 0}});
    int32_t n = -1;
    // A marker that is never dereferenced. It shows that the outputs are cleared even when nothing
    // can be resolved.
    XcfgResolutionRec *modes = reinterpret_cast<XcfgResolutionRec *>(1);
    EXPECT_EQ(XcfgResolveScreen(nullptr, s.get(), &n, &modes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(modes, nullptr);
    // The svga board would have this resolution removed, so finding it here shows the list wasn't
    // touched.
    EXPECT_THAT(kept(s.get()), ElementsAre("1280x1024@0"));
}

TEST_F(Resolve, ResolvedScreenResolvesUnchanged)
{
    // One rate is fixed and one is open. The first call settles whatever it has to, and the second
    // must find nothing left to change and return 0.
    Screen s = screen("test/svga.xqa", "test/multisync.vda", {{1024, 768, 75}, {800, 600, 0}});
    resolve(s.get());
    EXPECT_EQ(resolve(s.get()), 0);
}

} // namespace
