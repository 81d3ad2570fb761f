// The server's virtual terminal: console set-up at start, the display
// release and acquire around a terminal switch or a display grab, terminal
// switching on keys, desktop zoom, the active display and power saving.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ddx/crash.h"
#include "ddx/ddx.h"
#include "ddx/hw_services.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "platform/console.h"
#include "platform/syspath.h"
#include "vantor/hwio.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xcfg_records.h"

extern "C" {
// -1 means no terminal is open. Descriptor 0 is valid, so tests must compare with < 0.
int ddxConsoleFd = -1;
// Terminal numbers are kept from zero here, while the kernel and the device names count from one;
// hence the + 1 and - 1 at each call.
int ddxVTNumber = -1;
int ddxPreviousVT = 0;
}

namespace {

constexpr unsigned long kDisplayTaken = 0x4701;
constexpr unsigned long kDisplayGivenUp = 0x4702;
constexpr int kTerminals = 12;

// Static storage, because ddxConsoleName keeps pointing here after ddxPrepareDisplay returns.
char consoleName[32];

// The console devices handed to the invoking user, with their owners
// before, so that the end of the server gives them back.
struct HandedDevice {
    char path[4096];
    uid_t uid;
    gid_t gid;
    // True just after a successful chown, so giveBackDevices never sets an owner that was not
    // recorded first.
    bool handed;
};
HandedDevice handed[3];

TimerRecord *powerTimers[DDX_MAX_SCREENS];

bool fromSetup()
{
    return ddxInfo.flags & DDX_FROM_SETUP;
}

// Serves both the release and the acquire signal of the terminal. It does no switching itself: it
// leaves a flag and a count for code running outside the signal handler.
void switchSignal(int)
{
    struct sigaction sa = {};
    sa.sa_handler = switchSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
    ddxInfo.flags |= DDX_SWITCH_PENDING;
    ddxInfo.switchCount++;
}

void handTo(HandedDevice &d, const char *device)
{
    d.handed = false;
    if (!platformSystemPath(device, d.path, sizeof d.path))
        return;
    struct stat st;
    if (stat(d.path, &st) != 0)
        return;
    // The owner must be read before chown replaces it. getuid gives the real user, who is the
    // invoking one even when the server runs with raised rights.
    d.uid = st.st_uid;
    d.gid = st.st_gid;
    if (chown(d.path, getuid(), getgid()) == 0)
        d.handed = true;
}

void giveBackDevices()
{
    for (HandedDevice &d : handed) {
        if (d.handed && chown(d.path, d.uid, d.gid) != 0)
            ErrorF("Could not give %s back to its owner\n", d.path);
        // Cleared even after a failure, so that a second call does not touch the device again.
        d.handed = false;
    }
}

// Gives null for an index with no screen yet, since ddxInfo and screenInfo keep separate counts;
// callers skip such records.
ScreenRecord *screenOf(int i)
{
    return i < screenInfo.numScreens ? screenInfo.screens[i] : nullptr;
}

// Makes the record's board active before a call that touches it.
void activateIfNeeded(DDXScreenPrivateRec *rec, ScreenRecord *screen)
{
    if ((rec->state & DDX_STATE_GRAPHICS) && !(rec->state & DDX_STATE_ACTIVE_INSTANCE))
        ddxMakeActiveInstance(rec, screen);
}

// Scan type 1 doubles the lines: vDisplay 240 takes up 480 lines of the desktop.
int displayHeight(const DDXResolutionRec &r)
{
    return r.scanType == 1 ? 2 * r.vDisplay : r.vDisplay;
}

// Every bit of the mask must be present: mask 3 needs a resolution usable on both displays.
bool supports(const DDXResolutionRec &r, int mask)
{
    return (r.flags & mask) == mask;
}

// While the screen is in text, the hardware is left alone. rec->powerState still holds the wanted
// level, and ddxAcquireDisplay applies it later.
void applyPower(DDXScreenPrivateRec *rec, ScreenRecord *screen)
{
    if (rec->state & DDX_STATE_GRAPHICS) {
        activateIfNeeded(rec, screen);
        rec->SetPowerState(screen, rec->powerState);
    }
}

// Timer callback that goes one power level deeper at each expiry and returns the delay to the next
// in milliseconds. From 0 it goes to 1 and waits suspendTime, then to 2 and waits offTime, then to
// 3, where the returned 0 ends the chain.
uint32_t powerStep(TimerRecord *, uint32_t, void *arg)
{
    auto *screen = static_cast<ScreenRecord *>(arg);
    DDXScreenPrivateRec *rec = ddxRecordOf(screen);
    if (!rec || rec->powerState >= 3)
        return 0;
    rec->powerState++;
    applyPower(rec, screen);
    const XcfgScreenRec *cfg = rec->screenConfig;
    switch (rec->powerState) {
    case 1:
        return uint32_t(cfg->suspendTime) * 1000u;
    case 2:
        return uint32_t(cfg->offTime) * 1000u;
    default:
        return 0;
    }
}

} // namespace

// Picks a terminal, opens it and takes over its switching. Returns 0 on failure. ddxResetVT undoes
// the terminal modes, the switch and the change of device owners.
extern "C" int ddxPrepareDisplay(void)
{
    struct sigaction sa = {};
    sa.sa_handler = switchSignal;
    sigemptyset(&sa.sa_mask);
    // The handler must be in place before the terminal is told to send SIGUSR2, whose default
    // action would end the process.
    sigaction(SIGUSR2, &sa, nullptr);

    int console = platformConsoleOpen("/dev/console", O_RDWR | O_NOCTTY);
    if (console < 0) {
        Error("Cannot open console\n");
        return 0;
    }
    unsigned short active = 1, inUse = 0;
    if (platformVtGetState(console, &active, &inUse) == 0)
        ddxPreviousVT = active - 1;
    // In these cases the end of the server returns to the first terminal instead of the one that
    // was active at the start.
    if ((ddxInfo.flags2 & DDX2_FROM_XDM) || ddxRequestedVT >= 0)
        ddxPreviousVT = 0;
    if (ddxRequestedVT < 0) {
        int free = -1;
        // The query can succeed and still report -1 when every terminal is in use, so the number
        // is tested as well.
        if (platformVtOpenQuery(console, &free) != 0 || free < 1) {
            Error("Cannot find a free VT\n");
            platformConsoleClose(console);
            return 0;
        }
        ddxVTNumber = free - 1;
    } else {
        ddxVTNumber = ddxRequestedVT;
    }
    platformConsoleClose(console);

    snprintf(consoleName, sizeof consoleName, "/dev/tty%d", ddxVTNumber + 1);
    ddxConsoleName = consoleName;
    close(0);
    close(1);
    setpgid(0, 0);
    ddxConsoleFd = platformConsoleOpen(consoleName, O_RDWR | O_NONBLOCK);
    if (ddxConsoleFd < 0) {
        Error("Couldn't open VT");
        return 0;
    }
    handTo(handed[0], consoleName);
    handTo(handed[1], "/dev/console");
    handTo(handed[2], "/dev/tty0");

    // A server started from setup leaves the terminal's switching and modes alone, and ddxResetVT
    // makes the same exception.
    if (!fromSetup()) {
        ddxActivateVT();
        PlatformVtMode mode;
        if (platformVtGetMode(ddxConsoleFd, &mode) != 0) {
            Error("VT_GETMODE failed");
            return 0;
        }
        // Mode 1 is VT_PROCESS: the kernel asks by signal before switching away and waits for the
        // answer that ddxArchReleaseDisplay gives.
        mode.mode = 1;
        mode.releaseSignal = SIGUSR2;
        mode.acquireSignal = SIGUSR2;
        if (platformVtSetMode(ddxConsoleFd, &mode) != 0) {
            Error("VT_SETMODE VT_PROCESS failed");
            return 0;
        }
        // Graphics mode keeps the kernel from drawing console text over the server's picture.
        if (platformKdSetMode(ddxConsoleFd, 1) != 0) {
            Error("KDSETMODE KD_GRAPHICS failed");
            return 0;
        }
    }

    ddxInstallCrashHandler();
    struct sigaction io = {};
    io.sa_handler = ddxChannelSigio;
    // SA_RESTART lets a restartable system call carry on after SIGIO instead of failing with
    // EINTR.
    io.sa_flags = SA_RESTART;
    sigemptyset(&io.sa_mask);
    sigaction(SIGIO, &io, nullptr);
    return 1;
}

extern "C" int ddxInitVT(void)
{
    ddxServiceNotice(kDisplayTaken);
    if (!fromSetup() && !ddxActivateVT())
        return 0;
    return OSsvc(1, 0, 0, 0, 0) ? 1 : 0;
}

// The first call merely requests the switch; the second blocks until the terminal is really in
// front. Returns 1 when both succeed.
extern "C" int ddxActivateVT(void)
{
    if (ddxConsoleFd < 0)
        return 0;
    return platformVtActivate(ddxConsoleFd, ddxVTNumber + 1) == 0 &&
           platformVtWaitActive(ddxConsoleFd, ddxVTNumber + 1) == 0;
}

extern "C" int ddxResetVT(void)
{
    // Before the terminal is open (an early fatal error) there is nothing
    // to give back.
    if (ddxConsoleFd >= 0) {
        // Order matters. The terminal goes back to automatic switching before the previous one is
        // activated; otherwise the kernel would signal this process and wait for its consent. All
        // of it needs the descriptor still open.
        if (!fromSetup()) {
            platformKdSetMode(ddxConsoleFd, 0);
            PlatformVtMode mode;
            if (platformVtGetMode(ddxConsoleFd, &mode) == 0) {
                mode.mode = 0;
                platformVtSetMode(ddxConsoleFd, &mode);
            }
            platformVtActivate(ddxConsoleFd, ddxPreviousVT + 1);
        }
        platformConsoleClose(ddxConsoleFd);
        // Marks the terminal as closed, so a further call skips this block.
        ddxConsoleFd = -1;
    }
    giveBackDevices();
    return 1;
}

// Input stops first, then the screens leave graphics from last to first, and the VGA state and
// text screen come back at the end. Returns 0 when the display is not owned or a ScreenSave fails.
extern "C" int ddxReleaseDisplay(void)
{
    if (!(ddxInfo.flags & DDX_OWN_DISPLAY))
        return 0;
    if (ddxInfo.inputModule && ddxInfo.inputModule->ReleaseInput)
        ddxInfo.inputModule->ReleaseInput();
    for (int i = ddxInfo.numScreens - 1; i >= 0; i--) {
        DDXScreenPrivateRec *rec = ddxInfo.screens[i];
        ScreenRecord *screen = screenOf(i);
        if (!screen)
            continue;
        activateIfNeeded(rec, screen);
        if (!rec->ScreenSave(screen))
            return 0;
        rec->SetText(screen);
        rec->SetInstance(nullptr, 0, rec->pciInstance);
        rec->SetInstance(nullptr, -1, 0);
        // From here until ddxAcquireDisplay sets the bit again, power changes and engine syncs
        // pass this board by.
        rec->state &= ~DDX_STATE_GRAPHICS;
    }
    if (ddxInfo.vgaSaved && ddxInfo.numScreens > 0 && ddxInfo.screens[0]->RestoreVGA && screenOf(0))
        ddxInfo.screens[0]->RestoreVGA(screenOf(0), ddxInfo.vgaState);
    ddxRestoreTextScreen();
    return 1;
}

// The counterpart of ddxReleaseDisplay, in the opposite order: screens from first to last, then
// input. Mode, power level, active display and origin are all set again from the record, so
// changes recorded while away take effect here.
extern "C" int ddxAcquireDisplay(void)
{
    if (!(ddxInfo.flags & DDX_OWN_DISPLAY))
        return 0;
    for (int i = 0; i < ddxInfo.numScreens; i++) {
        DDXScreenPrivateRec *rec = ddxInfo.screens[i];
        ScreenRecord *screen = screenOf(i);
        if (!screen)
            continue;
        ddxMakeActiveInstance(rec, screen);
        rec->state |= DDX_STATE_GRAPHICS;
        rec->SetGraphics(screen, &rec->resolutions[rec->curResolution]);
        rec->SetPowerState(screen, rec->powerState);
        rec->SetActiveDisplay(screen, rec->displayMask);
        rec->SetOrigin(screen, rec->viewport.left, rec->viewport.top);
        rec->ScreenRestore(screen);
    }
    if (ddxInfo.inputModule && ddxInfo.inputModule->AcquireInput)
        ddxInfo.inputModule->AcquireInput();
    return 1;
}

extern "C" int ddxArchReleaseDisplay(void)
{
    ddxServiceNotice(kDisplayGivenUp);
    // Argument 1 permits the switch the kernel is waiting for.
    return platformVtReleaseDisplay(ddxConsoleFd, 1) == 0;
}

extern "C" int ddxArchAcquireDisplay(void)
{
    ddxServiceNotice(kDisplayTaken);
    // Argument 2 is VT_ACKACQ, which confirms that the terminal has been taken back.
    return platformVtReleaseDisplay(ddxConsoleFd, 2) == 0;
}

// Maps a key code to a terminal counted from zero, or -1 when the key is not a switching key.
// Codes 59 to 68 give 0 to 9, and 87 and 88 give 10 and 11. Stepping wraps: 25 on terminal 11
// gives 0, 49 on terminal 0 gives 11.
extern "C" int ddxSwitchTarget(int keyCode, int current)
{
    if (keyCode == 25)
        return (current + 1) % kTerminals;
    if (keyCode == 49)
        return current <= 0 ? kTerminals - 1 : (current - 1) % kTerminals;
    if (keyCode == 35)
        return 0;
    if (keyCode >= 59 && keyCode <= 68)
        return keyCode - 59;
    if (keyCode == 87 || keyCode == 88)
        return keyCode - 77;
    return -1;
}

// A key that names no terminal counts as success; 0 means that the activation request failed. With
// the terminal in process mode, the release itself follows later through SIGUSR2.
extern "C" int ddxSwitchDisplay(int keyCode)
{
    int target = ddxSwitchTarget(keyCode, ddxVTNumber);
    if (target < 0)
        return 1;
    return platformVtActivate(ddxConsoleFd, target + 1) == 0;
}

// A positive or negative direction moves to the next or previous resolution that the active
// displays support. Zero keeps curResolution and just works out the viewport and sets the hardware
// again, which ddxSwitchActiveDisplay relies on.
extern "C" int ddxZoomDesktop(ScreenRecord *screen, int direction)
{
    DDXScreenPrivateRec *rec = ddxRecordOf(screen);
    if (!rec || rec->numResolutions <= 0)
        return 0;
    int n = rec->numResolutions;
    int index = rec->curResolution;
    if (direction != 0) {
        int step = direction > 0 ? 1 : -1;
        int i = index;
        do {
            // Adding n keeps the remainder from going negative: from 0 with step -1 and n = 4 the
            // result is 3.
            i = (i + step + n) % n;
        } while (i != index && !supports(rec->resolutions[i], rec->displayMask));
        // Back at the start, so no other resolution fits and nothing has been changed.
        if (i == index)
            return 0;
        index = i;
    }
    const DDXResolutionRec &r = rec->resolutions[index];
    int w = r.hDisplay, h = displayHeight(r);
    int px = 0, py = 0;
    miPointerGetPosition(&px, &py);
    const DDXViewportRec &v = rec->viewport;
    // A viewport of no width or height keeps the pointer at the new left
    // or top edge instead of dividing by zero.
    long long oldW = v.right - v.left, oldH = v.bottom - v.top;
    // Keeps the pointer at the same relative place in the viewport. With the pointer at 600, an
    // old viewport from 400 to 1200 and a new width of 400, the pointer offset shrinks from 200 to
    // 100. With panAlignX 8, left is 600 + 4 - 100 = 504; the added half makes the cut below round
    // to the nearest multiple.
    long long left = px + rec->panAlignX / 2 - (oldW > 0 ? (long long)(px - v.left) * w / oldW : 0);
    long long top = py + rec->panAlignY / 2 - (oldH > 0 ? (long long)(py - v.top) * h / oldH : 0);
    left -= left % rec->panAlignX;
    top -= top % rec->panAlignY;
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    const XcfgScreenRec *cfg = rec->screenConfig;
    if (left + w > cfg->desktopWidth)
        left = cfg->desktopWidth - w;
    if (top + h > cfg->desktopHeight)
        top = cfg->desktopHeight - h;
    // Needed a second time: a desktop of 640 with a mode 800 wide has just made left -160.
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    rec->curResolution = index;
    rec->viewport = {int16_t(left), int16_t(top), int16_t(left + w), int16_t(top + h)};
    activateIfNeeded(rec, screen);
    rec->SetGraphics(screen, &rec->resolutions[index]);
    rec->SetOrigin(screen, rec->viewport.left, rec->viewport.top);
    rec->ScreenRestore(screen);
    return 1;
}

// Cycles the mask 1, 3, 2 and back to 1, for boards with a panel.
extern "C" void ddxSwitchActiveDisplay(ScreenRecord *screen)
{
    DDXScreenPrivateRec *rec = ddxRecordOf(screen);
    if (!rec || !(rec->flags & DDX_FLAG_PANEL))
        return;
    int mask = rec->displayMask == 1 ? 3 : rec->displayMask == 2 ? 1 : 2;
    int cur = rec->curResolution;
    if (!supports(rec->resolutions[cur], mask)) {
        int found = -1;
        // The nearest lower index is preferred; higher ones are tried when none below fits.
        for (int i = cur - 1; i >= 0 && found < 0; i--)
            if (supports(rec->resolutions[i], mask))
                found = i;
        for (int i = cur + 1; i < rec->numResolutions && found < 0; i++)
            if (supports(rec->resolutions[i], mask))
                found = i;
        // Without a fitting resolution the old mask and mode both stay.
        if (found < 0)
            return;
        rec->curResolution = found;
        // The mode is changed before the new mask goes to the board, so the added display never
        // gets a mode it does not support.
        ddxZoomDesktop(screen, 0);
    }
    rec->displayMask = mask;
    activateIfNeeded(rec, screen);
    rec->SetActiveDisplay(screen, mask);
}

extern "C" void ddxSetPowerState(ScreenRecord *screen, int state, int noTimer)
{
    DDXScreenPrivateRec *rec = ddxRecordOf(screen);
    if (!rec || state < 0 || state > 3)
        return;
    rec->powerState = state;
    applyPower(rec, screen);
    int index = screen->index;
    if (index < 0 || index >= DDX_MAX_SCREENS)
        return;
    // Cancelled before the tests below, so that noTimer, state 3 or a zero delay leaves no earlier
    // step pending.
    if (powerTimers[index])
        TimerCancel(powerTimers[index]);
    if (noTimer || state > 2)
        return;
    const XcfgScreenRec *cfg = rec->screenConfig;
    // The delay is the one that leads out of the given state: state 1 with suspendTime 600 arms
    // 600000 ms, after which powerStep moves to state 2.
    int32_t seconds = state == 0 ? cfg->standbyTime : state == 1 ? cfg->suspendTime : cfg->offTime;
    if (seconds <= 0)
        return;
    powerTimers[index] = TimerSet(powerTimers[index], 0, uint32_t(seconds) * 1000u, powerStep, screen);
}

// Screens in text are skipped, yet DPMSPowerLevel takes the new level in any case.
extern "C" int DPMSSet(int level)
{
    for (int i = 0; i < ddxInfo.numScreens; i++) {
        DDXScreenPrivateRec *rec = ddxInfo.screens[i];
        ScreenRecord *screen = screenOf(i);
        if (screen && (rec->state & DDX_STATE_GRAPHICS)) {
            activateIfNeeded(rec, screen);
            rec->SetPowerState(screen, level);
        }
    }
    DPMSPowerLevel = uint16_t(level);
    return level;
}

// Waits for the drawing engines before the server goes idle. After the first call this is put off
// while a client still has input to handle, since more drawing may follow.
extern "C" void ddxBlock(void)
{
    static bool first = true;
    if (!first) {
        for (uint32_t word : ClientsWithInput.bits)
            if (word)
                return;
    }
    for (int i = 0; i < ddxInfo.numScreens; i++) {
        DDXScreenPrivateRec *rec = ddxInfo.screens[i];
        ScreenRecord *screen = screenOf(i);
        if (screen && (rec->state & DDX_STATE_GRAPHICS) && rec->SyncEngine)
            rec->SyncEngine(screen, 2);
    }
    first = false;
}

extern "C" int ddxProcessInputEvents(void)
{
    InputModuleFuncs *input = ddxInfo.inputModule;
    // Without an input module, or without its ProcessInput entry, the result is 0.
    return input && input->ProcessInput ? input->ProcessInput() : 0;
}
