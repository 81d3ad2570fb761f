// Grabs: wildcard matching, deleting part of a wildcard grab (all or
// nothing), supersede rules between clients, the grab requests' statuses,
// the release of a closing client's synchronous grab, and the crossing and
// focus events a grab activation and release produce.
#include "input_support.h"

#include "dix/window.h"

#include "dix/window.h"

namespace {

using inputtest::crossingOf;
using inputtest::Seen;
using inputtest::typesOf;

// Each test starts from three windows: win, its child, and other beside them, with the pointer
// over child. The helpers send core requests as a numbered client and hand back the status, while
// grabsOn, grabCount and matches read the window's passive grab list directly, so a test can
// compare the answer with the stored state.
class GrabTest : public inputtest::InputWorld {
protected:
    void SetUp() override
    {
        InputWorld::SetUp();
        win = window(1, root, 100, 100, 200, 200);
        // The child's position is relative to win, so it covers about (120..170, 120..170) on the
        // root; the pointer at (150, 150) is therefore in child as well as in win.
        child = window(1, win, 20, 20, 50, 50);
        other = window(2, root, 400, 100, 200, 200);
        moveTo(150, 150);
        // The set-up moves the pointer, so events produced so far are dropped and the tests
        // compare only their own.
        clearOutput();
    }

    // A grab pattern as a device event would build it.
    GrabRecord event(DeviceRecord *dev, int type, int detail, unsigned int modifiers)
    {
        GrabRecord g;
        // Zeroing first gives the fields not set below a fixed value, so a match cannot depend on
        // what was on the stack.
        memset(&g, 0, sizeof g);
        g.device = dev;
        // Button probes take the keyboard here too, because core button grabs read their modifiers
        // from it.
        g.modifierDevice = keyboard;
        g.type = static_cast<uint8_t>(type);
        g.detail.exact = static_cast<uint16_t>(detail);
        g.modifiersDetail.exact = static_cast<uint16_t>(modifiers);
        return g;
    }

    // Returns the head of the list, or null when the window has no optional part. Tests rely on it
    // being the head when they check the order of grabs.
    GrabRecord *grabsOn(WindowRecord *w)
    {
        return w->optional ? static_cast<GrabRecord *>(w->optional->passiveGrabs) : nullptr;
    }

    // Counts the window's grabs whatever their client or type, so a key grab and a button grab on
    // one window give 2.
    int grabCount(WindowRecord *w)
    {
        int n = 0;
        for (GrabRecord *g = grabsOn(w); g; g = g->next)
            n++;
        return n;
    }

    // How many grabs of the window a key or button event would match.
    int matches(WindowRecord *w, DeviceRecord *dev, int type, int detail, unsigned int modifiers)
    {
        GrabRecord probe = event(dev, type, detail, modifiers);
        int n = 0;
        for (GrabRecord *g = grabsOn(w); g; g = g->next)
            n += GrabMatchesSecond(&probe, g);
        return n;
    }

    // Returns the request's error code. The pointer mode stays asynchronous, so keyboardMode alone
    // decides whether an activation freezes the keyboard.
    int grabKey(int client, WindowRecord *w, int key, unsigned int modifiers, int keyboardMode = GrabModeAsync)
    {
        xGrabKeyReq req{};
        req.grabWindow = w->drawable.id;
        req.ownerEvents = xFalse;
        req.modifiers = static_cast<CARD16>(modifiers);
        req.key = static_cast<CARD8>(key);
        req.pointerMode = GrabModeAsync;
        req.keyboardMode = static_cast<BYTE>(keyboardMode);
        return request(client, X_GrabKey, req);
    }

    // The key and modifiers may be wider or narrower than the grab made: AnyKey with AnyModifier
    // clears the client's key grabs on the window, while a single key cuts a hole in a wildcard.
    int ungrabKey(int client, WindowRecord *w, int key, unsigned int modifiers)
    {
        xUngrabKeyReq req{};
        req.key = static_cast<CARD8>(key);
        req.grabWindow = w->drawable.id;
        req.modifiers = static_cast<CARD16>(modifiers);
        return request(client, X_UngrabKey, req);
    }

    // The braces zero the rest of the request, so the grab has no confining window and no cursor
    // of its own.
    int grabButton(int client, WindowRecord *w, int button, unsigned int modifiers, int pointerMode = GrabModeAsync)
    {
        xGrabButtonReq req{};
        req.grabWindow = w->drawable.id;
        req.eventMask = ButtonPressMask | ButtonReleaseMask;
        req.pointerMode = static_cast<BYTE>(pointerMode);
        req.keyboardMode = GrabModeAsync;
        req.button = static_cast<CARD8>(button);
        req.modifiers = static_cast<CARD16>(modifiers);
        return request(client, X_GrabButton, req);
    }

    // Mirrors ungrabKey for buttons; taking an exact button out of a double wildcard is the case
    // that needs a second grab record.
    int ungrabButton(int client, WindowRecord *w, int button, unsigned int modifiers)
    {
        xUngrabButtonReq req{};
        req.button = static_cast<CARD8>(button);
        req.grabWindow = w->drawable.id;
        req.modifiers = static_cast<CARD16>(modifiers);
        return request(client, X_UngrabButton, req);
    }

    // A grab that is refused is still a successful request: the error code must be Success and the
    // refusal is in the reply's status, which is returned. The check is an EXPECT because ASSERT
    // macros cannot be used in a function that returns a value.
    uint8_t grabPointer(int client, WindowRecord *w, int pointerMode, uint32_t time = CurrentTime,
                        XID confineTo = None)
    {
        xGrabPointerReq req{};
        req.grabWindow = w->drawable.id;
        req.eventMask = ButtonPressMask | EnterWindowMask | LeaveWindowMask;
        req.pointerMode = static_cast<BYTE>(pointerMode);
        req.keyboardMode = GrabModeAsync;
        req.confineTo = confineTo;
        req.time = time;
        EXPECT_EQ(request(client, X_GrabPointer, req), Success);
        return lastReply<xGrabPointerReply>(client).status;
    }

    // Takes only the keyboard's mode; a test that wants the pointer frozen by a keyboard grab has
    // to build the request itself.
    uint8_t grabKeyboard(int client, WindowRecord *w, int keyboardMode)
    {
        xGrabKeyboardReq req{};
        req.grabWindow = w->drawable.id;
        req.pointerMode = GrabModeAsync;
        req.keyboardMode = static_cast<BYTE>(keyboardMode);
        req.time = CurrentTime;
        EXPECT_EQ(request(client, X_GrabKeyboard, req), Success);
        return lastReply<xGrabKeyboardReply>(client).status;
    }

    WindowRecord *win, *child, *other;
};

// One grab pattern and one event to hold against it. The key and the modifiers must both fit for
// match to be true.
struct MatchCase {
    int grabDetail;
    unsigned int grabMods;
    int eventDetail;
    unsigned int eventMods;
    bool match;
};

// A wildcard frees only its own half: AnyKey with Shift takes key 42 with Shift but not with
// Control, and key 30 with AnyModifier takes Shift and Control together but not key 31.
const MatchCase kMatches[] = {
    {30, ShiftMask, 30, ShiftMask, true},
    {30, ShiftMask, 30, 0, false},
    {30, ShiftMask, 31, ShiftMask, false},
    {AnyKey, ShiftMask, 42, ShiftMask, true},
    {AnyKey, ShiftMask, 42, ControlMask, false},
    {30, AnyModifier, 30, ShiftMask | ControlMask, true},
    {30, AnyModifier, 31, 0, false},
    {AnyKey, AnyModifier, 99, Mod1Mask, true},
};

TEST_F(GrabTest, PassiveGrabsMatchWithWildcards)
{
    for (const MatchCase &c : kMatches) {
        // Names the row in a failure message, since the checks share the same source lines for the
        // whole table.
        SCOPED_TRACE(testing::Message() << c.grabDetail << "/" << c.grabMods << " vs " << c.eventDetail << "/"
                                        << c.eventMods);
        ASSERT_EQ(grabKey(1, win, c.grabDetail, c.grabMods), Success);
        EXPECT_EQ(matches(win, keyboard, KeyPress, c.eventDetail, c.eventMods), c.match ? 1 : 0);
        // Clears the list with a double wildcard so that the next row's count cannot include this
        // row's grab.
        ASSERT_EQ(ungrabKey(1, win, AnyKey, AnyModifier), Success);
        EXPECT_EQ(grabCount(win), 0);
    }
    // Other devices and types never match.
    ASSERT_EQ(grabKey(1, win, AnyKey, AnyModifier), Success);
    // The grab accepts any key with any modifiers, so a zero here can only come from the device,
    // and on the next line from the event type.
    EXPECT_EQ(matches(win, pointer, KeyPress, 30, 0), 0);
    EXPECT_EQ(matches(win, keyboard, ButtonPress, 30, 0), 0);
}

TEST_F(GrabTest, UngrabKeySplitsAWildcardKey)
{
    ASSERT_EQ(grabKey(1, win, AnyKey, ShiftMask), Success);
    ASSERT_EQ(ungrabKey(1, win, 30, ShiftMask), Success);
    // Still one grab: the wildcard record stays and key 30 is excluded from it, as Shift was
    // already exact and needs no second record.
    EXPECT_EQ(grabCount(win), 1);
    EXPECT_EQ(matches(win, keyboard, KeyPress, 30, ShiftMask), 0);
    EXPECT_EQ(matches(win, keyboard, KeyPress, 31, ShiftMask), 1);
    // Key 31 is within the wildcard, but the Shift requirement must survive the split.
    EXPECT_EQ(matches(win, keyboard, KeyPress, 31, 0), 0);
}

TEST_F(GrabTest, UngrabButtonSplitsADoubleWildcard)
{
    ASSERT_EQ(grabButton(1, win, AnyButton, AnyModifier), Success);
    ASSERT_EQ(ungrabButton(1, win, 1, ShiftMask), Success);
    // Taking button 1 with Shift out of the double wildcard leaves two pieces: any button but 1
    // with any modifiers, and button 1 with any modifiers but Shift.
    EXPECT_EQ(grabCount(win), 2);
    // The expected counts are 1 and not 2, so the pieces must not overlap: button 1 with Control
    // is matched by the new grab alone, button 2 with Shift by the old one alone.
    struct Case {
        int button;
        unsigned int mods;
        int matches;
    } cases[] = {
        {1, ShiftMask, 0},
        {1, 0, 1},
        {1, ControlMask, 1},
        {2, ShiftMask, 1},
        {3, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(win, pointer, ButtonPress, c.button, c.mods), c.matches) << c.button << " " << c.mods;
    // The new grab is the exact button with every other modifier state.
    GrabRecord *split = grabsOn(win);
    EXPECT_EQ(split->detail.exact, 1);
    EXPECT_EQ(split->modifiersDetail.exact, GRAB_ANY_MODIFIER);
    // The new record carries the original client's ID, so it belongs to the client whose grab was
    // cut.
    EXPECT_EQ(CLIENT_ID(split->resource), 1);
}

TEST_F(GrabTest, APartialUngrabIsAllOrNothing)
{
    ASSERT_EQ(grabButton(1, win, AnyButton, AnyModifier), Success);
    ASSERT_EQ(grabKey(1, win, AnyKey, ShiftMask), Success);
    GrabRecord *first = grabsOn(win);
    {
        // Splitting the double wildcard needs new memory, which fails while this object lives. The
        // block ends its life before the checks that follow.
        dixtest::FailingAllocator noMemory;
        EXPECT_EQ(ungrabButton(1, win, 1, ShiftMask), BadAlloc);
    }
    EXPECT_EQ(grabCount(win), 2);
    // The head must be the same record as before, not an equal copy, and button 1 with Shift must
    // still match as if no ungrab had been asked for.
    EXPECT_EQ(grabsOn(win), first);
    EXPECT_EQ(matches(win, pointer, ButtonPress, 1, ShiftMask), 1);
}

TEST_F(GrabTest, OverlappingGrabsOfAnotherClientAreRefused)
{
    ASSERT_EQ(grabKey(1, win, AnyKey, ShiftMask), Success);
    EXPECT_EQ(grabKey(2, win, 30, ShiftMask), BadAccess);
    // Key 30 with AnyModifier includes Shift, which client 1 holds through AnyKey. The request is
    // refused whole, although its other modifier states are free.
    EXPECT_EQ(grabKey(2, win, 30, AnyModifier), BadAccess);
    // Control and Shift as exact modifier states have no event in common, so two clients may hold
    // them for the same key.
    EXPECT_EQ(grabKey(2, win, 30, ControlMask), Success);
    // The same client's overlapping grab goes first in the list.
    ASSERT_EQ(grabKey(1, win, 30, ShiftMask, GrabModeSync), Success);
    // A walk from the head now meets the exact grab before the wildcard that also covers it, so
    // its synchronous mode is the one found first.
    EXPECT_EQ(grabsOn(win)->detail.exact, 30);
    EXPECT_EQ(grabsOn(win)->keyboardMode, GrabModeSync);
    // Only the grabbing client's grabs go with its ungrab.
    ASSERT_EQ(ungrabKey(2, win, AnyKey, AnyModifier), Success);
    // Three grabs were on the list. Client 2's single one goes, and both of client 1's stay
    // although the ungrab's wildcards cover them.
    EXPECT_EQ(grabCount(win), 2);
    // Request checks.
    EXPECT_EQ(grabKey(1, win, 7, 0), BadValue);
    // The modifier bits end at Mod5Mask, 0x80. The next bit up, 0x100, is neither a modifier nor
    // AnyModifier.
    EXPECT_EQ(grabKey(1, win, 30, 0x100), BadValue);
    EXPECT_EQ(ungrabKey(1, win, 30, 0x100), BadValue);
}

TEST_F(GrabTest, PassiveGrabsActivateOnTheOutermostWindow)
{
    // Client 2 listens on child, where the pointer is, so a press that activates no grab has a
    // receiver and one that does shows the grab on win taking precedence.
    select(child, 2, KeyPressMask);
    ASSERT_EQ(grabKey(1, win, 30, ControlMask), Success);
    // No modifier is down yet, so the Control grab must not match and the press takes the normal
    // path to client 2.
    inject(keyboard, KeyPress, 30);
    EXPECT_EQ(keyboard->grab, nullptr);
    EXPECT_EQ(typesOf(&clientSet[2]), (std::vector<int>{KeyPress}));
    inject(keyboard, KeyRelease, 30);
    // Key 37 serves as Control here: the grab asks for Control and matches the next press of key
    // 30 only because this key is held.
    inject(keyboard, KeyPress, 37);
    clearOutput();
    inject(keyboard, KeyPress, 30);
    ASSERT_TRUE(keyboard->grab);
    EXPECT_TRUE(keyboard->fromPassiveGrab);
    EXPECT_EQ(keyboard->activatingKey, 30);
    auto events = inputtest::eventsOf(&clientSet[1]);
    // Must be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().u.u.type, KeyPress);
    // The press is reported on the grab window, with the child of that window on the way to the
    // pointer in the child field.
    EXPECT_EQ(events.back().u.keyButtonPointer.event, win->drawable.id);
    EXPECT_EQ(events.back().u.keyButtonPointer.child, child->drawable.id);
    // The release of the activating key ends the grab.
    inject(keyboard, KeyRelease, 30);
    EXPECT_EQ(keyboard->grab, nullptr);
}

TEST_F(GrabTest, APassiveButtonGrabWaitsForASingleButton)
{
    ASSERT_EQ(grabButton(1, win, 1, AnyModifier), Success);
    // Button 3 is already down when button 1 is pressed. The grab takes any modifiers, so only the
    // held button can keep it from activating.
    inject(pointer, ButtonPress, 3, 150, 150);
    inject(pointer, ButtonPress, 1, 150, 150);
    EXPECT_EQ(pointer->grab, nullptr);
    inject(pointer, ButtonRelease, 3, 150, 150);
    inject(pointer, ButtonRelease, 1, 150, 150);
    // With no other button down, the same press activates the grab, and its release ends it.
    inject(pointer, ButtonPress, 1, 150, 150);
    ASSERT_TRUE(pointer->grab);
    EXPECT_EQ(CLIENT_ID(pointer->grab->resource), 1);
    inject(pointer, ButtonRelease, 1, 150, 150);
    EXPECT_EQ(pointer->grab, nullptr);
}

TEST_F(GrabTest, GrabRequestStatuses)
{
    EXPECT_EQ(grabPointer(1, win, GrabModeAsync), GrabSuccess);
    EXPECT_EQ(grabPointer(2, other, GrabModeAsync), AlreadyGrabbed);
    EXPECT_EQ(grabKeyboard(1, win, GrabModeAsync), GrabSuccess);
    EXPECT_EQ(grabKeyboard(2, win, GrabModeAsync), AlreadyGrabbed);
    // A time before the grab's own is invalid.
    EXPECT_EQ(grabPointer(1, win, GrabModeAsync, pointer->grabTime.milliseconds - 1), GrabInvalidTime);
    xResourceReq ungrab{};
    // Both ungrab requests carry only a time, in the id field, so one record serves for the
    // pointer and the keyboard.
    ungrab.id = CurrentTime;
    ASSERT_EQ(request(1, X_UngrabPointer, ungrab), Success);
    ASSERT_EQ(request(1, X_UngrabKeyboard, ungrab), Success);
    EXPECT_EQ(pointer->grab, nullptr);
    EXPECT_EQ(keyboard->grab, nullptr);

    // The flag is cleared by hand, so the window counts as not viewable without an unmap and the
    // events that would bring. It is set again below for the later checks.
    other->realized = 0;
    EXPECT_EQ(grabPointer(2, other, GrabModeAsync), GrabNotViewable);
    // Here win is viewable and only the confining window is not; the status is the same.
    EXPECT_EQ(grabPointer(2, win, GrabModeAsync, CurrentTime, other->drawable.id), GrabNotViewable);
    other->realized = 1;
    // A pointer frozen by another client's grab.
    EXPECT_EQ(grabKeyboard(1, win, GrabModeAsync), GrabSuccess);
    xGrabKeyboardReq sync{};
    sync.grabWindow = win->drawable.id;
    // A keyboard grab with a synchronous pointer mode freezes the pointer without grabbing it,
    // which is why client 2 gets GrabFrozen and not AlreadyGrabbed.
    sync.pointerMode = GrabModeSync;
    sync.keyboardMode = GrabModeAsync;
    ASSERT_EQ(request(1, X_GrabKeyboard, sync), Success);
    EXPECT_TRUE(pointer->sync.frozen);
    EXPECT_EQ(grabPointer(2, other, GrabModeAsync), GrabFrozen);

    // One request is broken in one field at a time, and the previous field is repaired first, so
    // each error belongs to its own step. The pointer is still frozen, which shows that these
    // errors come before the status is worked out.
    xGrabPointerReq bad{};
    bad.grabWindow = win->drawable.id;
    // The modes are GrabModeSync, 0, and GrabModeAsync, 1; 2 is the first invalid value.
    bad.pointerMode = 2;
    EXPECT_EQ(request(2, X_GrabPointer, bad), BadValue);
    bad.pointerMode = 0;
    // 0x3 is KeyPressMask with KeyReleaseMask, which a pointer grab's event mask may not contain.
    bad.eventMask = 0x3;
    EXPECT_EQ(request(2, X_GrabPointer, bad), BadValue);
    bad.eventMask = 0;
    bad.cursor = 0x1234567;
    EXPECT_EQ(request(2, X_GrabPointer, bad), BadCursor);
    bad.cursor = None;
    bad.grabWindow = 0x7654321;
    EXPECT_EQ(request(2, X_GrabPointer, bad), BadWindow);
}

TEST_F(GrabTest, AClosingClientReleasesItsSynchronousGrabs)
{
    select(win, 2, KeyPressMask | ButtonPressMask);
    EXPECT_EQ(grabPointer(1, win, GrabModeSync), GrabSuccess);
    xGrabKeyboardReq req{};
    req.grabWindow = win->drawable.id;
    req.pointerMode = GrabModeSync;
    req.keyboardMode = GrabModeSync;
    ASSERT_EQ(request(1, X_GrabKeyboard, req), Success);
    // Both devices must be frozen before the keys are injected, or the events would be delivered
    // instead of queued.
    ASSERT_TRUE(pointer->sync.frozen && keyboard->sync.frozen);
    inject(keyboard, KeyPress, 30);
    inject(keyboard, KeyRelease, 30);
    EXPECT_TRUE(typesOf(&clientSet[2]).empty());
    // Client 1 goes: the queued events are played to the others.
    clientSet[1].clientGone = TRUE;
    ReleaseActiveGrabs(&clientSet[1]);
    EXPECT_FALSE(pointer->sync.frozen || keyboard->sync.frozen);
    EXPECT_EQ(pointer->grab, nullptr);
    // The release of key 30 was queued too, but client 2 selected only presses on win, so one
    // event arrives.
    EXPECT_EQ(typesOf(&clientSet[2]), (std::vector<int>{KeyPress}));
    inject(pointer, ButtonPress, 1, 150, 150);
    EXPECT_EQ(typesOf(&clientSet[2]), (std::vector<int>{KeyPress, ButtonPress}));
    clientSet[1].clientGone = FALSE;
}

TEST_F(GrabTest, GrabsProduceGrabAndUngrabCrossingEvents)
{
    moveTo(130, 130); // in child
    // The expected lists start at child, so the test stops here if the pointer landed elsewhere.
    ASSERT_EQ(GetSpriteWindow(), child);
    for (WindowRecord *w : {win, child, other})
        select(w, 3, EnterWindowMask | LeaveWindowMask | FocusChangeMask);
    clearOutput();
    EXPECT_EQ(grabPointer(1, other, GrabModeAsync), GrabSuccess);
    // The pointer does not move, but the grab acts as if it went from child to other. Neither
    // contains the other, so both ends are nonlinear, and win, passed on the way up, gets the
    // virtual detail.
    const std::vector<Seen> grabbed = {
        {LeaveNotify, child->drawable.id, NotifyNonlinear, NotifyGrab},
        {LeaveNotify, win->drawable.id, NotifyNonlinearVirtual, NotifyGrab},
        {EnterNotify, other->drawable.id, NotifyNonlinear, NotifyGrab},
    };
    EXPECT_EQ(crossingOf(&clientSet[3]), grabbed);
    clearOutput();
    xResourceReq ungrab{};
    ungrab.id = CurrentTime;
    ASSERT_EQ(request(1, X_UngrabPointer, ungrab), Success);
    // The way back mirrors the first list: out of other, then down from win to child.
    const std::vector<Seen> released = {
        {LeaveNotify, other->drawable.id, NotifyNonlinear, NotifyUngrab},
        {EnterNotify, win->drawable.id, NotifyNonlinearVirtual, NotifyUngrab},
        {EnterNotify, child->drawable.id, NotifyNonlinear, NotifyUngrab},
    };
    EXPECT_EQ(crossingOf(&clientSet[3]), released);

    // A keyboard grab moves the focus from PointerRoot to the grab window.
    clearOutput();
    EXPECT_EQ(grabKeyboard(1, other, GrabModeAsync), GrabSuccess);
    // With the focus at PointerRoot, the windows from the pointer's up to the root lose it with
    // NotifyPointer, innermost first. Client 3 did not select on the root, so only child and win
    // appear before other.
    const std::vector<Seen> focus = {
        {FocusOut, child->drawable.id, NotifyPointer, NotifyGrab},
        {FocusOut, win->drawable.id, NotifyPointer, NotifyGrab},
        {FocusIn, other->drawable.id, NotifyNonlinear, NotifyGrab},
    };
    EXPECT_EQ(crossingOf(&clientSet[3]), focus);
    clearOutput();
    ASSERT_EQ(request(1, X_UngrabKeyboard, ungrab), Success);
    // The focus returns to PointerRoot, so the pointer windows are now told from the outside in:
    // win before child.
    const std::vector<Seen> unfocus = {
        {FocusOut, other->drawable.id, NotifyNonlinear, NotifyUngrab},
        {FocusIn, win->drawable.id, NotifyPointer, NotifyUngrab},
        {FocusIn, child->drawable.id, NotifyPointer, NotifyUngrab},
    };
    EXPECT_EQ(crossingOf(&clientSet[3]), unfocus);
}

TEST_F(GrabTest, DeliveredButtonPressStartsAnAutomaticGrab)
{
    // No grab is requested in this test. The delivered press creates one for client 2, and
    // OwnerGrabButtonMask in its selection is what sets ownerEvents on it.
    select(child, 2, ButtonPressMask | ButtonReleaseMask | OwnerGrabButtonMask);
    inject(pointer, ButtonPress, 2, 130, 130);
    ASSERT_TRUE(pointer->grab);
    EXPECT_EQ(CLIENT_ID(pointer->grab->resource), 2);
    EXPECT_TRUE(pointer->grab->ownerEvents);
    EXPECT_EQ(pointer->grab->window, child);
    // Another client cannot take the grab now.
    EXPECT_EQ(grabPointer(1, win, GrabModeAsync), AlreadyGrabbed);
    inject(pointer, ButtonRelease, 2, 130, 130);
    EXPECT_EQ(pointer->grab, nullptr);
    EXPECT_EQ(typesOf(&clientSet[2]), (std::vector<int>{ButtonPress, ButtonRelease}));
}

} // namespace

namespace {

TEST_F(GrabTest, AConfiningGrabHoldsThePointerAndEndsWithItsWindow)
{
    // The pointer is at (150, 150) in win; other spans (400..600, 100..300).
    EXPECT_EQ(grabPointer(1, win, GrabModeAsync, CurrentTime, other->drawable.id), GrabSuccess);
    int x, y;
    GetSpritePosition(&x, &y);
    // Only x is out of range: 150 is pulled to the near edge at 400, while y, 150, already lies in
    // 100..300 and stays.
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 150);
    // The sprite window follows the pointer into the confining window, though the grab itself is
    // on win.
    EXPECT_EQ(GetSpriteWindow(), other);
    EXPECT_EQ(std::get<2>(inputtest::cursorMoves.back()), FALSE);
    moveTo(10, 500);
    GetSpritePosition(&x, &y);
    EXPECT_EQ(x, 400);
    // The lower bound belongs to the window and the upper does not, so y 500 stops at 299, the
    // last row inside.
    EXPECT_EQ(y, 299);
    // The confining window goes: the grab ends and the pointer is free.
    other->realized = 0;
    // Called directly after clearing realized, so the window leaves the event code's state while
    // its record stays usable for the rest of the test.
    DeleteWindowFromAnyEvents(other, FALSE);
    EXPECT_EQ(pointer->grab, nullptr);
    moveTo(10, 500);
    GetSpritePosition(&x, &y);
    // The same target that was held at x 400 before is now reached unchanged.
    EXPECT_EQ(x, 10);
    EXPECT_EQ(GetSpriteWindow(), root);
    other->realized = 1;
}

} // namespace

namespace {

TEST_F(GrabTest, AShapedConfineWindowHoldsThePointerInItsShape)
{
    // other without its bottom-right quarter.
    const xRectangle rects[2] = {{400, 100, 200, 100}, {400, 200, 100, 100}};
    RegionRecord *shape = miRegionFromRects(2, rects, 0);
    ASSERT_TRUE(shape);
    ASSERT_TRUE(MakeWindowOptional(other));
    other->optional->boundingShape = shape;
    // The window's border region gets its own copy of the shape, while boundingShape points at the
    // original. The two are undone separately at the end.
    ASSERT_TRUE(miRegionCopy(&other->borderSize, shape));
    EXPECT_EQ(grabPointer(1, win, GrabModeAsync, CurrentTime, other->drawable.id), GrabSuccess);
    struct Case {
        int x, y, wantX, wantY;
    } cases[] = {
        {450, 150, 450, 150},
        {550, 250, 499, 250},   // the scan runs right, then left from the start
        {700, 50, 599, 100},    // outside the extents: clamped into them first
    };
    for (const Case &c : cases) {
        moveTo(c.x, c.y);
        int x, y;
        GetSpritePosition(&x, &y);
        EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
    }
    // The grab goes first, while the shape that confines it still exists; the window's pointer to
    // the shape is cleared before the region is destroyed.
    ReleaseActiveGrabs(&clientSet[1]);
    other->optional->boundingShape = nullptr;
    miRegionDestroy(shape);
    miRegionFreeData(&other->borderSize);
    // Restores the plain rectangle. Extents are two corners, not a size, and null data marks a
    // region of that single box.
    other->borderSize.extents = {400, 100, 600, 300};
    other->borderSize.data = nullptr;
}

} // namespace
