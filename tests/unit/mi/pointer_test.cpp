// The pointer sprite layer over two side-by-side screens (800 x 600 and
// 640 x 480) whose sprite and pointer-screen procedures record their calls.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/input.h"
#include "os/memory_seam.h"
#include "vantor/mipointer.h"
#include "vantor/os.h"
#include "vantor/privates.h"
#include "vantor/screen.h"

namespace {

// Drives the pointer layer with made-up motion, warps and cursor changes and compares what it does
// with an expected log. The sprite and screen procedures below append a line to calls, and events
// are copied to queued, so both the choice and the order of callbacks can be checked. SetUp
// installs the layer on two bare screen records; most tests then call show(), since motion is
// ignored until a cursor is displayed. Position and current screen live in the global miPointer,
// which some tests read directly.
std::vector<std::string> calls;
std::vector<xEvent> queued;
int closedScreens;

std::string name(ScreenRecord *pScreen)
{
    // Numbers come from myNum, so a screen outside the table can be named too; null is allowed.
    return pScreen ? "s" + std::to_string(pScreen->myNum) : "none";
}

std::string at(int x, int y)
{
    return std::to_string(x) + "," + std::to_string(y);
}

int realize(ScreenRecord *s, CursorRecord *)
{
    calls.push_back("realize " + name(s));
    return TRUE;
}
int unrealize(ScreenRecord *s, CursorRecord *)
{
    calls.push_back("unrealize " + name(s));
    return TRUE;
}
void setCursor(ScreenRecord *s, CursorRecord *c, int x, int y)
{
    // A null cursor means the sprite is taken off the screen, logged as "set s0 none 0,0".
    calls.push_back("set " + name(s) + (c ? " cursor " : " none ") + at(x, y));
}
void moveCursor(ScreenRecord *s, int x, int y)
{
    calls.push_back("move " + name(s) + " " + at(x, y));
}

// A screen the layer was not set up on.
ScreenRecord unserved;

// Off the right edge of screen 0 lies screen 1, off its left edge a
// screen the layer does not serve.
int cursorOffScreen(ScreenRecord **ppScreen, int *x, int *y)
{
    // Logged before anything is changed, so the line shows the position as the layer passed it in.
    calls.push_back("offscreen " + name(*ppScreen) + " " + at(*x, *y));
    // x becomes relative to the new screen, 900 - 800 = 100, while y is left as it is even if
    // screen 1 is less tall; fitting it in is the layer's job.
    if ((*ppScreen)->myNum == 0 && *x >= (*ppScreen)->width) {
        *x -= (*ppScreen)->width;
        *ppScreen = screenInfo.screens[1];
        return TRUE;
    }
    if ((*ppScreen)->myNum == 0 && *x < 0) {
        *ppScreen = &unserved;
        return TRUE;
    }
    // Any other edge has no neighbour, and the layer keeps the pointer on the screen it was on.
    return FALSE;
}
void crossScreen(ScreenRecord *s, int entering)
{
    calls.push_back(std::string("cross ") + name(s) + (entering ? " in" : " out"));
}
void warpCursor(ScreenRecord *s, int x, int y)
{
    // Logged first and then handed to the layer's own warp, so the callbacks that the warp causes
    // follow this line in the log.
    calls.push_back("warp " + name(s) + " " + at(x, y));
    miPointerWarpCursor(s, x, y);
}
void enqueue(xEvent *event)
{
    // Stored by value, so the record stays valid whatever the caller does with its event
    // afterwards.
    queued.push_back(*event);
}
void newEventScreen(ScreenRecord *s, int fromCore)
{
    calls.push_back("eventscreen " + name(s) + (fromCore ? " core" : " device"));
}

// Stands for the close procedure a screen had before the layer wrapped it; the counter shows
// whether the wrapper passes the call on.
int savedClose(int, ScreenRecord *)
{
    closedScreens++;
    return TRUE;
}

PointerSpriteFuncs spriteFuncs = {
    .RealizeCursor = realize,
    .UnrealizeCursor = unrealize,
    .SetCursor = setCursor,
    .MoveCursor = moveCursor,
};
PointerScreenFuncs screenFuncs = {
    .CursorOffScreen = cursorOffScreen,
    .CrossScreen = crossScreen,
    .WarpCursor = warpCursor,
    .EnqueueEvent = enqueue,
    .NewEventScreen = newEventScreen,
};

class PointerLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        queued.clear();
        closedScreens = 0;
        // dixSprite is global and one test sets confined, so it is put back here for the next.
        dixSprite.confined = FALSE;
        ResetScreenPrivates();
        serverGeneration++;
        const int sizes[2][2] = {{800, 600}, {640, 480}};
        for (int i = 0; i < 2; i++) {
            memset(&screens[i], 0, sizeof screens[i]);
            screens[i].myNum = i;
            screens[i].width = static_cast<int16_t>(sizes[i][0]);
            screens[i].height = static_cast<int16_t>(sizes[i][1]);
            // Must be in place before miPointerInitialize, which saves it in the screen's private
            // and puts its own procedure in the slot.
            screens[i].CloseScreen = savedClose;
            screenInfo.screens[i] = &screens[i];
        }
        screenInfo.numScreens = 2;
        // A second loop, so that both screens are in screenInfo before the layer is set up on the
        // first.
        for (int i = 0; i < 2; i++)
            ASSERT_TRUE(miPointerInitialize(&screens[i], &spriteFuncs, &screenFuncs, FALSE));
    }

    void TearDown() override
    {
        for (int i = 0; i < 2; i++) {
            // A screen that a test has closed already has savedClose back in its slot and is
            // skipped.
            if (screens[i].CloseScreen != savedClose)
                screens[i].CloseScreen(i, &screens[i]);
            // Freed after the close, because the closing procedure still looks up the layer's
            // private in this array.
            Xfree(screens[i].devPrivates);
            screenInfo.screens[i] = nullptr;
        }
        screenInfo.numScreens = 0;
    }

    // Shows the cursor on screen 0 and forgets the calls that made.
    void show()
    {
        ASSERT_TRUE(screens[0].DisplayCursor(&screens[0], cursor()));
        calls.clear();
    }

    // The address of an int serves as the cursor: the recording procedures test it for null at
    // most and never look inside, so it must not reach code that reads a cursor.
    CursorRecord *cursor() { return reinterpret_cast<CursorRecord *>(&cursorStandIn); }

    // The defaults ask for everything: start is inclusive, stop exclusive, and a null device sets
    // no limit of its own. The buffer has room for the full history and is cut to the number of
    // entries returned.
    std::vector<xTimecoord> history(uint32_t start = 0, uint32_t stop = ~0u, DeviceRecord *dev = nullptr)
    {
        std::vector<xTimecoord> buffer(MOTION_HISTORY_SIZE);
        int n = miPointerGetMotionEvents(dev, buffer.data(), start, stop, &screens[0]);
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }

    ScreenRecord screens[2];
    int cursorStandIn = 0;
};

TEST_F(PointerLayer, InitializeFillsTheCursorSlotsAndWrapsCloseScreen)
{
    for (ScreenRecord &s : screens) {
        EXPECT_NE(s.ConstrainCursor, nullptr);
        EXPECT_NE(s.CursorLimits, nullptr);
        EXPECT_NE(s.DisplayCursor, nullptr);
        EXPECT_NE(s.SetCursorPosition, nullptr);
        EXPECT_NE(s.RecolorCursor, nullptr);
        EXPECT_NE(s.PointerNonInterestBox, nullptr);
        EXPECT_NE(s.CloseScreen, savedClose);
        // The private ties a screen to its two procedure tables and keeps the wrapped CloseScreen
        // for later.
        auto *priv = static_cast<PointerScreenPrivate *>(s.devPrivates[miPointerScreenIndex].ptr);
        ASSERT_NE(priv, nullptr);
        EXPECT_EQ(priv->spriteFuncs, &spriteFuncs);
        EXPECT_EQ(priv->screenFuncs, &screenFuncs);
        EXPECT_EQ(priv->CloseScreen, savedClose);
    }
    // The layer has no realizing of its own to show here: the calls go on to the sprite procedures
    // with the same screen.
    EXPECT_TRUE(screens[0].RealizeCursor(&screens[0], cursor()));
    EXPECT_TRUE(screens[1].UnrealizeCursor(&screens[1], cursor()));
    EXPECT_EQ(calls, (std::vector<std::string>{"realize s0", "unrealize s1"}));
    BoxRecord hot = {1, 2, 30, 40}, result = {};
    // The hot box lies well inside the 800 x 600 screen, so its edges come back unchanged.
    screens[0].CursorLimits(&screens[0], cursor(), &hot, &result);
    EXPECT_EQ(result.x2, 30);
    EXPECT_EQ(result.y1, 2);
}

TEST_F(PointerLayer, MotionBeforeAnyCursorIsIgnored)
{
    // No screen holds the pointer yet, so absolute motion, relative motion and the update must all
    // return without a callback, an event or a history entry.
    miPointerAbsoluteCursor(10, 10, 5);
    miPointerDeltaCursor(3, 3, 6);
    miPointerUpdate();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(history().empty());
}

TEST_F(PointerLayer, MotionMovesTheCursorQueuesAnEventAndRecordsIt)
{
    ASSERT_TRUE(screens[0].DisplayCursor(&screens[0], cursor()));
    // The first display enters the screen before it sets the sprite, at the starting position 0,0.
    EXPECT_EQ(calls, (std::vector<std::string>{"cross s0 in", "set s0 cursor 0,0"}));
    calls.clear();
    miPointerAbsoluteCursor(10, 20, 5);
    // Relative to the position just reached: 10 - 4 = 6 and 20 + 1 = 21, the numbers expected in
    // the log, the event and the history.
    miPointerDeltaCursor(-4, 1, 9);
    EXPECT_EQ(calls, (std::vector<std::string>{"move s0 10,20", "move s0 6,21"}));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].u.u.type, MotionNotify);
    EXPECT_EQ(queued[1].u.keyButtonPointer.time, 9u);
    EXPECT_EQ(queued[1].u.keyButtonPointer.rootX, 6);
    EXPECT_EQ(queued[1].u.keyButtonPointer.rootY, 21);
    auto h = history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].time, 5u);
    EXPECT_EQ(h[1].x, 6);
    int x, y;
    miPointerGetPosition(&x, &y);
    EXPECT_EQ(at(x, y), "6,21");
    // The same position again is no motion.
    miPointerAbsoluteCursor(6, 21, 12);
    EXPECT_EQ(queued.size(), 2u);
}

TEST_F(PointerLayer, MovesWithTheSameTimeLeaveOneEntryWithTheLaterPosition)
{
    show();
    miPointerAbsoluteCursor(1, 1, 7);
    // The time equals that of the newest entry, so the position in that entry is replaced and no
    // second one is added.
    miPointerAbsoluteCursor(2, 3, 7);
    auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(at(h[0].x, h[0].y), "2,3");
}

TEST_F(PointerLayer, HistoryKeepsTheNewest255)
{
    show();
    // x differs from one step to the next; an unchanged position would not count as motion and
    // would leave no entry.
    for (int i = 1; i <= 300; i++)
        miPointerAbsoluteCursor(i % 700, 5, static_cast<unsigned long>(i));
    auto h = history();
    ASSERT_EQ(h.size(), 255u);
    // Of the times 1 to 300 the last 255 remain, so the oldest is 300 - 255 + 1 = 46.
    EXPECT_EQ(h.front().time, 46u);
    EXPECT_EQ(h.back().time, 300u);
    // Start is inclusive, stop exclusive.
    auto part = history(100, 110);
    ASSERT_EQ(part.size(), 10u);
    EXPECT_EQ(part.front().time, 100u);
    EXPECT_EQ(part.back().time, 109u);
}

TEST_F(PointerLayer, HistoryNeverOverrunsTheDevicesMotionBuffer)
{
    show();
    for (int i = 1; i <= 20; i++)
        miPointerAbsoluteCursor(i, 5, static_cast<unsigned long>(i));
    ValuatorClassRecord valuator = {};
    // The caller's buffer is taken to hold four entries, although twenty moves are recorded.
    valuator.numMotionEvents = 4;
    DeviceRecord dev = {};
    dev.valuator = &valuator;
    // Two extra entries carry a time that no move has, so a write past the fourth would show. The
    // entries returned are the oldest, times 1 to 4.
    std::vector<xTimecoord> buffer(6, xTimecoord{0xdead, 0x77, 0x77});
    EXPECT_EQ(miPointerGetMotionEvents(&dev, buffer.data(), 0, ~0u, &screens[0]), 4);
    EXPECT_EQ(buffer[3].time, 4u);
    EXPECT_EQ(buffer[4].time, 0xdeadu);
}

TEST_F(PointerLayer, ConfinedMotionIsClampedAndStaysOnItsScreen)
{
    show();
    dixSprite.confined = TRUE;
    BoxRecord box = {10, 10, 100, 100};
    screens[0].ConstrainCursor(&screens[0], &box);
    // The box excludes its x2 and y2: 900 is cut to 99 and 5 is raised to 10. The position is
    // beyond the right edge, yet the log has no "offscreen" line, since a confined pointer is not
    // offered another screen.
    miPointerAbsoluteCursor(900, 5, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"move s0 99,10"}));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].u.keyButtonPointer.rootX, 99);
}

TEST_F(PointerLayer, LeavingTheScreenCrossesToTheNextOnUpdate)
{
    show();
    BoxRecord whole = {0, 0, 800, 600};
    screens[0].ConstrainCursor(&screens[0], &whole);
    // Beyond the right and bottom edges at once: x crosses over to 900 - 800 = 100, and y = 700 is
    // then cut to 480 - 1 = 479.
    miPointerAbsoluteCursor(900, 700, 4);
    // The new screen's limits take x2 and y2 from its size.
    EXPECT_EQ(calls, (std::vector<std::string>{"offscreen s0 900,700", "eventscreen s1 device"}));
    // The logical pointer and its event are on screen 1 at once, while the sprite is still drawn
    // on screen 0 until the update.
    EXPECT_EQ(miPointer.pScreen, &screens[1]);
    EXPECT_EQ(at(miPointer.x, miPointer.y), "100,479");
    ASSERT_EQ(queued.size(), 1u);
    calls.clear();
    miPointerUpdate();
    // The old screen is finished before the new one starts: sprite off, leave, enter, sprite on. A
    // change in this order breaks the expected log.
    EXPECT_EQ(calls, (std::vector<std::string>{"set s0 none 0,0", "cross s0 out", "cross s1 in",
                                               "set s1 cursor 100,479"}));
    // Below the bottom of the last screen: clamped, no other screen.
    calls.clear();
    // Cut to 479, this is the position the pointer already has, so there is neither a move nor a
    // second event.
    miPointerAbsoluteCursor(100, 500, 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"offscreen s1 100,500"}));
    EXPECT_EQ(queued.size(), 1u);
}

TEST_F(PointerLayer, AScreenTheLayerDoesNotServeCannotTakeThePointer)
{
    show();
    // A cleared record has no privates, so the layer has nothing stored for this screen.
    memset(&unserved, 0, sizeof unserved);
    unserved.myNum = 5;
    // The callback answers with the unserved screen; the layer turns it down, stays on screen 0
    // and cuts x from -10 to 0.
    miPointerAbsoluteCursor(-10, 30, 4);
    EXPECT_EQ(calls, (std::vector<std::string>{"offscreen s0 -10,30", "move s0 0,30"}));
    EXPECT_EQ(miPointer.pScreen, &screens[0]);
    calls.clear();
    // A direct warp bypasses the callback, so the refusal has to hold here as well.
    miPointerWarpCursor(&unserved, 1, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(miPointer.pScreen, &screens[0]);
}

TEST_F(PointerLayer, CoreWarpWithoutEventsMovesOnlyTheDrawnCursor)
{
    show();
    // The request goes through the WarpCursor callback to miPointerWarpCursor. The last argument
    // decides about the event: with FALSE the sprite moves but nothing is queued or recorded, with
    // TRUE one event and one history entry follow.
    ASSERT_TRUE(screens[0].SetCursorPosition(&screens[0], 40, 50, FALSE));
    EXPECT_EQ(calls, (std::vector<std::string>{"warp s0 40,50", "move s0 40,50"}));
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(history().empty());

    calls.clear();
    ASSERT_TRUE(screens[0].SetCursorPosition(&screens[0], 60, 70, TRUE));
    EXPECT_EQ(calls, (std::vector<std::string>{"warp s0 60,70", "move s0 60,70"}));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].u.keyButtonPointer.rootX, 60);
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(PointerLayer, WarpToAnotherScreenNamesItAsTheEventScreen)
{
    show();
    ASSERT_TRUE(screens[1].SetCursorPosition(&screens[1], 5, 6, FALSE));
    // The event screen is marked "core" here, unlike the "device" of a crossing by motion. The
    // sprite also changes screens within the call, without waiting for miPointerUpdate.
    EXPECT_EQ(calls, (std::vector<std::string>{"warp s1 5,6", "eventscreen s1 core", "set s0 none 0,0",
                                               "cross s0 out", "cross s1 in", "set s1 cursor 5,6"}));
}

TEST_F(PointerLayer, WaitForUpdateLeavesTheCursorToUpdate)
{
    auto *priv = static_cast<PointerScreenPrivate *>(screens[0].devPrivates[miPointerScreenIndex].ptr);
    // The layer was initialized with FALSE, so the flag is switched on in the private of screen 0
    // alone.
    priv->waitForUpdate = TRUE;
    show();
    miPointerAbsoluteCursor(30, 30, 2);
    EXPECT_TRUE(calls.empty());
    // Only drawing is put off: the event is queued at once, so clients need not wait for the
    // update.
    EXPECT_EQ(queued.size(), 1u);
    miPointerUpdate();
    EXPECT_EQ(calls, (std::vector<std::string>{"move s0 30,30"}));
    calls.clear();
    // The sprite is already where the pointer is, so a second update has nothing to draw.
    miPointerUpdate();
    EXPECT_TRUE(calls.empty());
}

TEST_F(PointerLayer, CloseScreenForgetsTheScreenAndCallsTheSavedProcedure)
{
    show();
    EXPECT_TRUE(screens[0].CloseScreen(0, &screens[0]));
    EXPECT_EQ(closedScreens, 1);
    EXPECT_EQ(screens[0].CloseScreen, savedClose);
    EXPECT_EQ(screens[0].devPrivates[miPointerScreenIndex].ptr, nullptr);
    // Both the logical screen and the one showing the sprite must be cleared, or later motion
    // would use a closed screen. The motion below is ignored just as it is before any cursor is
    // shown.
    EXPECT_EQ(miPointer.pScreen, nullptr);
    EXPECT_EQ(miPointer.pSpriteScreen, nullptr);
    miPointerAbsoluteCursor(1, 1, 1);
    EXPECT_TRUE(queued.empty());
}

TEST_F(PointerLayer, InitializeFailsWhenThePrivateCannotBeAllocated)
{
    ScreenRecord extra;
    memset(&extra, 0, sizeof extra);
    extra.myNum = 2;
    // Borrowed from screen 0, so an array of privates exists and the entry itself is what cannot
    // be allocated. TearDown frees the array once, through its owner.
    extra.devPrivates = screens[0].devPrivates;
    OsAllocatorFuncs saved = osAllocator;
    osAllocator.alloc = [](size_t) -> void * { return nullptr; };
    EXPECT_FALSE(miPointerInitialize(&extra, &spriteFuncs, &screenFuncs, FALSE));
    // Put back before anything else runs, as the allocator is shared by the whole program.
    osAllocator = saved;
    // A failed set-up leaves the screen's cursor slots untouched.
    EXPECT_EQ(extra.DisplayCursor, nullptr);
}

} // namespace
