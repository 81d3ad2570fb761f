// Event selection on windows and delivery of events to the clients that
// selected them.
#include "dix/window.h"
#include "dix/events.h"

#include <string.h>

#include "dix/input.h"
#include "dix/stubs.h"
#include "dix/swap.h"
#include "ddx/ddx.h"
#include "vantor/extension.h"
#include "os/osapi.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/resource.h"

namespace {

constexpr uint32_t kNoFilter = 0x80000000;
// DeliverEvents compares a filter with this exact pair to recognise events that go to both the
// window and its parent.
constexpr uint32_t kStructureAndSubstructure = StructureNotifyMask | SubstructureNotifyMask;
// The bits an event can be passed up to ancestors with: key and button presses and releases,
// pointer motion, and motion with buttons held. The motion hint bit, 0x80, is left out because it
// qualifies a selection and does not select an event.
constexpr uint32_t kPropagatable = 0x3f4f;
constexpr uint32_t kOwnerGrabButton = 1u << 24;
// For each of these bits at most one client may hold a selection on a window; EventSelectForWindow
// enforces it.
constexpr uint32_t kExclusive = SubstructureRedirectMask | ResizeRedirectMask | ButtonPressMask;
constexpr int kFirstExtensionType = 64;

// Types KeyPress..ButtonRelease are critical from the start.
uint32_t criticalEvents[4] = {(1u << KeyPress) | (1u << KeyRelease) | (1u << ButtonPress) | (1u << ButtonRelease), 0, 0, 0};

OtherClientsRecord *otherClientsOf(WindowRecord *win)
{
    return win->optional ? static_cast<OtherClientsRecord *>(win->optional->otherClients) : nullptr;
}

uint32_t otherMasksOf(WindowRecord *win)
{
    return win->optional ? win->optional->otherEventMasks : 0;
}

// A window without an optional record stores a small index into the shared table of masks; once it
// has the record, the mask there counts.
uint32_t dontPropagateOf(WindowRecord *win)
{
    return win->optional ? win->optional->dontPropagateMask : DontPropagateMasks[win->dontPropagate];
}

const OtherInputMasks *inputMasksOf(const WindowRecord *win)
{
    return win->optional ? static_cast<const OtherInputMasks *>(win->optional->inputMasks) : nullptr;
}

// Expects the type without the sent bit, in the range 0 to 127. Type 70 is bit 6 of word 2.
bool isCritical(int type)
{
    return (criticalEvents[type >> 5] >> (type & 31)) & 1;
}

bool SameClient(XID id, ClientPtr client)
{
    // Fake IDs carry the server bit above the client index.
    return CLIENT_ID(id) == client->index;
}

// What EventCallback procedures receive.
struct EventInfoRec {
    ClientPtr client;
    xEvent *events;
    int count;
};

// The slot can be empty when the client has gone, so the result may be null; TryClientEvents
// accepts that.
ClientPtr ownerOf(WindowRecord *win)
{
    int index = CLIENT_ID(win->drawable.id);
    return index < MAXCLIENTS ? clients[index] : nullptr;
}

} // namespace

extern "C" {

// Indexed by event type with the sent bit removed. A filter of 0 means the event needs no
// selection and goes to the window's owner; entries past the list start as 0 until SetMaskForEvent
// fills them. The MotionNotify entry changes at run time as buttons go down and up.
uint32_t filters[128] = {
    kNoFilter, kNoFilter,
    KeyPressMask, KeyReleaseMask, ButtonPressMask, ButtonReleaseMask, PointerMotionMask,
    EnterWindowMask, LeaveWindowMask, FocusChangeMask, FocusChangeMask, KeymapStateMask,
    ExposureMask, 0, 0, VisibilityChangeMask, SubstructureNotifyMask,
    kStructureAndSubstructure, kStructureAndSubstructure, kStructureAndSubstructure,
    SubstructureRedirectMask, kStructureAndSubstructure, kStructureAndSubstructure,
    SubstructureRedirectMask, kStructureAndSubstructure, ResizeRedirectMask,
    kStructureAndSubstructure, SubstructureRedirectMask, PropertyChangeMask,
    0, 0, 0, ColormapChangeMask, 0, 0,
};
// The highest selection bit handed out so far. Masks from clients are checked against all bits up
// to this one, at first 0x1ffffff.
uint32_t lastEventMask = kOwnerGrabButton;
// Slot 0 stands for the empty mask and is not counted; slots 1 to 7 are shared by windows with
// equal masks, and a count of 0 marks a slot as free.
uint32_t DontPropagateMasks[8];
int DontPropagateRefCnts[8];

void InitEventSelection(void)
{
    lastEventMask = kOwnerGrabButton;
    // Button processing may have left extra motion bits here, so the entry returns to its state
    // with no button held.
    filters[MotionNotify] = PointerMotionMask;
    memset(DontPropagateMasks, 0, sizeof(DontPropagateMasks));
    memset(DontPropagateRefCnts, 0, sizeof(DontPropagateRefCnts));
    motionHintWindow = nullptr;
}

void InitEvents(void)
{
    dixInitInputState();
    InitEventSelection();
}

// Accepts extension types only, so the filters of core events cannot be replaced through it.
void SetMaskForEvent(uint32_t mask, int event)
{
    if (event < LASTEvent || event >= 128)
        FatalError("SetMaskForEvent: bogus event number");
    filters[event] = mask;
}

void SetCriticalEvent(int event)
{
    if (event < 0 || event >= 128)
        FatalError("SetCriticalEvent: bogus event number");
    criticalEvents[event >> 5] |= 1u << (event & 31);
}

// Shifts before returning, so the first call yields bit 25, the one after the last core bit, and
// the validity checks on client masks widen with it.
uint32_t GetNextEventMask(void)
{
    lastEventMask <<= 1;
    return lastEventMask;
}

void WriteEventsToClient(ClientPtr client, int count, xEvent *events)
{
    if (count <= 0)
        return;
    // The callbacks see the events in the server's byte order, before any swapping.
    if (EventCallback) {
        EventInfoRec info = {client, events, count};
        CallCallbacks(&EventCallback, &info);
    }
    if (!client->swapped) {
        WriteToClient(client, count * static_cast<int>(sizeof(xEvent)), events);
        return;
    }
    // Each event is swapped on its own into local storage: no buffer is
    // sized by the count.
    for (int i = 0; i < count; i++) {
        xEvent swapped;
        // The sent bit has to be masked off, as the swap table is indexed by the plain type.
        EventSwapVector[events[i].u.u.type & 0177](&events[i], &swapped);
        WriteToClient(client, sizeof(swapped), &swapped);
    }
}

// Returns 1 when the event was delivered or absorbed as a repeated motion hint, 0 when this client
// does not get it, and -1 when a grab of another client withholds it. Callers depend on the
// difference between 0 and -1.
int TryClientEvents(ClientPtr client, xEvent *events, int count, uint32_t mask, uint32_t filter,
                    GrabRecord *grab)
{
    if (!client || client == serverClient || client->clientGone)
        return 0;
    // A filter of 0 skips the selection test.
    if (filter != 0 && !(filter & mask))
        return 0;
    if (grab && !SameClient(dixGrabResource(grab), client))
        return -1;
    // The sent bit stays in type, so a MotionNotify from SendEvent is not treated as pointer
    // motion and keeps its detail.
    int type = events->u.u.type;
    if (DeviceMotionNotify && type == DeviceMotionNotify) {
        if (CheckDeviceMotionHint(events, mask))
            return 1;
    } else if (type == MotionNotify) {
        if (mask & PointerMotionHintMask) {
            XID hintId = motionHintWindow ? motionHintWindow->drawable.id : None;
            // The client already has a hint for this window and has not asked for more. Returning
            // 1 makes the event count as delivered, so it does not travel on to the parent.
            if (events->u.keyButtonPointer.event == hintId)
                return 1;
            events->u.u.detail = NotifyHint;
        } else {
            events->u.u.detail = NotifyNormal;
        }
    }
    // KeymapNotify has no sequence number in its layout; writing one would overwrite part of the
    // key bitmap.
    if ((type & 0177) != KeymapNotify)
        for (int i = 0; i < count; i++)
            events[i].u.u.sequenceNumber = static_cast<CARD16>(client->sequence);
    if (isCritical(type & 0177))
        SetCriticalOutputPending();
    WriteEventsToClient(client, count, events);
    return 1;
}

// Returns the number of deliveries, or if there were none, the number of refusals as a negative
// value. Two clients refused by a grab give -2, and 0 means nobody here wanted the event.
int DeliverEventsToWindow(WindowRecord *win, xEvent *events, int count, uint32_t filter,
                          GrabRecord *grab, int maskIndex)
{
    int type = events->u.u.type;
    int deliveries = 0;
    int refusals = 0;
    ClientPtr deliveredClient = nullptr;
    uint32_t deliveredMask = 0;

    // Keeps the last client that received the event. For ButtonPress this is unambiguous, because
    // one client at most can select it on a window.
    auto tally = [&](int result, ClientPtr client, uint32_t mask) {
        if (result > 0) {
            deliveries++;
            deliveredClient = client;
            deliveredMask = mask;
        } else if (result < 0) {
            refusals++;
        }
    };

    // The owner's mask is in the window itself, so core events try the owner first and then the
    // list. Extension events with a filter are found only through the per-device masks below.
    if ((type & 0177) < kFirstExtensionType || filter == 0) {
        if (filter != 0 && !((win->eventMask | otherMasksOf(win)) & filter))
            return 0;
        ClientPtr owner = ownerOf(win);
        tally(TryClientEvents(owner, events, count, win->eventMask, filter, grab), owner, win->eventMask);
    }
    if (filter != 0) {
        if ((type & 0177) >= kFirstExtensionType) {
            const OtherInputMasks *masks = inputMasksOf(win);
            if (maskIndex < 0 || maskIndex >= EMASKSIZE || !masks || !(masks->inputEvents[maskIndex] & filter))
                return 0;
            for (InputClientsRecord *other = masks->inputClients; other; other = other->next) {
                ClientPtr client = clients[CLIENT_ID(other->resource)];
                uint32_t mask = other->mask[maskIndex];
                tally(TryClientEvents(client, events, count, mask, filter, grab), client, mask);
            }
        } else {
            for (OtherClientsRecord *other = otherClientsOf(win); other; other = other->next) {
                ClientPtr client = clients[CLIENT_ID(other->resource)];
                tally(TryClientEvents(client, events, count, other->mask, filter, grab), client, other->mask);
            }
        }
    }
    // Runs after delivery because the grab goes to whoever received the press. Presses from
    // SendEvent carry the sent bit and don't match, so they start no grab.
    if (type == ButtonPress && deliveries > 0 && !grab)
        ActivateAutomaticPointerGrab(deliveredClient, win, deliveredMask,
                                     (deliveredMask & kOwnerGrabButton) != 0);
    else if (type == MotionNotify && deliveries > 0)
        motionHintWindow = win;
    else if (deliveries > 0 && type >= kFirstExtensionType &&
             ((DeviceMotionNotify && type == DeviceMotionNotify) || (DeviceButtonPress && type == DeviceButtonPress)))
        UpdateDeviceHintAndGrab(win, type, events, grab, deliveredClient, deliveredMask);
    return deliveries ? deliveries : -refusals;
}

// Tries the first selection that matches and no further one, which suits masks that a single
// client can hold. A result of 2 says nobody selected the event, while 0 covers the case where
// dontClient itself did.
int MaybeDeliverEventsToClient(WindowRecord *win, xEvent *events, int count, uint32_t filter,
                               ClientPtr dontClient)
{
    if (win->eventMask & filter) {
        ClientPtr owner = ownerOf(win);
        if (owner == dontClient)
            return 0;
        return TryClientEvents(owner, events, count, win->eventMask, filter, nullptr);
    }
    for (OtherClientsRecord *other = otherClientsOf(win); other; other = other->next) {
        if (other->mask & filter) {
            ClientPtr client = clients[CLIENT_ID(other->resource)];
            if (client == dontClient)
                return 0;
            return TryClientEvents(client, events, count, other->mask, filter, nullptr);
        }
    }
    return 2;
}

int DeliverEvents(WindowRecord *win, xEvent *events, int count, WindowRecord *otherParent)
{
    if (count == 0)
        return 0;
    int type = events->u.u.type;
    uint32_t filter = filters[type & 0177];
    // The field is shared through the union by the structure events. CreateNotify is left out
    // because its first field names the parent and was filled in by the caller.
    if ((filter & SubstructureNotifyMask) && type != CreateNotify)
        events->u.destroyNotify.event = win->drawable.id;
    if (filter != kStructureAndSubstructure)
        return DeliverEventsToWindow(win, events, count, filter, nullptr, 0);
    // The window and its parent are served by separate calls with one bit each, so a client that
    // selected only StructureNotify on the parent does not hear of its children.
    int deliveries = DeliverEventsToWindow(win, events, count, StructureNotifyMask, nullptr, 0);
    if (win->parent) {
        events->u.destroyNotify.event = win->parent->drawable.id;
        deliveries += DeliverEventsToWindow(win->parent, events, count, SubstructureNotifyMask, nullptr, 0);
        // A reparented window concerns two parents: the current one was served above, the other
        // one is served here.
        if (type == ReparentNotify && otherParent) {
            events->u.destroyNotify.event = otherParent->drawable.id;
            deliveries += DeliverEventsToWindow(otherParent, events, count, SubstructureNotifyMask, nullptr, 0);
        }
    }
    return deliveries;
}

// Fills the window-relative fields of a pointer event for win.
static void completePointerEvent(xEvent *event, WindowRecord *win, XID child)
{
    // rootX and rootY must already be set, since the window coordinates are derived from them.
    // With rootX at 150 and the window at x 100, eventX becomes 50.
    WindowRecord *root = GetCurrentRootWindow();
    auto &kbp = event->u.keyButtonPointer;
    kbp.root = root ? root->drawable.id : None;
    kbp.event = win->drawable.id;
    if (root && root->drawable.pScreen == win->drawable.pScreen) {
        kbp.sameScreen = xTrue;
        kbp.child = child;
        kbp.eventX = static_cast<INT16>(kbp.rootX - win->drawable.x);
        kbp.eventY = static_cast<INT16>(kbp.rootY - win->drawable.y);
    } else {
        // Coordinates relative to a window on another screen would be meaningless, so they are
        // zeroed and no child is reported.
        kbp.sameScreen = xFalse;
        kbp.child = None;
        kbp.eventX = 0;
        kbp.eventY = 0;
    }
}

// Climbs from win towards the root until a window takes the event, propagation is blocked, or
// stopAt has been tried. The result is the number of deliveries, with refusals reported as 0.
int DeliverDeviceEvents(WindowRecord *win, xEvent *event, GrabRecord *grab, WindowRecord *stopAt, int deviceId,
                        int count)
{
    const int type = event->u.u.type;
    const uint32_t filter = filters[type & 0177];
    XID child = None;
    if (type >= kFirstExtensionType) {
        // The device id serves as an index into the per-device mask arrays.
        if (deviceId < 0 || deviceId >= EMASKSIZE)
            return 0;
        // deliverableEvents sums up the window and what may propagate to its ancestors, so most
        // unwanted events end here without a climb.
        const OtherInputMasks *masks = inputMasksOf(win);
        if (!masks || !(masks->deliverableEvents[deviceId] & filter))
            return 0;
        while (win) {
            masks = inputMasksOf(win);
            if (masks && (masks->inputEvents[deviceId] & filter)) {
                completePointerEvent(event, win, child);
                int deliveries = DeliverEventsToWindow(win, event, count, filter, grab, deviceId);
                if (deliveries > 0)
                    return deliveries;
                // A grab refused the event. It counts as consumed and must not be offered to the
                // ancestors.
                if (deliveries < 0)
                    return 0;
            }
            if (win == stopAt || (masks && (masks->dontPropagateMask[deviceId] & filter)))
                return 0;
            // The next window reports the one just left as its child, the branch on which the
            // event happened. At the starting window child is None.
            child = win->drawable.id;
            win = win->parent;
        }
        return 0;
    }
    if (!(win->deliverableEvents & filter))
        return 0;
    while (win) {
        if ((win->eventMask | otherMasksOf(win)) & filter) {
            completePointerEvent(event, win, child);
            int deliveries = DeliverEventsToWindow(win, event, count, filter, grab, 0);
            if (deliveries > 0)
                return deliveries;
            if (deliveries < 0)
                return 0;
        }
        if (win == stopAt || (filter & dontPropagateOf(win)))
            return 0;
        child = win->drawable.id;
        win = win->parent;
    }
    return 0;
}

// Lets motion flow again for a client that was sent a hint: with motionHintWindow cleared, the
// next motion is reported instead of absorbed.
void MaybeStopHint(DeviceRecord *, ClientPtr client)
{
    WindowRecord *hint = motionHintWindow;
    if (!hint)
        return;
    ClientPtr grabber = nullptr;
    uint32_t grabMask = 0;
    int ownerEvents = FALSE;
    bool stop;
    if (dixPointerGrabInfo(&grabber, &grabMask, &ownerEvents)) {
        // Under a grab only the grabbing client can end the hint, through the grab's own mask or,
        // with ownerEvents, through its selection on the window.
        stop = grabber == client &&
               ((grabMask & PointerMotionHintMask) ||
                (ownerEvents && (EventMaskForClient(hint, client) & PointerMotionHintMask)));
    } else {
        stop = (EventMaskForClient(hint, client) & PointerMotionHintMask) != 0;
    }
    if (stop)
        motionHintWindow = nullptr;
}

int ProcSendEvent(ClientPtr client)
{
    if (client->requestLength != sizeof(xSendEventReq) / 4)
        return BadLength;
    auto *req = static_cast<xSendEventReq *>(client->requestBuffer);
    const int type = req->event.u.u.type;
    // Rejects types that no core event or registered extension uses, before the type serves as an
    // index further on.
    if (!((type >= KeyPress && type <= MappingNotify) || (type >= kFirstExtensionType && type < lastEvent))) {
        client->errorValue = static_cast<uint32_t>(type);
        return BadValue;
    }
    // For a ClientMessage the detail byte holds the format, which must be 8, 16 or 32 because it
    // decides how the data is byte-swapped.
    if (type == ClientMessage && req->event.u.u.detail != 8 && req->event.u.u.detail != 16 &&
        req->event.u.u.detail != 32 && !permitOldBugs) {
        client->errorValue = req->event.u.u.detail;
        return BadValue;
    }
    if ((req->eventMask & ~((lastEventMask << 1) - 1)) && !permitOldBugs) {
        client->errorValue = req->eventMask;
        return BadValue;
    }
    WindowRecord *start;
    WindowRecord *stopAt = nullptr;
    if (req->destination == PointerWindow) {
        start = GetSpriteWindow();
    } else if (req->destination == InputFocus) {
        WindowRecord *focus = dixKeyboardFocusWindow();
        if (focus == NoneWin)
            return Success;
        if (focus == PointerRootWin)
            focus = GetCurrentRootWindow();
        WindowRecord *under = GetSpriteWindow();
        start = focus;
        // If the pointer is somewhere inside the focus window, the event starts at the window
        // under the pointer; otherwise it starts at the focus window itself.
        for (WindowRecord *w = under; w; w = w->parent) {
            if (w == focus) {
                start = under;
                break;
            }
        }
        // Ends the climb at the focus window, so its ancestors don't receive the event.
        stopAt = focus;
    } else {
        start = SecurityLookupWindow(req->destination, client, SecurityReadAccess);
    }
    if (!start) {
        client->errorValue = req->destination;
        return BadWindow;
    }
    if (req->propagate != xFalse && req->propagate != xTrue) {
        client->errorValue = req->propagate;
        return BadValue;
    }
    // Marks the event as sent by a client. As later code compares the full type, the mark also
    // keeps it from starting grabs or changing the motion hint.
    req->event.u.u.type = static_cast<BYTE>(type | 0x80);
    uint32_t mask = req->eventMask;
    // An empty mask acts as filter 0 here, so the event goes to the owner of the window whatever
    // it selected.
    if (!req->propagate) {
        (void)DeliverEventsToWindow(start, &req->event, 1, mask, nullptr, 0);
        return Success;
    }
    for (WindowRecord *w = start; w; w = w->parent) {
        // Any result other than 0 ends the climb, a refusal included.
        if (DeliverEventsToWindow(w, &req->event, 1, mask, nullptr, 0) != 0)
            break;
        if (w == stopAt)
            break;
        // Each window can remove bits for the rest of the way up, and with none left the climb
        // must stop, since a mask of 0 would mean delivery without selection.
        mask &= ~dontPropagateOf(w);
        if (!mask)
            break;
    }
    return Success;
}

uint32_t EventMaskForClient(WindowRecord *win, ClientPtr client)
{
    if (SameClient(win->drawable.id, client))
        return win->eventMask;
    for (OtherClientsRecord *other = otherClientsOf(win); other; other = other->next)
        if (SameClient(other->resource, client))
            return other->mask;
    return 0;
}

int EventSelectForWindow(WindowRecord *win, ClientPtr client, uint32_t mask)
{
    if (mask & ~((lastEventMask << 1) - 1)) {
        client->errorValue = mask;
        return BadValue;
    }
    uint32_t exclusive = mask & kExclusive;
    // The client's own earlier selection of an exclusive bit is no conflict, so it may repeat or
    // change its mask.
    if (exclusive && ((win->eventMask | otherMasksOf(win)) & exclusive)) {
        if ((win->eventMask & exclusive) && !SameClient(win->drawable.id, client))
            return BadAccess;
        for (OtherClientsRecord *other = otherClientsOf(win); other; other = other->next)
            if (!SameClient(other->resource, client) && (other->mask & exclusive))
                return BadAccess;
    }
    // Read before the change, as the hint test near the end needs to know whether the hint bit is
    // new.
    uint32_t oldMask = EventMaskForClient(win, client);
    if (SameClient(win->drawable.id, client)) {
        win->eventMask = mask;
    } else {
        OtherClientsRecord *other = otherClientsOf(win);
        while (other && !SameClient(other->resource, client))
            other = other->next;
        if (other) {
            if (mask == 0) {
                // The delete procedure unlinks the entry and recomputes.
                FreeResource(other->resource, RT_NONE);
                // The delete procedure has already recalculated the deliverable events, and the
                // entry is gone, so nothing below may touch it.
                return Success;
            }
            other->mask = mask;
        } else {
            if (mask == 0)
                return Success;
            // The list of other clients hangs on the optional record, which must exist before an
            // entry can be linked.
            if (!win->optional && !MakeWindowOptional(win))
                return BadAlloc;
            other = static_cast<OtherClientsRecord *>(Xalloc(sizeof(OtherClientsRecord)));
            if (!other)
                return BadAlloc;
            other->mask = mask;
            // The id belongs to the selecting client and not to the window's owner, so the entry
            // goes away with that client through OtherClientGone.
            other->resource = FakeClientID(client->index);
            if (!AddResource(other->resource, RT_OTHERCLIENT, win)) {
                Xfree(other);
                return BadAlloc;
            }
            // Linked only once the resource exists, so a failure above leaves the window's list
            // unchanged.
            other->next = otherClientsOf(win);
            win->optional->otherClients = other;
        }
    }
    if (motionHintWindow == win && (mask & PointerMotionHintMask) && !(oldMask & PointerMotionHintMask) &&
        !dixPointerGrabbed())
        motionHintWindow = nullptr;
    RecalculateDeliverableEvents(win);
    return Success;
}

// Stores the mask as a shared table slot when possible, and in the window's optional record when
// all seven slots hold other masks in use.
int EventSuppressForWindow(WindowRecord *win, ClientPtr client, uint32_t mask, int *checkOptional)
{
    if (mask & ~kPropagatable) {
        client->errorValue = mask;
        return BadValue;
    }
    int oldSlot = win->dontPropagate;
    // The window's old reference is dropped first, so a slot that only this window used can be
    // taken over for the new mask.
    if (oldSlot)
        DontPropagateRefCnts[oldSlot]--;
    int slot = 0;
    bool found = mask == 0;
    if (!found) {
        int freeSlot = 0;
        // Goes through all slots unless the mask is found, as an equal mask is preferred to a free
        // slot. Counting down leaves the lowest free one: with 1 and 2 taken by other masks, it is
        // 3.
        for (int i = 7; i > 0; i--) {
            if (DontPropagateRefCnts[i] == 0) {
                freeSlot = i;
            } else if (DontPropagateMasks[i] == mask) {
                slot = i;
                found = true;
                break;
            }
        }
        if (!found && freeSlot) {
            slot = freeSlot;
            DontPropagateMasks[slot] = mask;
            found = true;
        }
    }
    if (found) {
        win->dontPropagate = slot;
        if (slot)
            DontPropagateRefCnts[slot]++;
        // dontPropagateOf prefers the optional record, so its copy must match the slot. The flag
        // lets the caller check whether the record is still needed.
        if (win->optional) {
            win->optional->dontPropagateMask = mask;
            *checkOptional = TRUE;
        }
    } else {
        if (!win->optional && !MakeWindowOptional(win)) {
            // Takes the old reference back, so a failed request leaves the window and the counts
            // as they were.
            if (oldSlot)
                DontPropagateRefCnts[oldSlot]++;
            return BadAlloc;
        }
        win->dontPropagate = 0;
        win->optional->dontPropagateMask = mask;
    }
    RecalculateDeliverableEvents(win);
    return Success;
}

// Walks the subtree below win without recursion, parents before children, because each summary
// builds on the parent's finished one. It has to run after any change to a selection or
// propagation mask, since DeliverDeviceEvents trusts the result.
void RecalculateDeliverableEvents(WindowRecord *win)
{
    WindowRecord *top = win;
    WindowRecord *child = win;
    for (;;) {
        if (child->optional) {
            uint32_t others = 0;
            for (OtherClientsRecord *other = otherClientsOf(child); other; other = other->next)
                others |= other->mask;
            child->optional->otherEventMasks = others;
        }
        uint32_t summary = child->eventMask | otherMasksOf(child);
        // Adds what the ancestors want, less what this window blocks. If the parent wants 0x5 and
        // the window blocks 0x4, 0x1 is added.
        if (child->parent)
            summary |= child->parent->deliverableEvents & ~dontPropagateOf(child) & kPropagatable;
        child->deliverableEvents = static_cast<uint16_t>(summary);
        if (child->firstChild) {
            child = child->firstChild;
            continue;
        }
        // Climbs until a window with a next sibling is found, and stops at top so that the walk
        // does not spread to the siblings of win.
        while (!child->nextSib && child != top)
            child = child->parent;
        if (child == top)
            return;
        child = child->nextSib;
    }
}

// Runs when the resource of a client's selection is freed. The entry must be on the window's list;
// not finding it is fatal.
int OtherClientGone(void *value, XID id)
{
    WindowRecord *win = static_cast<WindowRecord *>(value);
    OtherClientsRecord *prev = nullptr;
    for (OtherClientsRecord *other = otherClientsOf(win); other; prev = other, other = other->next) {
        if (other->resource != id)
            continue;
        if (prev)
            prev->next = other->next;
        else
            win->optional->otherClients = other->next;
        // Noted now, but acted on last: the recalculation still reads the optional record, which
        // CheckWindowOptionalNeed may discard.
        bool empty = !win->optional->otherClients;
        Xfree(other);
        RecalculateDeliverableEvents(win);
        if (empty)
            CheckWindowOptionalNeed(win);
        return Success;
    }
    FatalError("client not on event list");
}

} // extern "C"
