// Screen saving around a terminal switch, blanking for the screen saver
// and the monitor's power steps (standby, suspend, off) on server timers.
#include "pgc_screen.h"

#include "vantor/client.h"
#include "vantor/cursor.h"
#include "vantor/resource.h"
#include "vantor/window.h"
#include "vantor/xcfg_records.h"

// The server's timer service, which serves the timed wake-ups of the
// power steps.
extern "C" {
struct _TimerRecord;
typedef uint32_t (*TimerCallback)(_TimerRecord *timer, uint32_t now, void *arg);
_TimerRecord *TimerSet(_TimerRecord *timer, int flags, uint32_t millis, TimerCallback callback, void *arg);
void TimerCancel(_TimerRecord *timer);
void TimerFree(_TimerRecord *timer);
WindowRecord *CreateWindow(XID wid, WindowRecord *pParent, int x, int y, unsigned int w, unsigned int h,
                           unsigned int bw, unsigned int windowClass, uint32_t vmask, const XID *vlist, int depth,
                           ClientRecord *client, uint32_t visual, int *error);
}

namespace {

using pgc::ddxPriv;

enum { POWER_ON = 0, POWER_STANDBY = 1, POWER_SUSPEND = 2, POWER_OFF = 3 };

// Per screen: the one timer of its power sequence (a new blank re-arms it
// instead of starting a second chain) and whether the screen owes the
// board an unblank from while another terminal was active.
struct SaverState {
    _TimerRecord *timer;
    int nextStep;
    bool unblankPending;
};
constinit SaverState saver[MAXSCREENS] = {};

SaverState *stateOf(ScreenRecord *pScreen)
{
    int n = pScreen->myNum;
    return n >= 0 && n < MAXSCREENS ? &saver[n] : nullptr;
}

bool powerSaving(ScreenRecord *pScreen)
{
    return (pgc::screenConfig(pScreen) & PGC_CONFIG_POWER_SAVING) != 0;
}

int delayOf(ScreenRecord *pScreen, int step)
{
    const XcfgScreenRec *cfg = ddxPriv(pScreen)->screenConfig;
    if (!cfg)
        return 0;
    int d = step == POWER_STANDBY ? cfg->standbyTime : step == POWER_SUSPEND ? cfg->suspendTime : cfg->offTime;
    if (d < 0)
        return 0;
    return d > 2000000 ? 2000000 : d; // kept within the timer's range
}

void setPower(ScreenRecord *pScreen, int mode)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (ddx->SetPowerState)
        ddx->SetPowerState(pScreen, mode);
    ddx->powerState = mode;
}

void cancelSteps(ScreenRecord *pScreen)
{
    SaverState *s = stateOf(pScreen);
    if (s && s->timer)
        TimerCancel(s->timer);
}

void runStep(ScreenRecord *pScreen, int step);

uint32_t stepDue(_TimerRecord *, uint32_t, void *arg)
{
    auto *pScreen = static_cast<ScreenRecord *>(arg);
    SaverState *s = stateOf(pScreen);
    if (s)
        runStep(pScreen, s->nextStep);
    return 0;
}

// Runs the step now when its delay is 0, else arms the screen's timer.
void scheduleStep(ScreenRecord *pScreen, int step)
{
    SaverState *s = stateOf(pScreen);
    int delay = delayOf(pScreen, step);
    if (delay == 0 || !s) {
        runStep(pScreen, step);
        return;
    }
    s->nextStep = step;
    _TimerRecord *t = TimerSet(s->timer, 0, uint32_t(delay) * 1000u, stepDue, pScreen);
    if (t)
        s->timer = t;
    else
        pgcReportOnce("pgcBlankScreen: no timer for the power steps; the monitor stays on");
}

void runStep(ScreenRecord *pScreen, int step)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    if (!priv || !(priv->flags & PGC_SCREEN_BLANKED) || !pgc::screenActive(pScreen))
        return;
    setPower(pScreen, step);
    if (step < POWER_OFF)
        scheduleStep(pScreen, step + 1);
}

void removeCover(ScreenRecord *pScreen)
{
    int i = pScreen->myNum;
    if (i < 0 || i >= MAXSCREENS || !savedScreenInfo[i].pWindow)
        return;
    savedScreenInfo[i].pWindow = nullptr;
    FreeResource(savedScreenInfo[i].wid, RT_NONE);
}

} // namespace

extern "C" {

void pgcDPMSStandBy(ClientRecord *, void *closure)
{
    runStep(static_cast<ScreenRecord *>(closure), POWER_STANDBY);
}

void pgcDPMSSuspend(ClientRecord *, void *closure)
{
    runStep(static_cast<ScreenRecord *>(closure), POWER_SUSPEND);
}

void pgcDPMSOff(ClientRecord *, void *closure)
{
    runStep(static_cast<ScreenRecord *>(closure), POWER_OFF);
}

void pgcObscureScreen(ScreenRecord *pScreen)
{
    int i = pScreen->myNum;
    if (i < 0 || i >= MAXSCREENS || savedScreenInfo[i].pWindow || !WindowTable || !WindowTable[i])
        return;
    auto *src = static_cast<unsigned char *>(Xcalloc(4));
    auto *mask = static_cast<unsigned char *>(Xcalloc(4));
    if (!src || !mask) {
        Xfree(src);
        Xfree(mask);
        return;
    }
    CursorMetricRec cm = {};
    cm.width = 1;
    cm.height = 1;
    CursorRecord *cursor = AllocCursor(src, mask, &cm, 0, 0, 0, 0, 0, 0);
    if (!cursor)
        return;
    XID cursorID = FakeClientID(0);
    if (!AddResource(cursorID, RT_CURSOR, cursor))
        return;
    XID values[3] = { pScreen->blackPixel, xTrue, cursorID };
    int error = Success;
    WindowRecord *w = CreateWindow(savedScreenInfo[i].wid, WindowTable[i], -32, -32, uint32_t(pScreen->width) + 32,
                                   uint32_t(pScreen->height) + 32, 0, InputOutput,
                                   CWBackPixel | CWOverrideRedirect | CWCursor, values, 0, serverClient,
                                   WindowTable[i]->optional ? WindowTable[i]->optional->visual : pScreen->rootVisual,
                                   &error);
    FreeResource(cursorID, RT_NONE);
    if (!w)
        return;
    savedScreenInfo[i].pWindow = w;
    if (!AddResource(savedScreenInfo[i].wid, RT_WINDOW, w)) {
        savedScreenInfo[i].pWindow = nullptr;
        return;
    }
    MapWindow(w, serverClient);
    savedScreenInfo[i].blanked = 3;
}

int pgcScreenSave(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    if (!(priv->flags & PGC_SCREEN_SAVED)) {
        while (priv->recentPixmap)
            pgcFlushPixmap(priv->recentPixmap);
        pgcObscureScreen(pScreen);
        priv->flags |= PGC_SCREEN_SAVED;
    }
    return TRUE;
}

void pgcScreenRestore(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    SaverState *s = stateOf(pScreen);
    if (priv->flags & PGC_SCREEN_SAVED) {
        removeCover(pScreen);
        priv->flags &= uint8_t(~PGC_SCREEN_SAVED);
    }
    // The saver ended while the board belonged to another terminal: the
    // board comes back on and unblanked.
    if (s && s->unblankPending && pgc::screenActive(pScreen)) {
        s->unblankPending = false;
        priv->flags &= uint8_t(~PGC_SCREEN_BLANKED);
        if (powerSaving(pScreen))
            setPower(pScreen, POWER_ON);
    }
    pgcUpdateCLUT(pScreen);
}

int pgcBlankScreen(ScreenRecord *pScreen, int on)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    SaverState *s = stateOf(pScreen);
    if (!pgc::screenActive(pScreen)) {
        if (on == 1 && s && (priv->flags & PGC_SCREEN_BLANKED)) {
            cancelSteps(pScreen);
            s->unblankPending = true;
        }
        return TRUE;
    }
    if (on == 1) {
        cancelSteps(pScreen);
        if (powerSaving(pScreen)) {
            setPower(pScreen, POWER_ON);
            removeCover(pScreen);
        }
        priv->flags &= uint8_t(~PGC_SCREEN_BLANKED);
        pgcUpdateCLUT(pScreen);
        return TRUE;
    }
    if (on != 0)
        return TRUE;
    if (!powerSaving(pScreen)) {
        if (!pgcBlankCLUT(pScreen))
            return FALSE;
        priv->flags |= PGC_SCREEN_BLANKED;
        return TRUE;
    }
    // Blanking again keeps the sequence that runs (or has run) since the
    // first blank.
    if (priv->flags & PGC_SCREEN_BLANKED)
        return TRUE;
    if (!pgcBlankCLUT(pScreen))
        pgcObscureScreen(pScreen);
    priv->flags |= PGC_SCREEN_BLANKED;
    setPower(pScreen, POWER_ON);
    cancelSteps(pScreen);
    scheduleStep(pScreen, POWER_STANDBY);
    return TRUE;
}

void pgcSaverClose(ScreenRecord *pScreen)
{
    SaverState *s = stateOf(pScreen);
    if (!s)
        return;
    if (s->timer)
        TimerFree(s->timer);
    *s = {};
}

} // extern "C"
