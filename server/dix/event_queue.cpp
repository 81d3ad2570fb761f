// Entry of device events into the protocol core: the time rule, core
// keyboard and pointer processing, the queue that holds a frozen device's
// events, freezing and thawing (AllowEvents) and the replay of events.
#include <string.h>

#include "dix/events.h"
#include "dix/input.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/xdefs.h"

namespace {

// Events older than the clock by at most this much take the clock's time;
// a larger gap is a wrap of the 32-bit millisecond clock.
constexpr uint32_t kBackwardsLimit = 300000;
constexpr uint32_t kAllButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

// The record and its events share one allocation, with the events directly behind the record. A
// single Xfree of the record therefore releases both, and event must not be freed on its own.
struct QueuedEventRecord {
    QueuedEventRecord *next;
    DeviceRecord *device;
    ScreenRecord *pScreen;      // where the pointer physically was
    // The high part of the time has to be kept here because the event itself carries just the
    // 32-bit milliseconds.
    uint32_t months;
    xEvent *event;
    int evcount;
};

// Call data of DeviceEventCallback.
struct DeviceEventInfoRec {
    xEvent *events;
    int count;
};

// Both pointers are null when the queue is empty. Code that unlinks the tail must move last back
// as well, or the next append would write through a freed record.
struct EventQueue {
    QueuedEventRecord *pending;     // oldest first
    QueuedEventRecord *last;
};
EventQueue queue;

// Looks at the first event of a group only. With the clock at 1,000,000, an event stamped 800,000
// is 200,000 behind and is raised to 1,000,000. With the clock at 4,294,967,000, an event stamped
// 5 is far beyond the limit, so months goes up by one and the clock continues from 5.
void applyTimeRule(xEvent *event)
{
    uint32_t t = event->u.keyButtonPointer.time;
    const uint32_t c = currentTime.milliseconds;
    if (t < c) {
        if (c - t <= kBackwardsLimit) {
            t = c;
            event->u.keyButtonPointer.time = c;
        } else {
            currentTime.months++;
        }
    }
    currentTime.milliseconds = t;
    lastDeviceEventTime = currentTime;
}

// The info record lives on the stack and points at the caller's own events, so a callback
// procedure may use both only until it returns.
void runDeviceEventCallbacks(xEvent *events, int count)
{
    if (!DeviceEventCallback)
        return;
    DeviceEventInfoRec info = {events, count};
    CallCallbacks(&DeviceEventCallback, &info);
}

// Uses the screen of the physical pointer position, hotPhys, and not that of the processed
// position, hot; the two can differ while events wait in the queue. Gives None as long as no
// screen or root window is set up.
XID physicalRootId()
{
    ScreenRecord *pScreen = dixSprite.hotPhys.pScreen;
    if (!pScreen || !WindowTable || !WindowTable[pScreen->myNum])
        return None;
    return WindowTable[pScreen->myNum]->drawable.id;
}

// Both grabs must be non-null here, unlike in grabOfClient, which treats a null grab as belonging
// to nobody.
bool sameClient(const GrabRecord *a, const GrabRecord *b)
{
    return CLIENT_ID(a->resource) == CLIENT_ID(b->resource);
}

bool grabOfClient(const GrabRecord *grab, ClientPtr client)
{
    return grab && CLIENT_ID(grab->resource) == client->index;
}

// The flag and the procedure pointer must change together: callers hand events to processInputProc
// without testing frozen, and the pointer alone decides whether an event is queued or processed.
void freezeThaw(DeviceRecord *dev, bool frozen)
{
    dev->sync.frozen = frozen;
    dev->processInputProc = frozen ? dev->enqueueInputProc : dev->realInputProc;
}

bool anyDeviceRunning()
{
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next)
        if (!dev->sync.frozen)
            return true;
    return false;
}

void freeQueue()
{
    while (queue.pending) {
        QueuedEventRecord *next = queue.pending->next;
        Xfree(queue.pending);
        queue.pending = next;
    }
    queue.last = nullptr;
}

// Plays the queued events of devices that are not frozen, oldest first,
// starting again from the head after each one: replaying may thaw others.
void playReleasedEvents()
{
    // prev trails behind qe as the last record skipped because its device is frozen, which is what
    // the unlinking below needs.
    QueuedEventRecord *prev = nullptr;
    QueuedEventRecord *qe = queue.pending;
    while (qe) {
        if (qe->device->sync.frozen) {
            prev = qe;
            qe = qe->next;
            continue;
        }
        // The record leaves the queue before its event is processed, because processing can change
        // freezes and reach the queue again; it must not find this record still linked.
        if (prev)
            prev->next = qe->next;
        else
            queue.pending = qe->next;
        if (queue.last == qe)
            queue.last = prev;
        // The record's screen is passed along with the motion, since the pointer may have been on
        // another screen when the event was queued than it is now.
        if (qe->event->u.u.type == MotionNotify)
            CheckVirtualMotion(&qe->pScreen, qe->event, nullptr);
        // Publishes the original time of the event being replayed, as currentTime has already
        // moved on to the newest arrival.
        syncEvents.time.months = qe->months;
        syncEvents.time.milliseconds = qe->event->u.keyButtonPointer.time;
        // The device is not frozen, so this is its real procedure. It sees playingEvents set and
        // skips the time rule and the callbacks, which EnqueueEvent already ran on arrival.
        qe->device->processInputProc(qe->event, qe->device, qe->evcount);
        Xfree(qe);
        if (!anyDeviceRunning())
            break;
        // Going back to the head keeps the order of arrival. With K1, P1, K2 queued and the
        // keyboard frozen, P1 plays first; if that thaws the keyboard, K1 and then K2 follow.
        prev = nullptr;
        qe = queue.pending;
    }
}

// A device with a focus record goes through focus delivery with w as the window under the event;
// others deliver from w upwards.
void deliverReplayed(DeviceRecord *dev, xEvent *event, WindowRecord *w, int count)
{
    if (dev->focus)
        DeliverFocusedEvent(dev, event, w, count);
    else
        DeliverDeviceEvents(w, event, nullptr, nullptr, dev->id, count);
}

// The rows of AllowSome: which devices a mode acts on and the state it sets.
struct AllowRule {
    int newState;
    bool onlyThisDevice;    // THAWED and FREEZE_NEXT_EVENT act on this device
    bool skipThisDevice;    // THAW_OTHERS
    // Written to the sync state of devices the client has grabbed. It can differ from newState:
    // THAWED_BOTH and THAW_OTHERS are requests, and the state they leave behind is THAWED.
    int setState;
};
// NOT_GRABBED has no row because AllowSome handles replay before it searches here. A state without
// a row makes the request do nothing.
constexpr AllowRule kAllowRules[] = {
    {.newState = THAWED, .onlyThisDevice = true, .skipThisDevice = false, .setState = THAWED},
    {.newState = FREEZE_NEXT_EVENT, .onlyThisDevice = true, .skipThisDevice = false, .setState = FREEZE_NEXT_EVENT},
    {.newState = THAWED_BOTH, .onlyThisDevice = false, .skipThisDevice = false, .setState = THAWED},
    {.newState = FREEZE_BOTH_NEXT_EVENT, .onlyThisDevice = false, .skipThisDevice = false,
     .setState = FREEZE_BOTH_NEXT_EVENT},
    {.newState = THAW_OTHERS, .onlyThisDevice = false, .skipThisDevice = true, .setState = THAWED},
};

// AllowEvents modes, indexed by mode: the device they act on and
// AllowSome's new state.
struct AllowMode {
    int mode;
    bool keyboard;
    int newState;
};
// The two modes for both devices name the keyboard as their starting device; their new state is
// what extends the effect to the others.
constexpr AllowMode kAllowModes[] = {
    {.mode = AsyncPointer, .keyboard = false, .newState = THAWED},
    {.mode = SyncPointer, .keyboard = false, .newState = FREEZE_NEXT_EVENT},
    {.mode = ReplayPointer, .keyboard = false, .newState = NOT_GRABBED},
    {.mode = AsyncKeyboard, .keyboard = true, .newState = THAWED},
    {.mode = SyncKeyboard, .keyboard = true, .newState = FREEZE_NEXT_EVENT},
    {.mode = ReplayKeyboard, .keyboard = true, .newState = NOT_GRABBED},
    {.mode = AsyncBoth, .keyboard = true, .newState = THAWED_BOTH},
    {.mode = SyncBoth, .keyboard = true, .newState = FREEZE_BOTH_NEXT_EVENT},
};
// ProcAllowEvents indexes the table with the mode from the request, so a row's position has to
// equal its mode value. A row added or removed ahead of the last one stops the build here.
static_assert(kAllowModes[SyncBoth].mode == SyncBoth);

} // namespace

extern "C" {

SyncEventsState syncEvents;

// Does nothing during replay. Queued events already went through the time rule on arrival, and
// applying it again would pull their older times up to the present or take a long freeze for a
// clock wrap.
void NoticeEventTime(xEvent *event)
{
    if (!syncEvents.playingEvents)
        applyTimeRule(event);
}

// Stands in for the real input procedure while a device is frozen. Time, callbacks and the
// physical pointer position are handled at once; only the processing waits.
void EnqueueEvent(xEvent *events, DeviceRecord *device, int count)
{
    if (count <= 0)
        return;
    applyTimeRule(events);
    const bool motion = events->u.u.type == MotionNotify;
    if (DeviceEventCallback) {
        if (motion)
            events->u.keyButtonPointer.root = physicalRootId();
        runDeviceEventCallbacks(events, count);
    }
    // The physical position follows the pointer even though the event is held back, so confinement
    // after the thaw starts from where the pointer really is.
    if (motion) {
        dixSprite.hotPhys.x = events->u.keyButtonPointer.rootX;
        dixSprite.hotPhys.y = events->u.keyButtonPointer.rootY;
        QueuedEventRecord *tail = queue.last;
        // Successive motion on one screen collapses into the tail record, which keeps the queue
        // short during a long freeze. Motion to (10,10) and then (20,15) leaves one record at
        // (20,15). A button or key event between them becomes the tail and keeps them apart, so a
        // press still happens at the right place.
        if (tail && tail->event->u.u.type == MotionNotify && tail->pScreen == dixSprite.hotPhys.pScreen) {
            tail->event->u.keyButtonPointer.rootX = events->u.keyButtonPointer.rootX;
            tail->event->u.keyButtonPointer.rootY = events->u.keyButtonPointer.rootY;
            tail->event->u.keyButtonPointer.time = events->u.keyButtonPointer.time;
            // The milliseconds may have wrapped since the tail was queued, so months must be
            // renewed along with the time.
            tail->months = currentTime.months;
            return;
        }
    }
    auto *qe = static_cast<QueuedEventRecord *>(
        Xalloc(static_cast<long>(sizeof(QueuedEventRecord)) + count * static_cast<long>(sizeof(xEvent))));
    // Without memory the event is dropped, although the clock and the physical position have
    // already been updated.
    if (!qe)
        return;
    qe->next = nullptr;
    qe->device = device;
    qe->pScreen = dixSprite.hotPhys.pScreen;
    qe->months = currentTime.months;
    qe->event = reinterpret_cast<xEvent *>(qe + 1);
    qe->evcount = count;
    // The events are copied because the caller may reuse its buffer after the return.
    memcpy(qe->event, events, count * sizeof(xEvent));
    if (queue.last)
        queue.last->next = qe;
    else
        queue.pending = qe;
    queue.last = qe;
}

// Run after a change to sync.state or sync.other. It derives the frozen flag of each device, then
// replays the saved event if there is one, plays what the queue now releases, and finally puts the
// cursor confinement right.
void ComputeFreezes(void)
{
    DeviceRecord *replayDev = syncEvents.replayDev;
    // A device is frozen by another device's grab or by its own state. The comparison relies on
    // the frozen states being numbered from FROZEN_NO_EVENT upwards.
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next)
        freezeThaw(dev, dev->sync.other || dev->sync.state >= FROZEN_NO_EVENT);
    // Replay can activate or release grabs and so come back here. The inner call just refreshes
    // the frozen flags and returns; the outer loop reads them before it picks the next event.
    if (syncEvents.playingEvents || (!replayDev && !queue.pending))
        return;
    syncEvents.playingEvents = TRUE;
    if (replayDev) {
        xEvent *event = replayDev->sync.event;
        const int count = replayDev->sync.evcount;
        // Cleared before delivery so that the saved event is replayed once.
        syncEvents.replayDev = nullptr;
        WindowRecord *w = XYToWindow(event->u.keyButtonPointer.rootX, event->u.keyButtonPointer.rootY);
        int i = 0;
        // Grab checking resumes one window below the one whose grab was released, otherwise the
        // same grab would catch the event again. With a trace of root, A, B and the grab on A, i
        // is 1 and the check starts at 2, which is B. If the window has left the trace, the event
        // is delivered without looking for grabs.
        while (i < spriteTraceGood && spriteTrace[i] != syncEvents.replayWin)
            i++;
        if (i == spriteTraceGood || !CheckDeviceGrabs(replayDev, event, i + 1, count))
            deliverReplayed(replayDev, event, w, count);
    }
    if (anyDeviceRunning())
        playReleasedEvents();
    syncEvents.playingEvents = FALSE;
    if (!dixSprite.hotPhys.pScreen)
        return;
    DeviceRecord *pointer = inputInfo.pointer;
    WindowRecord *confineTo = pointer && pointer->grab ? pointer->grab->confineTo : nullptr;
    if (confineTo) {
        // The old coordinates belong to a different screen and mean nothing on the confining
        // window's screen, so they restart at 0,0.
        if (confineTo->drawable.pScreen != dixSprite.hotPhys.pScreen)
            dixSprite.hotPhys.x = dixSprite.hotPhys.y = 0;
        ConfineCursorToWindow(confineTo, TRUE, TRUE);
    } else {
        // Without a confining window the cursor may move over the whole root window of its
        // physical screen.
        ConfineCursorToWindow(WindowTable[dixSprite.hotPhys.pScreen->myNum], TRUE, FALSE);
    }
    PostNewCursor();
}

void dixSaveFrozenEvent(DeviceRecord *dev, const xEvent *events, int count)
{
    // evcount is at once the number of saved events and a size the buffer is known to have, so a
    // group that is no larger reuses the memory.
    if (dev->sync.evcount < count) {
        auto *copy = static_cast<xEvent *>(Xrealloc(dev->sync.event, count * static_cast<long>(sizeof(xEvent))));
        if (!copy)
            FatalError("couldn't allocate frozen event copy");
        dev->sync.event = copy;
    }
    dev->sync.evcount = count;
    // During a replay the events may be this same buffer, handed out by ComputeFreezes, hence
    // memmove. The count then equals evcount and the buffer is not reallocated beneath the source.
    memmove(dev->sync.event, events, count * sizeof(xEvent));
}

// Carries out a freeze that AllowSome armed with SyncPointer, SyncKeyboard or SyncBoth; in other
// states it does nothing. The FREEZE_BOTH_NEXT_EVENT case needs thisDev->grab to be set.
void dixFreezeOnDelivery(DeviceRecord *thisDev, xEvent *events, int count)
{
    const int state = thisDev->sync.state;
    if (state != FREEZE_NEXT_EVENT && state != FREEZE_BOTH_NEXT_EVENT)
        return;
    if (state == FREEZE_BOTH_NEXT_EVENT) {
        for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next) {
            if (dev == thisDev)
                continue;
            freezeThaw(dev, true);
            // A device that the same client grabbed and armed in the same way becomes frozen in
            // its own right, so its own state can thaw it later. Others record this grab as the
            // reason for their freeze.
            if (dev->sync.state == FREEZE_BOTH_NEXT_EVENT && dev->grab && sameClient(dev->grab, thisDev->grab))
                dev->sync.state = FROZEN_NO_EVENT;
            else
                dev->sync.other = thisDev->grab;
        }
    }
    // This state tells AllowSome that sync.event holds an event that can be replayed.
    thisDev->sync.state = FROZEN_WITH_EVENT;
    freezeThaw(thisDev, true);
    dixSaveFrozenEvent(thisDev, events, count);
}

// Applies the two modes of a grab already stored in thisDev->grab. An asynchronous mode lifts
// freezes held by the same client but leaves those of other clients in place.
void CheckGrabForSyncs(DeviceRecord *thisDev, int thisMode, int otherMode)
{
    GrabRecord *grab = thisDev->grab;
    if (thisMode == GrabModeSync) {
        thisDev->sync.state = FROZEN_NO_EVENT;
    } else {
        thisDev->sync.state = THAWED;
        if (thisDev->sync.other && sameClient(thisDev->sync.other, grab))
            thisDev->sync.other = nullptr;
    }
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next) {
        if (dev == thisDev)
            continue;
        if (otherMode == GrabModeSync)
            dev->sync.other = grab;
        else if (dev->sync.other && sameClient(dev->sync.other, grab))
            dev->sync.other = nullptr;
    }
    ComputeFreezes();
}

// First gathers how the client's grabs hold the devices, then drops requests that don't apply, and
// last changes states and lets ComputeFreezes act on them. Requests that don't apply end silently,
// without an error.
void AllowSome(ClientPtr client, TimeStamp time, DeviceRecord *thisDev, int newState)
{
    const bool thisGrabbed = grabOfClient(thisDev->grab, client);
    // Set when thisDev is held by a grab that the same client has on another device.
    bool thisSynced = false;
    // Stays true only if each other device is frozen through this client, by its own grab or by
    // sync.other. With no other device it remains true.
    bool othersFrozen = true;
    TimeStamp grabTime = thisDev->grabTime;
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next) {
        if (dev == thisDev)
            continue;
        if (grabOfClient(dev->grab, client)) {
            // The latest of the client's grab times becomes the lower limit for the request's
            // time.
            if (CompareTimeStamps(dev->grabTime, grabTime) == LATER)
                grabTime = dev->grabTime;
            if (thisDev->sync.other == dev->grab)
                thisSynced = true;
            if (dev->sync.state < FROZEN_NO_EVENT)
                othersFrozen = false;
        } else if (!grabOfClient(dev->sync.other, client)) {
            othersFrozen = false;
        }
    }
    if (!((thisGrabbed && thisDev->sync.state >= FROZEN_NO_EVENT) || thisSynced))
        return;
    // With the latest grab at 500 and the clock at 900, times from 500 to 900 are accepted while
    // 499 and 901 are ignored.
    if (CompareTimeStamps(time, currentTime) == LATER || CompareTimeStamps(time, grabTime) == EARLIER)
        return;
    if (newState == NOT_GRABBED) {
        // Replay needs a saved event, which FROZEN_WITH_EVENT alone promises.
        if (thisGrabbed && thisDev->sync.state == FROZEN_WITH_EVENT) {
            if (thisSynced)
                thisDev->sync.other = nullptr;
            // These are set before the grab goes, as the window is read from it, and a
            // ComputeFreezes run from DeactivateGrab can then pick up the event. Clearing
            // replayDev afterwards keeps it from lingering when nothing consumed it.
            syncEvents.replayDev = thisDev;
            syncEvents.replayWin = thisDev->grab->window;
            thisDev->DeactivateGrab(thisDev);
            syncEvents.replayDev = nullptr;
        }
        return;
    }
    const AllowRule *rule = nullptr;
    for (const AllowRule &r : kAllowRules)
        if (r.newState == newState)
            rule = &r;
    if (!rule)
        return;
    if (rule->onlyThisDevice) {
        // Freezing on the next event is a state of the client's own grab on this device, so being
        // held by another device's grab is not enough.
        if (newState == FREEZE_NEXT_EVENT && !thisGrabbed)
            return;
        if (thisGrabbed)
            thisDev->sync.state = rule->setState;
        if (thisSynced)
            thisDev->sync.other = nullptr;
        ComputeFreezes();
        return;
    }
    // The modes that reach other devices take effect only when all of those are frozen on this
    // client's behalf.
    if (!othersFrozen)
        return;
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next) {
        if (rule->skipThisDevice && dev == thisDev)
            continue;
        if (grabOfClient(dev->grab, client))
            dev->sync.state = rule->setState;
        if (grabOfClient(dev->sync.other, client))
            dev->sync.other = nullptr;
    }
    ComputeFreezes();
}

int ProcAllowEvents(ClientPtr client)
{
    if (client->requestLength != sizeof(xAllowEventsReq) / 4)
        return BadLength;
    auto *req = static_cast<xAllowEventsReq *>(client->requestBuffer);
    TimeStamp time = ClientTimeToServerTime(req->time);
    // The mode must be checked before it is used as an index below.
    if (req->mode >= sizeof(kAllowModes) / sizeof(kAllowModes[0])) {
        client->errorValue = req->mode;
        return BadValue;
    }
    const AllowMode &mode = kAllowModes[req->mode];
    DeviceRecord *dev = mode.keyboard ? inputInfo.keyboard : inputInfo.pointer;
    // A server without the device accepts the request and does nothing.
    if (dev)
        AllowSome(client, time, dev, mode.newState);
    return client->noClientException;
}

void ProcessCoreKeyboardEvent(xEvent *event, DeviceRecord *keybd, int count)
{
    KeyClassRecord *keyc = keybd->key;
    DeviceRecord *pointer = inputInfo.pointer;
    if (!syncEvents.playingEvents) {
        applyTimeRule(event);
        runDeviceEventCallbacks(event, count);
    }
    // Taken before the key changes anything, so the event reports the modifiers and buttons as
    // they were just before it.
    event->u.keyButtonPointer.state =
        static_cast<CARD16>(keyc->state | (pointer && pointer->button ? pointer->button->state : 0));
    event->u.keyButtonPointer.rootX = static_cast<INT16>(dixSprite.hot.x);
    event->u.keyButtonPointer.rootY = static_cast<INT16>(dixSprite.hot.y);
    const int key = event->u.u.detail;
    // One bit for each key code: key 38 is bit 6 of byte 4.
    uint8_t *kptr = &keyc->down[key >> 3];
    const uint8_t bit = static_cast<uint8_t>(1 << (key & 7));
    const uint8_t modifiers = keyc->modifierMap[key];
    bool deactivate = false;
    GrabRecord *grab = keybd->grab;
    switch (event->u.u.type) {
    case KeyPress:
        if (*kptr & bit) {
            // The device layer's auto-repeat: a release, then the press
            // again; modifier keys do not repeat.
            if (!modifiers) {
                event->u.u.type = KeyRelease;
                // Both halves go through processInputProc and not straight back into this
                // function: if the release freezes the device, the press must be queued behind it.
                keybd->processInputProc(event, keybd, count);
                event->u.u.type = KeyPress;
                keybd->processInputProc(event, keybd, count);
            }
            return;
        }
        motionHintWindow = nullptr;
        *kptr |= bit;
        keyc->prevState = keyc->state;
        for (int m = 0; m < 8; m++) {
            if (modifiers & (1 << m)) {
                // Counting the keys held for each modifier keeps the modifier on while one
                // remains. With both Shift keys down the count is 2, and releasing one leaves 1
                // and the state bit set.
                keyc->modifierKeyCount[m]++;
                keyc->state |= static_cast<uint16_t>(1 << m);
            }
        }
        // Searches from the root, index 0. The key is remembered because its release ends the
        // grab.
        if (!grab && CheckDeviceGrabs(keybd, event, 0, count)) {
            keybd->activatingKey = static_cast<uint8_t>(key);
            return;
        }
        break;
    case KeyRelease:
        if (!(*kptr & bit))
            return;
        motionHintWindow = nullptr;
        *kptr &= static_cast<uint8_t>(~bit);
        keyc->prevState = keyc->state;
        for (int m = 0; m < 8; m++) {
            if ((modifiers & (1 << m)) && --keyc->modifierKeyCount[m] <= 0) {
                keyc->modifierKeyCount[m] = 0;
                keyc->state &= static_cast<uint16_t>(~(1 << m));
            }
        }
        // Only noted here; the release must first be delivered under the grab, which is dropped at
        // the end.
        if (keybd->fromPassiveGrab && key == keybd->activatingKey)
            deactivate = true;
        break;
    default:
        FatalError("Impossible keyboard event");
    }
    grab = keybd->grab;
    if (grab)
        DeliverGrabbedEvent(event, keybd, deactivate, count);
    else
        DeliverFocusedEvent(keybd, event, dixSprite.win, count);
    if (deactivate && keybd->grab)
        keybd->DeactivateGrab(keybd);
}

void ProcessCorePointerEvent(xEvent *event, DeviceRecord *mouse, int count)
{
    ButtonClassRecord *butc = mouse->button;
    DeviceRecord *keybd = inputInfo.keyboard;
    const bool motion = event->u.u.type == MotionNotify;
    if (!syncEvents.playingEvents) {
        applyTimeRule(event);
        if (DeviceEventCallback) {
            if (motion)
                event->u.keyButtonPointer.root = physicalRootId();
            runDeviceEventCallbacks(event, count);
        }
    }
    // Like the key state, this is the state before the event, so a press does not yet show its own
    // button.
    event->u.keyButtonPointer.state =
        static_cast<CARD16>((butc ? butc->state : 0) | (keybd && keybd->key ? keybd->key->state : 0));
    bool deactivate = false;
    if (!motion) {
        if (!butc)
            FatalError("bogus pointer event from ddx");
        event->u.keyButtonPointer.rootX = static_cast<INT16>(dixSprite.hot.x);
        event->u.keyButtonPointer.rootY = static_cast<INT16>(dixSprite.hot.y);
        const int key = event->u.u.detail;
        uint8_t *kptr = &butc->down[key >> 3];
        const uint8_t bit = static_cast<uint8_t>(1 << (key & 7));
        switch (event->u.u.type) {
        case ButtonPress:
            motionHintWindow = nullptr;
            // The count follows the down bits, so a repeated press cannot
            // run it away from them.
            if (!(*kptr & bit))
                butc->buttonsDown++;
            butc->motionMask = ButtonMotionMask;
            *kptr |= bit;
            // From here on detail is the logical button. A physical button mapped to 0 is
            // disabled: its down bit is recorded, but no event is sent.
            event->u.u.detail = butc->map[key];
            if (!event->u.u.detail)
                return;
            // Shifting by the logical number gives the state bit: button 3 turns 0x80 into 0x400,
            // which is Button3Mask. Buttons above 5 have no state bit.
            if (event->u.u.detail <= 5)
                butc->state |= static_cast<uint16_t>((Button1Mask >> 1) << event->u.u.detail);
            // Widens the motion filter while buttons are held, so windows that selected button
            // motion receive it. The state bits of buttons 1 to 5 equal their motion selection
            // bits. Holding button 1 gives 0x40, 0x100 and 0x2000, together 0x2140.
            filters[MotionNotify] = PointerMotionMask | butc->state | butc->motionMask;
            if (!mouse->grab && CheckDeviceGrabs(mouse, event, 0, count))
                return;
            break;
        case ButtonRelease:
            motionHintWindow = nullptr;
            // A release of a button that is not down leaves the count alone.
            if (*kptr & bit)
                butc->buttonsDown--;
            if (!butc->buttonsDown)
                butc->motionMask = 0;
            *kptr &= static_cast<uint8_t>(~bit);
            event->u.u.detail = butc->map[key];
            if (!event->u.u.detail)
                return;
            if (event->u.u.detail <= 5)
                butc->state &= static_cast<uint16_t>(~((Button1Mask >> 1) << event->u.u.detail));
            filters[MotionNotify] = PointerMotionMask | butc->state | butc->motionMask;
            // The grab lasts until no logical button from 1 to 5 is left in the state, so with two
            // buttons held the first release keeps it.
            if (!(butc->state & kAllButtons) && mouse->fromPassiveGrab)
                deactivate = true;
            break;
        default:
            FatalError("bogus pointer event from ddx");
        }
    } else if (!CheckPointerMotion(event)) {
        return;
    }
    if (mouse->grab)
        DeliverGrabbedEvent(event, mouse, deactivate, count);
    else if (dixSprite.win)
        DeliverDeviceEvents(dixSprite.win, event, nullptr, nullptr, mouse->id, count);
    if (deactivate && mouse->grab)
        mouse->DeactivateGrab(mouse);
}

void dixInitInputState(void)
{
    inputInfo.numDevices = 0;
    inputInfo.devices = nullptr;
    inputInfo.off_devices = nullptr;
    inputInfo.keyboard = nullptr;
    inputInfo.pointer = nullptr;
    dixInitSprite();
    syncEvents.replayDev = nullptr;
    syncEvents.replayWin = nullptr;
    freeQueue();
    syncEvents.playingEvents = FALSE;
    syncEvents.time = {0, 0};
    currentTime.months = 0;
    // The clock must hold the present time before the first event, since the time rule compares
    // against it.
    currentTime.milliseconds = static_cast<uint32_t>(GetTimeInMillis());
    lastDeviceEventTime = currentTime;
}

} // extern "C"
