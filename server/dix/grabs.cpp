// Active and passive grabs of the core pointer and keyboard: activation
// and release with their crossing and focus events, the grab requests,
// passive grabs on windows with their wildcard matching, and their removal,
// which may split a wildcard grab.
#include <string.h>

#include <initializer_list>

#include "dix/window.h"
#include "ddx/ddx.h"
#include "dix/events.h"
#include "dix/input.h"
#include "dix/request_reply.h"
#include "dix/stubs.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/xdefs.h"

namespace {

// Event mask bits a pointer grab may name.
constexpr uint32_t kPointerGrabMask = 0x7ffc;
// Eight 32-bit words hold one bit for each detail or modifier value from 0 to 255.
constexpr int kMaskWords = 8;

// The client number sits in the grab's resource ID. This works for passive grabs, whose ID comes
// from FakeClientID, and for active ones built straight from a client's idBase, because just the
// client bits are read.
ClientPtr grabClient(const GrabRecord *grab)
{
    return clients[CLIENT_ID(grab->resource)];
}

// A null grab belongs to nobody, so callers can pass a device's grab pointer without testing it
// first.
bool ofClient(const GrabRecord *grab, ClientPtr client)
{
    return grab && CLIENT_ID(grab->resource) == client->index;
}

bool sameClient(const GrabRecord *a, const GrabRecord *b)
{
    return CLIENT_ID(a->resource) == CLIENT_ID(b->resource);
}

// The list hangs off the window's optional record. A window without that record simply has no
// passive grabs, so null means an empty list here.
GrabRecord *passiveGrabsOf(const WindowRecord *pWin)
{
    return pWin->optional ? static_cast<GrabRecord *>(pWin->optional->passiveGrabs) : nullptr;
}

// The high bits pick the word and the low five the bit: value 38 is word 1, bit 6. Values of 256
// and above have no bit and count as not covered, which keeps a 16-bit detail from indexing past
// the mask.
bool maskBit(const uint32_t *mask, unsigned int value)
{
    return value < 256 && (mask[value >> 5] & (1u << (value & 31)));
}

// first covers second: first is the wildcard with no mask, or with second's
// exact value still in its mask.
bool isInGrabMask(const DetailRec &first, const DetailRec &second, unsigned int wildcard)
{
    if (first.exact != wildcard)
        return false;
    if (!first.pMask)
        return true;
    // A wildcard that carries a mask may have lost values, so it does not cover another wildcard.
    // It covers just those exact values whose bit is still set.
    return second.exact != wildcard && maskBit(first.pMask, second.exact);
}

// Two wildcards do not count as identical here. Whether one covers the other depends on their
// masks, and isInGrabMask settles that.
bool identicalExactDetails(unsigned int first, unsigned int second, unsigned int wildcard)
{
    return first != wildcard && second != wildcard && first == second;
}

bool detailSupersedesSecond(const DetailRec &first, const DetailRec &second, unsigned int wildcard)
{
    return isInGrabMask(first, second, wildcard) || identicalExactDetails(first.exact, second.exact, wildcard);
}

// Both the modifiers and the key or button must be covered. Any key with Control covers key 38
// with Control, but not key 38 with Shift. AnyKey also serves for buttons, since AnyButton has the
// same value, 0.
bool grabSupersedesSecond(const GrabRecord *a, const GrabRecord *b)
{
    return detailSupersedesSecond(a->modifiersDetail, b->modifiersDetail, GRAB_ANY_MODIFIER) &&
           detailSupersedesSecond(a->detail, b->detail, AnyKey);
}

// A new 256-bit mask: the old one (all ones when there is none) without value.
uint32_t *maskWithout(const uint32_t *mask, unsigned int value)
{
    auto *copy = static_cast<uint32_t *>(Xalloc(kMaskWords * sizeof(uint32_t)));
    if (!copy)
        return nullptr;
    if (mask)
        memcpy(copy, mask, kMaskWords * sizeof(uint32_t));
    else
        memset(copy, 0xff, kMaskWords * sizeof(uint32_t));
    // Without this range test a value of 256 or more would write past the eight words. Such a
    // value leaves the copy as it was.
    if (value < 256)
        copy[value >> 5] &= ~(1u << (value & 31));
    return copy;
}

// Frees a grab that is not (or no longer) a resource.
void freeGrab(GrabRecord *grab)
{
    // The grab owns both masks and the cursor reference that CreateGrab took, so they go with it.
    // The caller must have unlinked the grab from its window first, or the list would keep a
    // dangling pointer.
    Xfree(grab->modifiersDetail.pMask);
    Xfree(grab->detail.pMask);
    if (grab->cursor)
        (void)FreeCursor(grab->cursor, 0);
    Xfree(grab);
}

// The confine-to window of a pointer grab can hold the pointer.
bool confineViewable(WindowRecord *confineTo)
{
    // Being realized is not enough: with an empty border region there is no point on the screen to
    // hold the pointer at.
    return confineTo->realized && miRegionHasBoxes(&confineTo->borderSize);
}

// Both ends of the range are accepted. With the last grab at 500 and the server now at 900, times
// 500 and 900 pass while 499 and 901 fail, so a stale request cannot undo a later grab.
bool timeInRange(TimeStamp time, TimeStamp grabTime)
{
    return CompareTimeStamps(time, currentTime) != LATER && CompareTimeStamps(time, grabTime) != EARLIER;
}

// AnyModifier is bit 15, outside the eight real modifier bits, so it needs a test of its own. It
// must also stand alone: AnyModifier combined with Shift is refused.
bool validModifiers(unsigned int modifiers)
{
    return modifiers == AnyModifier || !(modifiers & ~0xffu);
}

// Looks up a window argument that may be None; FALSE for a bad ID.
bool lookupOptionalWindow(ClientPtr client, XID id, WindowRecord **out)
{
    *out = nullptr;
    if (id == None)
        return true;
    *out = SecurityLookupWindow(id, client, SecurityReadAccess);
    return *out != nullptr;
}

// None succeeds with a null cursor. For an unknown ID the client's errorValue is set here, so
// callers just return BadCursor.
bool lookupOptionalCursor(ClientPtr client, XID id, CursorRecord **out)
{
    *out = nullptr;
    if (id == None)
        return true;
    *out = static_cast<CursorRecord *>(SecurityLookupIDByType(client, id, RT_CURSOR, SecurityReadAccess));
    if (!*out)
        client->errorValue = id;
    return *out != nullptr;
}

void writeGrabReply(ClientPtr client, uint8_t status)
{
    xGrabPointerReply rep;
    // Clears the padding as well, so that no leftover stack bytes are sent to the client. The one
    // reply layout serves both the pointer and the keyboard grab request.
    memset(&rep, 0, sizeof rep);
    rep.type = X_Reply;
    rep.status = status;
    rep.sequenceNumber = static_cast<CARD16>(client->sequence);
    // The length counts four-byte units beyond the fixed 32-byte reply, and there are none.
    rep.length = 0;
    dixWriteReply(client, sizeof rep, &rep);
}

// A pattern grab for the ungrab requests.
GrabRecord ungrabPattern(ClientPtr client, DeviceRecord *device, WindowRecord *pWin, int type, unsigned int detail,
                         unsigned int modifiers)
{
    GrabRecord pattern;
    memset(&pattern, 0, sizeof pattern);
    // The bare idBase is enough, because matching compares just the client bits of the two IDs.
    pattern.resource = client->idBase;
    pattern.device = device;
    pattern.window = pWin;
    pattern.modifiersDetail.exact = static_cast<uint16_t>(modifiers);
    // GrabMatchesSecond compares the modifier devices, and the grab requests store the core
    // keyboard there for buttons as well as keys. With another device here the pattern would match
    // none of those grabs.
    pattern.modifierDevice = inputInfo.keyboard;
    pattern.type = static_cast<uint8_t>(type);
    pattern.detail.exact = static_cast<uint16_t>(detail);
    return pattern;
}

} // namespace

extern "C" {

XID dixGrabResource(const GrabRecord *grab)
{
    return grab->resource;
}

// When this returns FALSE the three outputs are left untouched, so a caller must test the result
// before reading them.
int dixPointerGrabInfo(ClientPtr *client, uint32_t *mask, int *ownerEvents)
{
    DeviceRecord *pointer = inputInfo.pointer;
    if (!pointer || !pointer->grab)
        return FALSE;
    *client = grabClient(pointer->grab);
    *mask = pointer->grab->eventMask;
    *ownerEvents = pointer->grab->ownerEvents;
    return TRUE;
}

int dixPointerGrabbed(void)
{
    return inputInfo.pointer && inputInfo.pointer->grab;
}

void ActivateAutomaticPointerGrab(ClientPtr client, WindowRecord *win, uint32_t mask, int ownerEvents)
{
    DeviceRecord *pointer = inputInfo.pointer;
    if (!pointer || !client)
        return;
    // A record on the stack is enough, since ActivatePointerGrab copies it into the device. It has
    // no cursor and no confine-to window, and both modes are asynchronous, so the grab leaves the
    // pointer's shape and range alone and asks for no freeze.
    GrabRecord temp;
    memset(&temp, 0, sizeof temp);
    temp.resource = client->idBase;
    temp.device = pointer;
    temp.window = win;
    temp.ownerEvents = ownerEvents ? 1 : 0;
    temp.keyboardMode = GrabModeAsync;
    temp.pointerMode = GrabModeAsync;
    temp.eventMask = mask;
    pointer->ActivateGrab(pointer, &temp, currentTime, TRUE);
}

// Builds a grab that is neither linked to its window nor registered as a resource. The caller must
// hand it on to be linked or release it with freeGrab. The zeroed memory leaves both masks null,
// so a wildcard detail starts out covering every value.
GrabRecord *CreateGrab(int client, DeviceRecord *device, WindowRecord *window, uint32_t eventMask, int ownerEvents,
                       int keyboardMode, int pointerMode, DeviceRecord *modDevice, unsigned int modifiers, int type,
                       unsigned int keybut, WindowRecord *confineTo, CursorRecord *cursor)
{
    auto *grab = static_cast<GrabRecord *>(Xcalloc(sizeof(GrabRecord)));
    if (!grab)
        return nullptr;
    // A server-made ID that carries the client's bits. Once the grab is added as a resource under
    // it, the grab is released together with the client's other resources.
    grab->resource = FakeClientID(client);
    grab->device = device;
    grab->coreGrab = device == inputInfo.keyboard || device == inputInfo.pointer;
    grab->window = window;
    grab->eventMask = eventMask;
    grab->ownerEvents = ownerEvents ? 1 : 0;
    grab->keyboardMode = keyboardMode ? 1 : 0;
    grab->pointerMode = pointerMode ? 1 : 0;
    grab->modifiersDetail.exact = static_cast<uint16_t>(modifiers);
    grab->modifierDevice = modDevice;
    grab->coreMods = modDevice == inputInfo.keyboard || modDevice == inputInfo.pointer;
    grab->type = static_cast<uint8_t>(type);
    grab->detail.exact = static_cast<uint16_t>(keybut);
    grab->confineTo = confineTo;
    grab->cursor = cursor;
    // The grab holds its own reference, so the cursor outlives the client freeing its cursor ID.
    // freeGrab gives the reference back.
    if (cursor)
        dixReferenceCursor(cursor);
    return grab;
}

// Tells whether some event could trigger both grabs. The answer is the same with the arguments
// swapped; AddPassiveGrabToList uses it to find conflicts, and TryPassiveGrabsOnWindow to compare
// an event with a grab.
int GrabMatchesSecond(const GrabRecord *a, const GrabRecord *b)
{
    // Keys and buttons share the same number range, so the type must agree before details mean
    // anything: button 1 and key 1 do not meet.
    if (a->device != b->device || a->modifierDevice != b->modifierDevice || a->type != b->type)
        return FALSE;
    if (grabSupersedesSecond(a, b) || grabSupersedesSecond(b, a))
        return TRUE;
    // The last two tests catch grabs that overlap though neither covers the other. Any key with
    // Control and key 38 with any modifier both claim Control with key 38; which of the two tests
    // finds it depends on the argument order.
    if (detailSupersedesSecond(b->detail, a->detail, AnyKey) &&
        detailSupersedesSecond(a->modifiersDetail, b->modifiersDetail, GRAB_ANY_MODIFIER))
        return TRUE;
    if (detailSupersedesSecond(a->detail, b->detail, AnyKey) &&
        detailSupersedesSecond(b->modifiersDetail, a->modifiersDetail, GRAB_ANY_MODIFIER))
        return TRUE;
    return FALSE;
}

// The resource delete procedure for passive grabs: it takes the grab off its window's list and
// frees it. Code that wants a registered grab gone calls FreeResource and lets this run, so that
// the resource table and the list stay in step.
int DeletePassiveGrab(void *value, XID)
{
    auto *grab = static_cast<GrabRecord *>(value);
    WindowRecord *pWin = grab->window;
    // A grab whose resource could not be added was never linked.
    if (pWin && pWin->optional) {
        // Walks the links rather than the grabs, so removing the first grab and removing a later
        // one are the same assignment.
        for (auto **link = reinterpret_cast<GrabRecord **>(&pWin->optional->passiveGrabs); *link;
             link = &(*link)->next) {
            if (*link == grab) {
                *link = grab->next;
                // With its last grab gone the window may drop its optional record. The loop has to
                // stop right after this, because its link may point into that record.
                if (!pWin->optional->passiveGrabs)
                    CheckWindowOptionalNeed(pWin);
                break;
            }
        }
    }
    freeGrab(grab);
    return Success;
}

// Takes over the grab: on failure it has been freed by the time this returns, and the caller must
// not touch it again.
int AddPassiveGrabToList(GrabRecord *grab)
{
    for (GrabRecord *other = passiveGrabsOf(grab->window); other; other = other->next) {
        // An overlap is a conflict just when the other grab belongs to a different client. A
        // client's own overlapping grab is added beside the old one, and since new grabs go to the
        // head of the list and the first match wins, the newer one takes effect.
        if (GrabMatchesSecond(grab, other) && !sameClient(grab, other)) {
            freeGrab(grab);
            return BadAccess;
        }
    }
    WindowRecord *pWin = grab->window;
    if (!pWin->optional && !MakeWindowOptional(pWin)) {
        freeGrab(grab);
        return BadAlloc;
    }
    grab->next = passiveGrabsOf(pWin);
    pWin->optional->passiveGrabs = grab;
    // On failure the delete procedure unlinks and frees the grab.
    if (!AddResource(grab->resource, RT_PASSIVEGRAB, grab))
        return BadAlloc;
    return Success;
}

// Works in two passes. The first builds the replacement masks, split grabs and deletions without
// changing a grab on the list; the second applies them. If memory runs out in the first pass the
// list stays as it was and the result is FALSE. Finding nothing to remove counts as success.
int DeletePassiveGrabFromList(GrabRecord *pattern)
{
    WindowRecord *pWin = pattern->window;
    int count = 0;
    for (GrabRecord *grab = passiveGrabsOf(pWin); grab; grab = grab->next)
        count++;
    if (!count)
        return TRUE;
    // A mask swap waiting for the second pass: the field in the live grab, and the new mask to
    // store there.
    struct MaskUpdate {
        uint32_t **field;
        uint32_t *mask;
    };
    // One slot per existing grab is enough in each array, as a grab leads to at most one deletion,
    // one split and one mask change.
    auto **deletes = static_cast<GrabRecord **>(Xalloc(count * static_cast<long>(sizeof(GrabRecord *))));
    auto **adds = static_cast<GrabRecord **>(Xalloc(count * static_cast<long>(sizeof(GrabRecord *))));
    auto *updates = static_cast<MaskUpdate *>(Xalloc(count * static_cast<long>(sizeof(MaskUpdate))));
    bool ok = deletes && adds && updates;
    int nDeletes = 0, nAdds = 0, nUpdates = 0;
    // Queues a copy of the mask with the value removed. The grab's own field is left alone until
    // it is certain that the whole removal can succeed.
    auto update = [&](uint32_t **field, unsigned int value) {
        uint32_t *mask = maskWithout(*field, value);
        if (!mask)
            return false;
        updates[nUpdates++] = {field, mask};
        return true;
    };
    const unsigned int detail = pattern->detail.exact;
    const unsigned int modifiers = pattern->modifiersDetail.exact;
    for (GrabRecord *grab = passiveGrabsOf(pWin); grab && ok; grab = grab->next) {
        // Other clients' grabs stay, even where the pattern overlaps them.
        if (!sameClient(grab, pattern) || !GrabMatchesSecond(grab, pattern))
            continue;
        const bool anyDetail = grab->detail.exact == AnyKey;
        const bool anyMods = grab->modifiersDetail.exact == GRAB_ANY_MODIFIER;
        // The pattern covers this grab completely, so nothing of it remains. In the branches below
        // just a part is removed, and the rest must go on working.
        if (grabSupersedesSecond(pattern, grab)) {
            deletes[nDeletes++] = grab;
        } else if (anyDetail && !anyMods) {
            // Here the pattern must name one key, or it would have covered the grab. Removing key
            // 38 from any key with Control clears bit 38 and leaves Control with the other keys
            // grabbed.
            ok = update(&grab->detail.pMask, detail);
        } else if (anyMods && !anyDetail) {
            // The mirror case: removing Control, value 4, from key 38 with any modifier clears bit
            // 4 of the modifier mask.
            ok = update(&grab->modifiersDetail.pMask, modifiers);
        } else if (detail != AnyKey && modifiers != GRAB_ANY_MODIFIER) {
            // Both wildcards: the key leaves the wildcard grab and comes back
            // as a grab of its own for every other modifier combination.
            ok = update(&grab->detail.pMask, detail);
            if (!ok)
                break;
            // Example: removing Control with key 38 from any key with any modifier. The old grab
            // loses key 38 altogether, and this new grab covers key 38 with each modifier
            // combination except Control. Its mask starts from the old grab's modifier mask, so
            // combinations removed earlier stay removed.
            GrabRecord *split = CreateGrab(CLIENT_ID(grab->resource), grab->device, pWin, grab->eventMask,
                                           grab->ownerEvents, grab->keyboardMode, grab->pointerMode,
                                           grab->modifierDevice, GRAB_ANY_MODIFIER, grab->type, detail,
                                           grab->confineTo, grab->cursor);
            if (!split) {
                ok = false;
            } else if (!(split->modifiersDetail.pMask = maskWithout(grab->modifiersDetail.pMask, modifiers))) {
                // Not yet a resource, so it is freed directly. When AddResource fails below, the
                // delete procedure has already freed the split and nothing more is needed.
                freeGrab(split);
                ok = false;
            } else if (!AddResource(split->resource, RT_PASSIVEGRAB, split)) {
                ok = false;
            } else {
                // Registered but not yet on the window's list; the second pass links it.
                adds[nAdds++] = split;
            }
        } else if (detail == AnyKey) {
            // The pattern is any key with one modifier combination, so that combination goes for
            // all keys and no split is needed.
            ok = update(&grab->modifiersDetail.pMask, modifiers);
        } else {
            // The pattern is one key with any modifier, so clearing the key is enough.
            ok = update(&grab->detail.pMask, detail);
        }
    }
    if (!ok) {
        // The splits are resources already, so they are undone through FreeResource.
        // DeletePassiveGrab does not find them on the list and just frees them.
        for (int i = 0; i < nAdds; i++)
            FreeResource(adds[i]->resource, RT_NONE);
        for (int i = 0; i < nUpdates; i++)
            Xfree(updates[i].mask);
    } else {
        for (int i = 0; i < nUpdates; i++) {
            Xfree(*updates[i].field);
            *updates[i].field = updates[i].mask;
        }
        // The new grabs go in before the deletions, which may free the
        // window's optional record once its list is empty.
        for (int i = 0; i < nAdds; i++) {
            adds[i]->next = passiveGrabsOf(pWin);
            pWin->optional->passiveGrabs = adds[i];
        }
        // DeletePassiveGrab takes each grab off the window's list, so there is no unlinking to do
        // here.
        for (int i = 0; i < nDeletes; i++)
            FreeResource(deletes[i]->resource, RT_NONE);
    }
    Xfree(deletes);
    Xfree(adds);
    Xfree(updates);
    return ok;
}

void ActivatePointerGrab(DeviceRecord *mouse, GrabRecord *grab, TimeStamp time, int autoGrab)
{
    // A grab that is being replaced counts as the pointer's last place, ahead of the window under
    // the sprite. The crossing events start from there.
    WindowRecord *oldWin = mouse->grab ? mouse->grab->window : dixSprite.win;
    if (grab->confineTo && dixSprite.hotPhys.pScreen) {
        // The old coordinates belong to another screen, so the position is set to 0,0 before the
        // pointer is confined on the new one.
        if (grab->confineTo->drawable.pScreen != dixSprite.hotPhys.pScreen)
            dixSprite.hotPhys.x = dixSprite.hotPhys.y = 0;
        ConfineCursorToWindow(grab->confineTo, FALSE, TRUE);
    }
    // Sent while the device still holds its old grab state; the new grab is installed further
    // down.
    if (oldWin)
        DoEnterLeaveEvents(oldWin, grab->window, NotifyGrab);
    if (mouse->valuator)
        mouse->valuator->motionHintWin = nullptr;
    // While saved events are being replayed the grab takes the time of the replay, so that later
    // time checks compare with the event and not with the moment of replay.
    mouse->grabTime = syncEvents.playingEvents ? syncEvents.time : time;
    // This reference belongs to the active copy, and DeactivatePointerGrab drops it. A grab that
    // replaces another overwrites the old cursor pointer, so the caller must save it first and
    // release it, as ProcGrabPointer does.
    if (grab->cursor)
        dixReferenceCursor(grab->cursor);
    // The device keeps a copy, so callers may pass a record on their stack, and removing a passive
    // grab from its window does not end the active grab it started.
    mouse->activeGrab = *grab;
    mouse->grab = &mouse->activeGrab;
    mouse->fromPassiveGrab = autoGrab;
    PostNewCursor();
    // The grabbed device's own mode goes first and the other device's second; the keyboard version
    // passes them the other way round.
    CheckGrabForSyncs(mouse, mouse->grab->pointerMode, mouse->grab->keyboardMode);
}

void DeactivatePointerGrab(DeviceRecord *mouse)
{
    GrabRecord *grab = mouse->grab;
    if (!grab)
        return;
    if (mouse->valuator)
        mouse->valuator->motionHintWin = nullptr;
    // This clears the pointer but not the activeGrab record it pointed to, so the window,
    // confine-to and cursor fields can still be read below.
    mouse->grab = nullptr;
    mouse->sync.state = NOT_GRABBED;
    mouse->fromPassiveGrab = FALSE;
    // Other devices may be held frozen on behalf of this grab. Their links must go before
    // ComputeFreezes runs at the end, or they would still refer to a grab that is over.
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next)
        if (dev->sync.other == grab)
            dev->sync.other = nullptr;
    if (dixSprite.win)
        DoEnterLeaveEvents(grab->window, dixSprite.win, NotifyUngrab);
    // Lifts the confinement by confining the pointer to the root window, the first entry of the
    // sprite trace.
    if (grab->confineTo && spriteTraceGood > 0)
        ConfineCursorToWindow(spriteTrace[0], FALSE, FALSE);
    PostNewCursor();
    if (grab->cursor)
        (void)FreeCursor(grab->cursor, 0);
    ComputeFreezes();
}

// The keyboard counterpart of ActivatePointerGrab. It sends focus events instead of crossing
// events and does nothing about cursors or confinement.
void ActivateKeyboardGrab(DeviceRecord *keybd, GrabRecord *grab, TimeStamp time, int passive)
{
    WindowRecord *oldWin;
    if (keybd->grab)
        oldWin = keybd->grab->window;
    else if (keybd->focus)
        oldWin = keybd->focus->win;
    else
        oldWin = dixSprite.win;
    // FollowKeyboardWin is a marker and not a real window, so it is replaced by the window that
    // has the keyboard focus before events are sent for it.
    if (oldWin == FollowKeyboardWin)
        oldWin = dixKeyboardFocusWindow();
    if (keybd->valuator)
        keybd->valuator->motionHintWin = nullptr;
    DoFocusEvents(keybd, oldWin, grab->window, NotifyGrab);
    keybd->grabTime = syncEvents.playingEvents ? syncEvents.time : time;
    keybd->activeGrab = *grab;
    keybd->grab = &keybd->activeGrab;
    keybd->fromPassiveGrab = passive;
    CheckGrabForSyncs(keybd, keybd->grab->keyboardMode, keybd->grab->pointerMode);
}

void DeactivateKeyboardGrab(DeviceRecord *keybd)
{
    GrabRecord *grab = keybd->grab;
    if (!grab)
        return;
    // Focus returns to the device's focus window, or to the window under the pointer for a device
    // without focus.
    WindowRecord *focusWin = keybd->focus ? keybd->focus->win : dixSprite.win;
    if (focusWin == FollowKeyboardWin)
        focusWin = dixKeyboardFocusWindow();
    if (keybd->valuator)
        keybd->valuator->motionHintWin = nullptr;
    keybd->grab = nullptr;
    keybd->sync.state = NOT_GRABBED;
    keybd->fromPassiveGrab = FALSE;
    for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next)
        if (dev->sync.other == grab)
            dev->sync.other = nullptr;
    DoFocusEvents(keybd, grab->window, focusWin, NotifyUngrab);
    ComputeFreezes();
}

// Bad arguments come back as a protocol error. A grab that is merely refused returns Success, with
// the reason in the status, so callers must look at both.
int GrabDevice(ClientPtr client, DeviceRecord *dev, unsigned int thisMode, unsigned int otherMode, XID grabWindow,
               unsigned int ownerEvents, uint32_t ctime, uint32_t mask, uint8_t *status)
{
    // Brings the server time up to date first, since the range check below refuses times later
    // than it.
    UpdateCurrentTime();
    for (unsigned int value : {thisMode, otherMode, ownerEvents}) {
        if (value > 1) {
            client->errorValue = value;
            return BadValue;
        }
    }
    WindowRecord *pWin = SecurityLookupWindow(grabWindow, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    TimeStamp time = ClientTimeToServerTime(ctime);
    GrabRecord *grab = dev->grab;
    // The order of the tests decides which status is reported when several apply. A client's own
    // active grab is no obstacle; the new one replaces it.
    if (grab && !ofClient(grab, client)) {
        *status = AlreadyGrabbed;
    } else if (!pWin->realized) {
        *status = GrabNotViewable;
    } else if (!timeInRange(time, dev->grabTime)) {
        *status = GrabInvalidTime;
    } else if (dev->sync.frozen && dev->sync.other && !ofClient(dev->sync.other, client)) {
        *status = GrabFrozen;
    } else {
        GrabRecord temp;
        memset(&temp, 0, sizeof temp);
        temp.window = pWin;
        temp.resource = client->idBase;
        temp.ownerEvents = ownerEvents ? 1 : 0;
        // The keyboard fields hold the grabbed device's own mode, whatever that device is.
        // ActivateKeyboardGrab reads them that way.
        temp.keyboardMode = thisMode ? 1 : 0;
        temp.pointerMode = otherMode ? 1 : 0;
        temp.eventMask = mask;
        temp.device = dev;
        dev->ActivateGrab(dev, &temp, time, FALSE);
        *status = GrabSuccess;
    }
    return Success;
}

// Tries the passive grabs from the root window downwards, beginning at index checkFirst. The first
// match wins, so a grab on an outer window beats one on a window inside it.
int CheckDeviceGrabs(DeviceRecord *device, xEvent *event, int checkFirst, int count)
{
    const int type = event->u.u.type;
    // A button press can start a passive grab just when it is the first button to go down. The
    // extension's event type is compared only once it is non-zero.
    if ((type == ButtonPress || (DeviceButtonPress && type == DeviceButtonPress)) &&
        (!device->button || device->button->buttonsDown != 1))
        return FALSE;
    int i = checkFirst;
    FocusClassRecord *focus = device->focus;
    if (focus) {
        WindowRecord *pWin = nullptr;
        // For a device with focus, the windows from the root to the focus window come first.
        for (; i < focus->traceGood; i++) {
            pWin = focus->trace[i];
            if (pWin->optional && TryPassiveGrabsOnWindow(pWin, device, event, count))
                return TRUE;
        }
        // The search goes on below the focus window just when the pointer is inside it. With a
        // focus trace of root and A and a sprite trace of root, A and B, i ends at 2, entry 1 of
        // the sprite trace is A, and B is tried next. With no focus, or the pointer elsewhere, it
        // ends here.
        if (focus->win == NoneWin || i >= spriteTraceGood || (i > checkFirst && pWin != spriteTrace[i - 1]))
            return FALSE;
    }
    for (; i < spriteTraceGood; i++) {
        WindowRecord *pWin = spriteTrace[i];
        if (pWin->optional && TryPassiveGrabsOnWindow(pWin, device, event, count))
            return TRUE;
    }
    return FALSE;
}

// Describes the event as a grab with exact details, so that the same matching code used between
// grabs also finds the one it triggers. When a grab matches, it is activated and the event is
// delivered to its client.
int TryPassiveGrabsOnWindow(WindowRecord *pWin, DeviceRecord *device, xEvent *event, int count)
{
    const int type = event->u.u.type;
    GrabRecord temp;
    memset(&temp, 0, sizeof temp);
    temp.window = pWin;
    temp.device = device;
    temp.type = static_cast<uint8_t>(type);
    temp.detail.exact = event->u.u.detail;
    for (GrabRecord *grab = passiveGrabsOf(pWin); grab; grab = grab->next) {
        DeviceRecord *modDevice = grab->modifierDevice;
        // Each grab names its own modifier device, so this part of the description is filled in
        // again for every grab on the list.
        temp.modifierDevice = modDevice;
        uint16_t state = 0;
        // A key press is matched against the modifiers held before it. Pressing Control itself
        // therefore matches a grab with no modifiers, not one that asks for Control.
        if (modDevice && modDevice->key)
            state = modDevice == device && type == KeyPress ? modDevice->key->prevState : modDevice->key->state;
        temp.modifiersDetail.exact = state;
        if (!GrabMatchesSecond(&temp, grab) || (grab->confineTo && !confineViewable(grab->confineTo)))
            continue;
        // The access check is made for the client that owns the window, which may differ from the
        // grab's owner. A refusal ends the search on this window.
        int owner = CLIENT_ID(pWin->drawable.id);
        if (!dixDeviceAccessAllowed(owner < MAXCLIENTS ? clients[owner] : nullptr, device, FALSE))
            return FALSE;
        device->ActivateGrab(device, grab, currentTime, TRUE);
        // The triggering event goes to the grabbing client even when the grab's event mask leaves
        // it out, since the event's own filter is passed as the mask.
        FixUpEventFromWindow(event, grab->window, None, TRUE);
        (void)TryClientEvents(grabClient(grab), event, count, filters[type], filters[type], grab);
        // A synchronous grab has just frozen the device. The event is kept so that it can be
        // processed again if the client asks for a replay.
        if (device->sync.state == FROZEN_NO_EVENT) {
            dixSaveFrozenEvent(device, event, count);
            device->sync.state = FROZEN_WITH_EVENT;
        }
        return TRUE;
    }
    return FALSE;
}

// The device must have an active grab. With ownerEvents set, normal delivery is tried first; if
// nothing was delivered, the event is reported to the grabbing client relative to the grab window,
// subject to the grab's mask.
void DeliverGrabbedEvent(xEvent *event, DeviceRecord *thisDev, int deactivateGrab, int count)
{
    GrabRecord *grab = thisDev->grab;
    const int type = event->u.u.type;
    int deliveries = 0;
    if (grab->ownerEvents) {
        WindowRecord *focus = PointerRootWin;
        if (thisDev->focus) {
            focus = thisDev->focus->win;
            if (focus == FollowKeyboardWin)
                focus = dixKeyboardFocusWindow();
        }
        WindowRecord *spriteWin = dixSprite.win;
        // Without a focus limit the event starts at the window under the pointer. If that window
        // is the focus window or inside it, delivery still starts there but is given the focus
        // window as its limit. Otherwise it goes to the focus window itself. A null focus delivers
        // nothing, which leaves the event to the grab window.
        if (focus == PointerRootWin)
            deliveries = DeliverDeviceEvents(spriteWin, event, grab, nullptr, thisDev->id, count);
        else if (focus && (focus == spriteWin || IsParent(focus, spriteWin)))
            deliveries = DeliverDeviceEvents(spriteWin, event, grab, focus, thisDev->id, count);
        else if (focus)
            deliveries = DeliverDeviceEvents(focus, event, grab, focus, thisDev->id, count);
    }
    const bool motion = type == MotionNotify || (DeviceMotionNotify && type == DeviceMotionNotify);
    if (!deliveries) {
        FixUpEventFromWindow(event, grab->window, None, TRUE);
        deliveries = TryClientEvents(grabClient(grab), event, count, grab->eventMask, filters[type], grab);
        if (deliveries > 0 && motion && thisDev->valuator)
            thisDev->valuator->motionHintWin = grab->window;
    }
    // Motion never freezes the device here, and neither does an event that ends the grab.
    if (deliveries > 0 && !deactivateGrab && !motion)
        dixFreezeOnDelivery(thisDev, event, count);
}

// Starts over after a pass that released something, because ending a grab sends events and
// recomputes freezes. It stops once a full pass finds no grab of this client.
void ReleaseActiveGrabs(ClientPtr client)
{
    bool released;
    do {
        released = false;
        for (DeviceRecord *dev = inputInfo.devices; dev; dev = dev->next) {
            if (ofClient(dev->grab, client)) {
                dev->DeactivateGrab(dev);
                released = true;
            }
        }
    } while (released);
}

int ProcGrabPointer(ClientPtr client)
{
    if (client->requestLength != sizeof(xGrabPointerReq) / 4)
        return BadLength;
    auto *req = static_cast<xGrabPointerReq *>(client->requestBuffer);
    DeviceRecord *device = inputInfo.pointer;
    UpdateCurrentTime();
    for (unsigned int value : {unsigned(req->pointerMode), unsigned(req->keyboardMode), unsigned(req->ownerEvents)}) {
        if (value > 1) {
            client->errorValue = value;
            return BadValue;
        }
    }
    // The mask 0x7ffc leaves out bits 0 and 1, key press and key release, which a pointer grab
    // cannot select. The old-bugs setting lets such masks through.
    if ((req->eventMask & ~kPointerGrabMask) && !permitOldBugs) {
        client->errorValue = req->eventMask;
        return BadValue;
    }
    WindowRecord *pWin = SecurityLookupWindow(req->grabWindow, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    WindowRecord *confineTo;
    if (!lookupOptionalWindow(client, req->confineTo, &confineTo))
        return BadWindow;
    CursorRecord *cursor;
    if (!lookupOptionalCursor(client, req->cursor, &cursor))
        return BadCursor;
    if (!device)
        return BadImplementation;
    TimeStamp time = ClientTimeToServerTime(req->time);
    GrabRecord *grab = device->grab;
    uint8_t status;
    // A refused grab is not a protocol error: the reply is sent either way, and its status tells
    // the client why. When several reasons apply, the first test to match decides.
    if (grab && !ofClient(grab, client)) {
        status = AlreadyGrabbed;
    } else if (!pWin->realized || (confineTo && !confineViewable(confineTo))) {
        status = GrabNotViewable;
    } else if (device->sync.frozen && device->sync.other && !ofClient(device->sync.other, client)) {
        status = GrabFrozen;
    } else if (!timeInRange(time, device->grabTime)) {
        status = GrabInvalidTime;
    } else {
        CursorRecord *oldCursor = nullptr;
        if (grab) {
            // Activation confines the pointer just when the new grab names a window, so a limit
            // left by the client's previous grab has to be lifted here.
            if (grab->confineTo && !confineTo && spriteTraceGood > 0)
                ConfineCursorToWindow(spriteTrace[0], FALSE, FALSE);
            // Activation overwrites the old grab record, so its cursor is saved now. It is
            // released after activation, so that using the same cursor again cannot drop its last
            // reference in between.
            oldCursor = grab->cursor;
        }
        GrabRecord temp;
        memset(&temp, 0, sizeof temp);
        temp.cursor = cursor;
        temp.resource = client->idBase;
        temp.ownerEvents = req->ownerEvents;
        temp.eventMask = req->eventMask;
        temp.confineTo = confineTo;
        temp.window = pWin;
        temp.keyboardMode = req->keyboardMode;
        temp.pointerMode = req->pointerMode;
        temp.device = device;
        device->ActivateGrab(device, &temp, time, FALSE);
        if (oldCursor)
            (void)FreeCursor(oldCursor, 0);
        status = GrabSuccess;
    }
    writeGrabReply(client, status);
    return client->noClientException;
}

int ProcChangeActivePointerGrab(ClientPtr client)
{
    if (client->requestLength != sizeof(xChangeActivePointerGrabReq) / 4)
        return BadLength;
    auto *req = static_cast<xChangeActivePointerGrabReq *>(client->requestBuffer);
    DeviceRecord *device = inputInfo.pointer;
    if ((req->eventMask & ~kPointerGrabMask) && !permitOldBugs) {
        client->errorValue = req->eventMask;
        return BadValue;
    }
    CursorRecord *cursor;
    if (!lookupOptionalCursor(client, req->cursor, &cursor))
        return BadCursor;
    GrabRecord *grab = device ? device->grab : nullptr;
    // There is no reply. A request from a client that does not hold the grab, or with a time out
    // of range, is ignored without an error.
    if (!ofClient(grab, client))
        return client->noClientException;
    TimeStamp time = ClientTimeToServerTime(req->time);
    if (!timeInRange(time, device->grabTime))
        return client->noClientException;
    CursorRecord *oldCursor = grab->cursor;
    grab->cursor = cursor;
    // The new reference is taken before the old one is dropped, which matters when both are the
    // same cursor.
    if (cursor)
        dixReferenceCursor(cursor);
    PostNewCursor();
    if (oldCursor)
        (void)FreeCursor(oldCursor, 0);
    grab->eventMask = req->eventMask;
    return client->noClientException;
}

static int ungrabDevice(ClientPtr client, DeviceRecord *device)
{
    if (client->requestLength != sizeof(xResourceReq) / 4)
        return BadLength;
    auto *req = static_cast<xResourceReq *>(client->requestBuffer);
    UpdateCurrentTime();
    if (!device)
        return client->noClientException;
    // The ungrab requests have the layout of a plain resource request, and the field called id
    // holds their timestamp.
    TimeStamp time = ClientTimeToServerTime(req->id);
    if (ofClient(device->grab, client) && timeInRange(time, device->grabTime))
        device->DeactivateGrab(device);
    return client->noClientException;
}

int ProcUngrabPointer(ClientPtr client)
{
    return ungrabDevice(client, inputInfo.pointer);
}

int ProcUngrabKeyboard(ClientPtr client)
{
    return ungrabDevice(client, inputInfo.keyboard);
}

int ProcGrabKeyboard(ClientPtr client)
{
    if (client->requestLength != sizeof(xGrabKeyboardReq) / 4)
        return BadLength;
    auto *req = static_cast<xGrabKeyboardReq *>(client->requestBuffer);
    DeviceRecord *keyboard = inputInfo.keyboard;
    if (!keyboard)
        return BadImplementation;
    // This status stands when the client may not use the keyboard. GrabDevice overwrites it
    // otherwise, unless it returns an error, in which case no reply is sent.
    uint8_t status = AlreadyGrabbed;
    if (dixDeviceAccessAllowed(client, keyboard, TRUE)) {
        int result = GrabDevice(client, keyboard, req->keyboardMode, req->pointerMode, req->grabWindow,
                                req->ownerEvents, req->time, KeyPressMask | KeyReleaseMask, &status);
        if (result != Success)
            return result;
    }
    writeGrabReply(client, status);
    return client->noClientException;
}

int ProcGrabButton(ClientPtr client)
{
    if (client->requestLength != sizeof(xGrabButtonReq) / 4)
        return BadLength;
    auto *req = static_cast<xGrabButtonReq *>(client->requestBuffer);
    for (unsigned int value : {unsigned(req->pointerMode), unsigned(req->keyboardMode)}) {
        if (value > 1) {
            client->errorValue = value;
            return BadValue;
        }
    }
    if (!validModifiers(req->modifiers)) {
        client->errorValue = req->modifiers;
        return BadValue;
    }
    if (req->ownerEvents > 1) {
        client->errorValue = req->ownerEvents;
        return BadValue;
    }
    if ((req->eventMask & ~kPointerGrabMask) && !permitOldBugs) {
        client->errorValue = req->eventMask;
        return BadValue;
    }
    WindowRecord *pWin = SecurityLookupWindow(req->grabWindow, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    WindowRecord *confineTo;
    if (!lookupOptionalWindow(client, req->confineTo, &confineTo))
        return BadWindow;
    CursorRecord *cursor;
    if (!lookupOptionalCursor(client, req->cursor, &cursor))
        return BadCursor;
    if (!inputInfo.pointer || !inputInfo.keyboard)
        return BadImplementation;
    uint32_t mask = req->eventMask;
    // With the old-bugs setting, button press and release are reported even if the client did not
    // ask for them.
    if (permitOldBugs)
        mask |= ButtonPressMask | ButtonReleaseMask;
    // The pointer is grabbed, but the modifiers are read from the core keyboard. ungrabPattern
    // must name the same two devices to find this grab again.
    GrabRecord *grab = CreateGrab(client->index, inputInfo.pointer, pWin, mask, req->ownerEvents, req->keyboardMode,
                                  req->pointerMode, inputInfo.keyboard, req->modifiers, ButtonPress, req->button,
                                  confineTo, cursor);
    if (!grab)
        return BadAlloc;
    int result = AddPassiveGrabToList(grab);
    return result == Success ? client->noClientException : result;
}

int ProcGrabKey(ClientPtr client)
{
    if (client->requestLength != sizeof(xGrabKeyReq) / 4)
        return BadLength;
    auto *req = static_cast<xGrabKeyReq *>(client->requestBuffer);
    DeviceRecord *keyboard = inputInfo.keyboard;
    if (!keyboard || !keyboard->key)
        return BadImplementation;
    for (unsigned int value : {unsigned(req->ownerEvents), unsigned(req->pointerMode), unsigned(req->keyboardMode)}) {
        if (value > 1) {
            client->errorValue = value;
            return BadValue;
        }
    }
    const KeySymsRec &keys = keyboard->key->curKeySyms;
    // AnyKey is 0, below the lowest valid key code, so it has to be let through explicitly.
    if ((req->key > keys.maxKeyCode || req->key < keys.minKeyCode) && req->key != AnyKey) {
        client->errorValue = req->key;
        return BadValue;
    }
    if (!validModifiers(req->modifiers)) {
        client->errorValue = req->modifiers;
        return BadValue;
    }
    WindowRecord *pWin = SecurityLookupWindow(req->grabWindow, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    GrabRecord *grab = CreateGrab(client->index, keyboard, pWin, KeyPressMask | KeyReleaseMask, req->ownerEvents,
                                  req->keyboardMode, req->pointerMode, keyboard, req->modifiers, KeyPress, req->key,
                                  nullptr, nullptr);
    if (!grab)
        return BadAlloc;
    int result = AddPassiveGrabToList(grab);
    return result == Success ? client->noClientException : result;
}

int ProcUngrabButton(ClientPtr client)
{
    if (client->requestLength != sizeof(xUngrabButtonReq) / 4)
        return BadLength;
    auto *req = static_cast<xUngrabButtonReq *>(client->requestBuffer);
    if (!validModifiers(req->modifiers)) {
        client->errorValue = req->modifiers;
        return BadValue;
    }
    WindowRecord *pWin = SecurityLookupWindow(req->grabWindow, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    if (!inputInfo.pointer)
        return BadImplementation;
    // The pattern can live on the stack: it is just compared with the window's grabs, never linked
    // or stored. The one failure reported is lack of memory; if no grab matches, the request still
    // succeeds.
    GrabRecord pattern = ungrabPattern(client, inputInfo.pointer, pWin, ButtonPress, req->button, req->modifiers);
    if (!DeletePassiveGrabFromList(&pattern))
        return BadAlloc;
    return client->noClientException;
}

int ProcUngrabKey(ClientPtr client)
{
    if (client->requestLength != sizeof(xUngrabKeyReq) / 4)
        return BadLength;
    auto *req = static_cast<xUngrabKeyReq *>(client->requestBuffer);
    DeviceRecord *keyboard = inputInfo.keyboard;
    WindowRecord *pWin = SecurityLookupWindow(req->grabWindow, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    if (!keyboard || !keyboard->key)
        return BadImplementation;
    const KeySymsRec &keys = keyboard->key->curKeySyms;
    if ((req->key > keys.maxKeyCode || req->key < keys.minKeyCode) && req->key != AnyKey) {
        client->errorValue = req->key;
        return BadValue;
    }
    if (!validModifiers(req->modifiers)) {
        client->errorValue = req->modifiers;
        return BadValue;
    }
    GrabRecord pattern = ungrabPattern(client, keyboard, pWin, KeyPress, req->key, req->modifiers);
    if (!DeletePassiveGrabFromList(&pattern))
        return BadAlloc;
    return client->noClientException;
}

} // extern "C"
