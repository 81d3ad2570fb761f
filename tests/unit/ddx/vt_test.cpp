// Terminal switching keys, the start viewport, desktop zoom and the power
// saving timer chain.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddx/ddx.h"
#include "platform/console.h"
#include "temp_dir.h"
#include "os/osapi.h"
#include "vantor/screen.h"
#include "vantor/xcfg_records.h"

namespace {

// One row per key press. The two tests read target differently: in KeyCodes it is the zero-based
// index that ddxSwitchTarget returns, in ActivatesOnTheConsole the active terminal number, which
// is one higher. Key 49 on index 0 therefore has target 11 in the first table and 12 in the
// second.
struct Key {
    int code;
    int current;
    int target;
};

TEST(SwitchDisplay, KeyCodes)
{
    // Code 25 steps forward and wraps from 11 to 0, and 49 steps back and wraps from 0 to 11. The
    // function keys pick a fixed index whatever the current one is: 59 gives 0, 64 gives 5, 68
    // gives 9, 87 gives 10 and 88 gives 11. Codes 58, 69, 86 and 89 sit directly beside those
    // ranges and must give -1, which catches a bound that is off by one.
    const Key keys[] = {
        {25, 0, 1}, {25, 11, 0}, {49, 5, 4}, {49, 0, 11}, {35, 7, 0}, {59, 3, 0}, {64, 3, 5},
        {68, 0, 9}, {87, 0, 10}, {88, 0, 11}, {58, 0, -1}, {69, 0, -1}, {86, 0, -1}, {89, 0, -1},
    };
    for (const Key &k : keys)
        EXPECT_EQ(ddxSwitchTarget(k.code, k.current), k.target) << "key " << k.code << " on " << k.current;
    EXPECT_EQ(ddxSwitchDisplay(40), 1) << "an unknown key does nothing and succeeds";
}

TEST(SwitchDisplay, ActivatesOnTheConsole)
{
    TempDir dir;
    setenv("VANTOR_SIM_ROOT", dir.path().c_str(), 1);
    ddxConsoleFd = platformConsoleOpen("/dev/tty1", O_RDWR);
    ASSERT_GE(ddxConsoleFd, 0);
    const Key keys[] = {{49, 0, 12}, {25, 11, 1}, {60, 4, 2}, {88, 0, 12}};
    for (const Key &k : keys) {
        // ddxSwitchDisplay gets just the key code, so the index it starts from has to be in this
        // global before the call. Key 60 on index 4 selects index 1, which the console reports as
        // terminal 2.
        ddxVTNumber = k.current;
        EXPECT_EQ(ddxSwitchDisplay(k.code), 1);
        unsigned short active = 0, inUse = 0;
        ASSERT_EQ(platformVtGetState(ddxConsoleFd, &active, &inUse), 0);
        EXPECT_EQ(active, k.target) << "key " << k.code << " on index " << k.current;
    }
    // The descriptor and the index are globals that outlive the test, so both go back to -1 and
    // later tests don't work with a closed descriptor.
    platformConsoleClose(ddxConsoleFd);
    ddxConsoleFd = -1;
    ddxVTNumber = -1;
}

// Log shared by the recording callbacks below, in call order. The Screen constructor empties it,
// so a test has to build its Screen before the calls it wants to check.
std::vector<std::string> calls;

void recordPower(ScreenRecord *, int state) { calls.push_back("power " + std::to_string(state)); }
void recordGraphics(ScreenRecord *, DDXResolutionRec *r) { calls.push_back(std::string("graphics ") + r->name); }
void recordOrigin(ScreenRecord *, int x, int y) { calls.push_back("origin " + std::to_string(x) + " " + std::to_string(y)); }
void recordRestore(ScreenRecord *) { calls.push_back("restore"); }
// Leaves no entry in the log, so a change of instance doesn't disturb the expected call lists.
void noInstance(ScreenRecord *, int, unsigned long) {}

// A screen with its private record, configuration and resolution list, wired together by raw
// pointers into the same object. A copy would still point into the original, so use it in place
// and keep it alive while a global refers to it.
struct Screen {
    XcfgScreenRec config = {};
    DDXResolutionRec res[3] = {};
    DDXScreenPrivateRec rec = {};
    DevUnion privates[1] = {};
    ScreenRecord screen = {};

    Screen()
    {
        ddxScreenIndex = 0;
        privates[0].ptr = &rec;
        screen.devPrivates = privates;
        screen.index = 0;
        rec.screenConfig = &config;
        rec.resolutions = res;
        rec.panAlignX = 8;
        rec.panAlignY = 1;
        // This mask matches the flags value 1 that add() gives a resolution, so added entries are
        // usable unless a test changes one of the two.
        rec.displayMask = 1;
        rec.state = DDX_STATE_GRAPHICS | DDX_STATE_ACTIVE_INSTANCE;
        rec.SetPowerState = recordPower;
        rec.SetGraphics = recordGraphics;
        rec.SetOrigin = recordOrigin;
        rec.ScreenRestore = recordRestore;
        rec.SetInstance = noInstance;
        calls.clear();
    }
    // Appends to res, which has three slots and no bounds check, so call it at most three times
    // for one Screen. The sizes are narrowed to 16 bits.
    void add(const char *name, int w, int h)
    {
        res[rec.numResolutions] = {};
        res[rec.numResolutions].name = name;
        res[rec.numResolutions].flags = 1;
        res[rec.numResolutions].hDisplay = uint16_t(w);
        res[rec.numResolutions].vDisplay = uint16_t(h);
        rec.numResolutions++;
    }
};

// Right and bottom are exclusive: a viewport 1024 wide that starts at 288 ends at 1312.
void expectViewport(const DDXScreenPrivateRec &r, int l, int t, int rt, int b)
{
    EXPECT_EQ(r.viewport.left, l);
    EXPECT_EQ(r.viewport.top, t);
    EXPECT_EQ(r.viewport.right, rt);
    EXPECT_EQ(r.viewport.bottom, b);
}

// The left edge is (1600 - 1024) / 2 = 288 and the top is (1200 - 768) / 2 = 216. 288 is a
// multiple of panAlignX, 8, so alignment doesn't move the result.
TEST(Viewport, CentredOnTheDesktop)
{
    Screen s;
    s.add("1024x768", 1024, 768);
    s.config.desktopWidth = 1600;
    s.config.desktopHeight = 1200;
    ddxInitialViewport(&s.rec);
    expectViewport(s.rec, 288, 216, 1312, 984);
}

// The configuration starts with a desktop of 0 x 0, so the 1600 x 600 checked here was written by
// ddxInitialViewport from the single 800 x 600 resolution.
TEST(Viewport, DualViewDoublesTheWidth)
{
    Screen s;
    s.add("800x600", 800, 600);
    s.rec.flags = uint8_t(DDX_DESKTOP_DUAL_VIEW << DDX_FLAG_DESKTOP_SHIFT);
    ddxInitialViewport(&s.rec);
    EXPECT_EQ(s.config.desktopWidth, 1600);
    EXPECT_EQ(s.config.desktopHeight, 600);
    EXPECT_EQ(s.config.softwareCursor, 1u);
    expectViewport(s.rec, 0, 0, 1600, 600);
}

TEST(Viewport, ZoomTakesTheLargestResolution)
{
    Screen s;
    s.add("800x600", 800, 600);
    s.add("1024x768", 1024, 768);
    s.rec.flags = uint8_t(DDX_DESKTOP_ZOOM << DDX_FLAG_DESKTOP_SHIFT);
    ddxInitialViewport(&s.rec);
    EXPECT_EQ(s.config.desktopWidth, 1024);
    expectViewport(s.rec, 0, 0, 1024, 768);
}

TEST(Zoom, WrapsAndSkipsUnusableEntries)
{
    Screen s;
    s.add("640x480", 640, 480);
    s.add("800x600", 800, 600);
    s.add("1024x768", 1024, 768);
    // With displayMask 3 an entry needs both low bits. Entries 0 and 1 have them and entry 2 has
    // just bit 0, so a step forward from 1 passes over 2 and lands on 0.
    s.res[1].flags = 1 | 2;
    s.rec.displayMask = 3;
    s.res[0].flags = 3;
    s.res[2].flags = 1;
    s.config.desktopWidth = 1024;
    s.config.desktopHeight = 768;
    s.rec.curResolution = 1;
    s.rec.viewport = {0, 0, 800, 600};
    EXPECT_EQ(ddxZoomDesktop(&s.screen, 1), 1);
    EXPECT_EQ(s.rec.curResolution, 0) << "1024x768 lacks the panel bit; the step wraps to the first";
    EXPECT_EQ(calls.front(), "graphics 640x480");
}

TEST(Zoom, ZeroWidthViewportDoesNotDivide)
{
    Screen s;
    s.add("640x480", 640, 480);
    s.add("800x600", 800, 600);
    s.config.desktopWidth = 800;
    s.config.desktopHeight = 600;
    // An empty viewport has no width to scale a position by. The step from entry 0 must still
    // reach 800x600, which is as large as the desktop, so the viewport starts at the origin.
    s.rec.viewport = {0, 0, 0, 0};
    EXPECT_EQ(ddxZoomDesktop(&s.screen, 1), 1);
    EXPECT_EQ(s.rec.curResolution, 1);
    expectViewport(s.rec, 0, 0, 800, 600);
}

TEST(Zoom, OneUsableResolutionChangesNothing)
{
    Screen s;
    s.add("640x480", 640, 480);
    EXPECT_EQ(ddxZoomDesktop(&s.screen, 1), 0);
    EXPECT_TRUE(calls.empty());
}

int refuseSave(ScreenRecord *)
{
    calls.push_back("save");
    return 0;
}
// Would leave "text" in the log if the release went on to text mode after the refused save.
void recordText(ScreenRecord *) { calls.push_back("text"); }

TEST(Release, RefusedScreenSaveStopsTheRelease)
{
    Screen s;
    s.add("640x480", 640, 480);
    s.rec.ScreenSave = refuseSave;
    s.rec.SetText = recordText;
    screenInfo.numScreens = 1;
    screenInfo.screens[0] = &s.screen;
    ddxInfo.numScreens = 1;
    ddxInfo.screens[0] = &s.rec;
    ddxInfo.flags |= DDX_OWN_DISPLAY;
    EXPECT_EQ(ddxReleaseDisplay(), 0);
    // ddxReleaseDisplay also returns 0 when the display isn't owned, so the log is what shows that
    // the save was tried and that nothing followed it.
    EXPECT_EQ(calls, std::vector<std::string>{"save"});
    EXPECT_TRUE(s.rec.state & DDX_STATE_GRAPHICS) << "the screen stays in graphics mode";
    ddxInfo.flags &= ~DDX_OWN_DISPLAY;
    EXPECT_EQ(ddxReleaseDisplay(), 0) << "nothing to give up without the display";
    // Both global tables point at s, which is destroyed when the test returns.
    ddxInfo.numScreens = 0;
    ddxInfo.screens[0] = nullptr;
    screenInfo.numScreens = 0;
    screenInfo.screens[0] = nullptr;
}

uint32_t fakeNow = 0;
uint32_t fakeClock() { return fakeNow; }

TEST(PowerSaving, TimerChainWithFakeClock)
{
    // The whole seam is copied so that the real clock can be put back at the end. The fake one
    // goes in before TimerInit, so the timers run on fakeNow from the start.
    OsWaitSeam saved = osWaitSeam;
    osWaitSeam.now = fakeClock;
    TimerInit();
    Screen s;
    screenInfo.numScreens = 1;
    screenInfo.screens[0] = &s.screen;
    // The times are in seconds, and each wait starts when the state before it is entered. Counted
    // from the start at 1000 ms, standby comes after 600 s, suspend after 600 + 1200 = 1800 s and
    // off after 1800 + 1800 = 3600 s.
    s.config.standbyTime = 600;
    s.config.suspendTime = 1200;
    s.config.offTime = 1800;
    fakeNow = 1000;
    ddxSetPowerState(&s.screen, 0, 0);
    EXPECT_EQ(s.rec.powerState, 0);

    struct Step {
        uint32_t at;
        int state;
    };
    // Each change is probed one millisecond early and then exactly on time. The last step, long
    // after off, shows that the state stays at 3.
    const Step steps[] = {
        {1000 + 599999, 0}, {1000 + 600000, 1}, {1000 + 1799999, 1}, {1000 + 1800000, 2},
        {1000 + 3599999, 2}, {1000 + 3600000, 3}, {1000 + 9000000, 3},
    };
    for (const Step &st : steps) {
        fakeNow = st.at;
        TimerRunDue(fakeNow);
        EXPECT_EQ(s.rec.powerState, st.state) << "at " << st.at;
    }
    EXPECT_EQ(TimerFirstPending(), nullptr) << "the chain stops after off";
    // One entry per state, although the timers ran seven times: a run with nothing due must not
    // call the driver again.
    EXPECT_EQ(calls, (std::vector<std::string>{"power 0", "power 1", "power 2", "power 3"}));

    ddxSetPowerState(&s.screen, 1, 1);
    EXPECT_EQ(TimerFirstPending(), nullptr) << "no timer with the no-timer flag";
    screenInfo.numScreens = 0;
    screenInfo.screens[0] = nullptr;
    osWaitSeam = saved;
}

} // namespace
