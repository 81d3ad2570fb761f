// Input devices and the event queue: class constructors and defaults, the
// device limit, start-up without core devices, keysym and modifier maps,
// core key and button processing, the time rule, motion compression while
// frozen, AllowEvents against each freeze state, and replay.
#include "input_support.h"

namespace {

using inputtest::typesOf;

class DeviceTest : public inputtest::InputWorld {};

TEST_F(DeviceTest, ClassConstructorsSetTheirDefaults)
{
    KeyClassRecord *keyc = keyboard->key;
    ASSERT_TRUE(keyc);
    EXPECT_EQ(keyc->curKeySyms.minKeyCode, 8);
    EXPECT_EQ(keyc->curKeySyms.maxKeyCode, 255);
    EXPECT_EQ(keyc->maxKeysPerModifier, 1);
    // Rows in modifier order: Shift key 50, Control key 37, Mod1 key 64.
    const uint8_t rows[8] = {50, 0, 37, 64, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(keyc->modifierKeyMap, rows, 8), 0);
    EXPECT_EQ(keyboard->focus->win, PointerRootWin);
    ASSERT_TRUE(keyboard->kbdfeed);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.bell, 50);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.bellPitch, 400);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.bellDuration, 100);
    EXPECT_TRUE(keyboard->kbdfeed->ctrl.autoRepeat);
    EXPECT_STREQ(keyboard->name, "keyboard");
    EXPECT_STREQ(pointer->name, "pointer");

    EXPECT_EQ(pointer->button->numButtons, 5);
    EXPECT_EQ(pointer->button->map[5], 5);
    EXPECT_EQ(pointer->valuator->numAxes, 2);
    EXPECT_EQ(pointer->valuator->mode, 0);
    EXPECT_EQ(pointer->valuator->axisVal[1], 0);
    EXPECT_EQ(reinterpret_cast<char *>(pointer->valuator->axes), reinterpret_cast<char *>(pointer->valuator + 1));
    EXPECT_EQ(pointer->ptrfeed->ctrl.num, 2);
    EXPECT_EQ(pointer->ptrfeed->ctrl.den, 1);
    EXPECT_EQ(pointer->ptrfeed->ctrl.threshold, 4);

    // Each new feedback of a list gets the next ID.
    ASSERT_TRUE(InitIntegerFeedbackClassDeviceStruct(pointer, nullptr));
    ASSERT_TRUE(InitIntegerFeedbackClassDeviceStruct(pointer, nullptr));
    // New feedbacks go to the front of the list: the second call's is the head with ID 1, the
    // first call's follows with ID 0.
    EXPECT_EQ(pointer->intfeed->ctrl.id, 1);
    EXPECT_EQ(pointer->intfeed->next->ctrl.id, 0);
    EXPECT_EQ(pointer->intfeed->ctrl.maxValue, 100);
    ASSERT_TRUE(InitScaleFeedbackClassDeviceStruct(pointer, nullptr));
    EXPECT_EQ(pointer->scalefeed->ctrl.count, 4);
    EXPECT_EQ(pointer->scalefeed->ctrl.xCoeffs[1], 1000);
    ASSERT_TRUE(InitLedFeedbackClassDeviceStruct(keyboard, nullptr));
    EXPECT_EQ(keyboard->leds->ctrl.ledMask, 0xffffffffu);
    const KeySym supported[2] = {'a', 'b'};
    ASSERT_TRUE(InitStringFeedbackClassDeviceStruct(pointer, nullptr, 8, 2, supported));
    EXPECT_EQ(pointer->stringfeed->ctrl.symbolsSupported[1], static_cast<KeySym>('b'));
    EXPECT_EQ(pointer->stringfeed->ctrl.numSymbolsDisplayed, 0);
    // LEDs are numbered from 1, so LED 3 is bit 2 and the mask becomes 1 << 2 = 4.
    NoteLedState(keyboard, 3, TRUE);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.leds, 4u);
    EXPECT_EQ(Ones(0xf0f0), 8);
    EXPECT_EQ(NumMotionEvents(), 0);
}

TEST_F(DeviceTest, AtMostNineDevicesAGeneration)
{
    // SetUp has already added IDs 0 and 1, so the loop fills the places from 2 up.
    for (int i = 2; i < MAX_DEVICES; i++)
        ASSERT_TRUE(AddInputDevice(inputtest::deviceOn, FALSE)) << i;
    EXPECT_EQ(AddInputDevice(inputtest::deviceOn, FALSE), nullptr);
    EXPECT_EQ(inputInfo.numDevices, MAX_DEVICES);
    EXPECT_EQ(LookupDeviceById(8)->id, 8);
    EXPECT_EQ(LookupDeviceById(1), pointer);
    // The next generation starts counting again.
    CloseDownDevices();
    // The world's own devices are gone as well, so keyboard and pointer must not be used until
    // they are added again, and the loop starts at 0.
    InitEvents();
    for (int i = 0; i < MAX_DEVICES; i++)
        ASSERT_TRUE(AddInputDevice(inputtest::deviceOn, FALSE)) << i;
    EXPECT_EQ(AddInputDevice(inputtest::deviceOn, FALSE), nullptr);
    // Put the world back for the tear-down.
    CloseDownDevices();
    InitEvents();
    keyboard = AddInputDevice(inputtest::keyboardProc, TRUE);
    pointer = AddInputDevice(inputtest::pointerProc, TRUE);
    RegisterKeyboardDevice(keyboard);
    RegisterPointerDevice(pointer);
    ASSERT_EQ(InitAndStartDevices(), Success);
}

// Fails at DEVICE_INIT alone; other codes succeed, so a refusal by EnableDevice comes from the
// failed initialisation and not from this procedure.
int failingInit(DeviceRecord *, int what)
{
    return what == DEVICE_INIT ? BadAlloc : Success;
}

TEST_F(DeviceTest, StartUpNeedsBothCoreDevices)
{
    // Start-up needs both core devices registered and initialised. In the last row the pointer
    // device works but was not registered as the core pointer, which counts as missing.
    struct Case {
        bool keyboardFails, pointerFails, pointerRegistered;
        int result;
    } cases[] = {
        {false, false, true, Success},
        {false, true, true, BadImplementation},
        {true, false, true, BadImplementation},
        {false, false, false, BadImplementation},
    };
    for (const Case &c : cases) {
        CloseDownDevices();
        InitEvents();
        keyboard = AddInputDevice(c.keyboardFails ? failingInit : inputtest::keyboardProc, TRUE);
        pointer = AddInputDevice(c.pointerFails ? failingInit : inputtest::pointerProc, TRUE);
        RegisterKeyboardDevice(keyboard);
        if (c.pointerRegistered)
            RegisterPointerDevice(pointer);
        EXPECT_EQ(InitAndStartDevices(), c.result);
        // A device that failed to initialise stays switched off.
        EXPECT_EQ(EnableDevice(pointer), FALSE);
    }
    CloseDownDevices();
    InitEvents();
    keyboard = AddInputDevice(inputtest::keyboardProc, TRUE);
    pointer = AddInputDevice(inputtest::pointerProc, TRUE);
    RegisterKeyboardDevice(keyboard);
    RegisterPointerDevice(pointer);
    ASSERT_EQ(InitAndStartDevices(), Success);
    // Both calls return TRUE when they change something, so a second DisableDevice, finding the
    // pointer already off, returns FALSE.
    EXPECT_TRUE(DisableDevice(pointer));
    EXPECT_FALSE(DisableDevice(pointer));
    EXPECT_FALSE(pointer->on);
    EXPECT_TRUE(EnableDevice(pointer));
}

TEST_F(DeviceTest, SetKeySymsMapCopiesRanges)
{
    KeySym base[4 * 3];
    for (int i = 0; i < 12; i++)
        base[i] = 100 + i;
    // The map comes from Xalloc because a wider source makes SetKeySymsMap replace it; the test
    // frees whatever dst.map points to at the end.
    KeySymsRec dst = {static_cast<KeySym *>(Xalloc(sizeof base)), 10, 13, 3};
    memcpy(dst.map, base, sizeof base);

    // Narrower: the source keys' other columns become NoSymbol.
    KeySym narrow[2] = {7, 8};
    // Key 11 is row 1 of a map three wide, so indexes 3 to 5 become 7, 8 and NoSymbol.
    KeySymsRec src1 = {narrow, 11, 11, 2};
    ASSERT_TRUE(SetKeySymsMap(&dst, &src1));
    const KeySym want1[12] = {100, 101, 102, 7, 8, NoSymbol, 106, 107, 108, 109, 110, 111};
    EXPECT_EQ(memcmp(dst.map, want1, sizeof want1), 0);

    // Wider: the map widens, old rows keep their keysyms.
    KeySym wide[4] = {1, 2, 3, 4};
    // Key 13 is the last row. At width 4 the old rows gain a zero in the fourth column, and row 3
    // takes 1, 2, 3, 4 whole.
    KeySymsRec src2 = {wide, 13, 13, 4};
    ASSERT_TRUE(SetKeySymsMap(&dst, &src2));
    EXPECT_EQ(dst.mapWidth, 4);
    const KeySym want2[16] = {100, 101, 102, 0, 7, 8, 0, 0, 106, 107, 108, 0, 1, 2, 3, 4};
    EXPECT_EQ(memcmp(dst.map, want2, sizeof want2), 0);

    // A source outside the destination's range is refused.
    KeySymsRec outside = {wide, 14, 14, 4};
    EXPECT_FALSE(SetKeySymsMap(&dst, &outside));
    {
        // Key 10 is in range, so the refusal comes from the allocation that width 5 needs. The
        // failure must leave the old map and width in place, since dst is still used and freed
        // afterwards.
        dixtest::FailingAllocator noMemory;
        KeySym wider[5] = {};
        KeySymsRec src3 = {wider, 10, 10, 5};
        EXPECT_FALSE(SetKeySymsMap(&dst, &src3));
    }
    EXPECT_EQ(dst.mapWidth, 4);
    Xfree(dst.map);
}

TEST_F(DeviceTest, ModifierMapsAndDeviceMaps)
{
    DeviceRecord *plain = AddInputDevice(inputtest::deviceOn, FALSE);
    KeySym one[1] = {'a'};
    KeySymsRec syms = {one, 8, 8, 1};
    ASSERT_TRUE(InitKeyClassDeviceStruct(plain, &syms, nullptr));
    EXPECT_EQ(plain->key->maxKeysPerModifier, 0);
    EXPECT_EQ(plain->key->modifierKeyMap, nullptr);

    // BadDeviceMap accepts values from 1 to 5 once each, and 0, which maps a button to nothing. On
    // refusal it stores the offending value: the repeated 2 in dup, the 9 in high.
    XID bad = 0;
    const uint8_t dup[4] = {1, 2, 2, 0};
    EXPECT_TRUE(BadDeviceMap(dup, 4, 1, 5, &bad));
    EXPECT_EQ(bad, 2u);
    const uint8_t high[3] = {1, 9, 0};
    EXPECT_TRUE(BadDeviceMap(high, 3, 1, 5, &bad));
    EXPECT_EQ(bad, 9u);
    const uint8_t fine[3] = {3, 1, 0};
    EXPECT_FALSE(BadDeviceMap(fine, 3, 1, 5, &bad));

    // Shift (key 50) down: a new map must keep it in the Shift row.
    inject(keyboard, KeyPress, 50);
    const uint8_t kept[8] = {50, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t moved[8] = {62, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(AllModifierKeysAreUp(keyboard, keyboard->key->modifierKeyMap, 1, kept, 1));
    // Key 50 loses its row to 62 while it is down, so the change is refused until the release
    // below.
    EXPECT_FALSE(AllModifierKeysAreUp(keyboard, keyboard->key->modifierKeyMap, 1, moved, 1));
    inject(keyboard, KeyRelease, 50);
    EXPECT_TRUE(AllModifierKeysAreUp(keyboard, keyboard->key->modifierKeyMap, 1, moved, 1));

    clientSet[3].clientState = ClientStateInitial;
    SendMappingNotify(MappingKeyboard, 20, 5, &clientSet[1]);
    for (int i = 1; i < 3; i++) {
        auto events = inputtest::eventsOf(&clientSet[i]);
        // Exactly one event: no client selected key events, so the press and release above wrote
        // nothing.
        ASSERT_EQ(events.size(), 1u) << i;
        EXPECT_EQ(events[0].u.mappingNotify.firstKeyCode, 20);
        EXPECT_EQ(events[0].u.mappingNotify.count, 5);
    }
    EXPECT_TRUE(inputtest::eventsOf(&clientSet[3]).empty());
}

// A window of client 1 under the pointer that selects device events.
class EventTest : public inputtest::InputWorld {
protected:
    // The base world comes first, as the windows hang from its root. Moving to 150, 150 puts the
    // pointer in win, and because the keyboard focus is PointerRoot, key events go there too. That
    // motion is itself delivered, so the output is cleared last.
    void SetUp() override
    {
        InputWorld::SetUp();
        win = window(1, root, 100, 100, 200, 200);
        other = window(1, root, 400, 100, 200, 200);
        select(win, 1, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
        moveTo(150, 150);
        clearOutput();
    }
    WindowRecord *win, *other;
};

TEST_F(EventTest, TheTimeRuleStampsOldEventsAndCountsWraps)
{
    // An event up to 300000 ms, five minutes, behind the clock is stamped with the clock's time.
    // One further behind is taken as a wrapped counter: it keeps its time and adds a month. So
    // 700000 becomes 1000000, while 699999 stays. In the last row the clock is 0xfffffff0 and the
    // event 5, which is 21 ms later across the wrap.
    struct Case {
        uint32_t clock;
        uint32_t eventTime;
        uint32_t deliveredTime;
        uint32_t monthsAdded;
    } cases[] = {
        {1000000, 1000000 - 299999, 1000000, 0},
        {1000000, 1000000 - 300000, 1000000, 0},
        {1000000, 1000000 - 300001, 1000000 - 300001, 1},
        {1000000, 1000500, 1000500, 0},
        {0xfffffff0u, 5, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.eventTime);
        currentTime = {3, c.clock};
        clearOutput();
        inject(keyboard, KeyPress, 30, 0, 0, c.eventTime);
        // The release carries the same time as the press. By now the clock equals the delivered
        // time, so a wrap is not counted twice, and the key is up again for the next case.
        inject(keyboard, KeyRelease, 30, 0, 0, c.eventTime);
        auto events = inputtest::eventsOf(&clientSet[1]);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].u.keyButtonPointer.time, c.deliveredTime);
        EXPECT_EQ(currentTime.months, 3 + c.monthsAdded);
        EXPECT_EQ(currentTime.milliseconds, c.deliveredTime);
        EXPECT_EQ(lastDeviceEventTime.milliseconds, c.deliveredTime);
    }
}

TEST_F(EventTest, KeysSetModifiersAndRepeatLikeTheDeviceLayer)
{
    // The steps share one keyboard, so their order matters. delivered lists what client 1 receives
    // for one injected event, and stateAfter is the keyboard's own modifier state.
    struct Step {
        int type, key;
        std::vector<int> delivered;
        uint16_t stateAfter;
    } steps[] = {
        {KeyPress, 50, {KeyPress}, ShiftMask},
        {KeyPress, 50, {}, ShiftMask},                     // a held modifier does not repeat
        {KeyPress, 30, {KeyPress}, ShiftMask},
        {KeyPress, 30, {KeyRelease, KeyPress}, ShiftMask}, // a held plain key repeats
        {KeyRelease, 31, {}, ShiftMask},                   // not down: ignored
        {KeyRelease, 30, {KeyRelease}, ShiftMask},
        {KeyRelease, 50, {KeyRelease}, 0},
    };
    for (const Step &s : steps) {
        clearOutput();
        inject(keyboard, s.type, s.key);
        EXPECT_EQ(typesOf(&clientSet[1]), s.delivered) << s.type << " " << s.key;
        EXPECT_EQ(keyboard->key->state, s.stateAfter);
    }
    // The repeated press of key 50 was ignored, so it did not add to the count of held Shift keys
    // and one release brings it to 0.
    EXPECT_EQ(keyboard->key->modifierKeyCount[0], 0);
    // Events report the state before them, with the pointer's buttons.
    clearOutput();
    // The button goes down first so that its bit shows in the key events. Its coordinates are left
    // at 0, 0, yet the pointer stays at 150, which in win, starting at 100, gives the eventX of 50
    // below.
    inject(pointer, ButtonPress, 1);
    inject(keyboard, KeyPress, 37);
    inject(keyboard, KeyPress, 30);
    auto events = inputtest::eventsOf(&clientSet[1]);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].u.keyButtonPointer.state, Button1Mask);
    EXPECT_EQ(events[2].u.keyButtonPointer.state, Button1Mask | ControlMask);
    EXPECT_EQ(events[2].u.keyButtonPointer.event, win->drawable.id);
    EXPECT_EQ(events[2].u.keyButtonPointer.eventX, 50);
}

TEST_F(EventTest, ButtonCountFollowsTheDownBits)
{
    // buttonsDown counts distinct buttons held, not presses. The first press starts the automatic
    // grab for client 1, which selected ButtonPress on win, and the release of the last button
    // ends it.
    struct Step {
        int type, button;
        int buttonsDown;
        uint32_t motionMask;
        bool grabbed;
    } steps[] = {
        {ButtonPress, 1, 1, ButtonMotionMask, true},
        {ButtonPress, 1, 1, ButtonMotionMask, true},    // a second press of a button down
        {ButtonRelease, 2, 1, ButtonMotionMask, true},  // a release of a button not down
        {ButtonRelease, 1, 0, 0, false},
        {ButtonRelease, 1, 0, 0, false},
        {ButtonPress, 3, 1, ButtonMotionMask, true},
        {ButtonRelease, 3, 0, 0, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.type << " " << s.button);
        inject(pointer, s.type, s.button, 150, 150);
        EXPECT_EQ(pointer->button->buttonsDown, s.buttonsDown);
        EXPECT_EQ(pointer->button->motionMask, s.motionMask);
        EXPECT_EQ(pointer->grab != nullptr, s.grabbed);
    }
    // With the buttons up again, the motion filter must be back to plain pointer motion, with no
    // button bit left behind.
    EXPECT_EQ(filters[MotionNotify], static_cast<uint32_t>(PointerMotionMask));
}

TEST_F(EventTest, AButtonMappedToZeroIsCountedButNotDelivered)
{
    // Zero disables the button for clients. Its down bit still uses the physical number, bit 2 of
    // byte 0, and no automatic grab starts because no press is delivered.
    pointer->button->map[2] = 0;
    inject(pointer, ButtonPress, 2, 150, 150);
    EXPECT_TRUE(inputtest::eventsOf(&clientSet[1]).empty());
    EXPECT_EQ(pointer->button->buttonsDown, 1);
    EXPECT_TRUE(pointer->button->down[0] & (1 << 2));
    EXPECT_EQ(pointer->grab, nullptr);
    inject(pointer, ButtonRelease, 2, 150, 150);
    EXPECT_EQ(pointer->button->buttonsDown, 0);
}

// Client 1 grabs the pointer synchronously on win.
class FreezeTest : public EventTest {
protected:
    // GrabModeSync for a device leaves it frozen once the request returns, while the grab itself
    // stays with client 1. The request is zeroed first, so it names no confining window and no
    // cursor.
    void grabPointer(int pointerMode, int keyboardMode)
    {
        xGrabPointerReq req{};
        req.grabWindow = win->drawable.id;
        req.eventMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        req.pointerMode = static_cast<BYTE>(pointerMode);
        req.keyboardMode = static_cast<BYTE>(keyboardMode);
        req.time = CurrentTime;
        ASSERT_EQ(request(1, X_GrabPointer, req), Success);
        ASSERT_EQ(lastReply<xGrabPointerReply>(1).status, GrabSuccess);
    }
    int allow(int client, int mode)
    {
        xAllowEventsReq req{};
        req.mode = static_cast<CARD8>(mode);
        req.time = CurrentTime;
        return request(client, X_AllowEvents, req);
    }
};

TEST_F(FreezeTest, MotionIsCompressedWhileFrozen)
{
    grabPointer(GrabModeSync, GrabModeAsync);
    ASSERT_TRUE(pointer->sync.frozen);
    clearOutput();
    // The two moves are queued as one, which keeps the later position 180, 190. The press after
    // them is queued as its own event, so the order is kept.
    moveTo(160, 170);
    moveTo(180, 190);
    inject(pointer, ButtonPress, 1, 0, 0);
    EXPECT_TRUE(inputtest::eventsOf(&clientSet[1]).empty());
    ASSERT_EQ(allow(1, AsyncPointer), Success);
    auto events = inputtest::eventsOf(&clientSet[1]);
    ASSERT_EQ(typesOf(&clientSet[1]), (std::vector<int>{MotionNotify, ButtonPress}));
    EXPECT_EQ(events[0].u.keyButtonPointer.rootX, 180);
    EXPECT_EQ(events[0].u.keyButtonPointer.rootY, 190);
    // The press was injected at 0, 0 but reports the position the pointer had reached by the
    // motion.
    EXPECT_EQ(events[1].u.keyButtonPointer.rootX, 180);
}

// How the grab is brought to its freeze state before the AllowEvents.
enum Setup { kGrabOnly, kSyncFirst, kSyncAndPress };

// setup fixes the state before the tested call: kGrabOnly leaves what the grab set, kSyncFirst
// arms a freeze at the next event, and kSyncAndPress lets a press trigger that freeze and queues
// the release behind it.
struct AllowCase {
    const char *name;
    int pointerMode, keyboardMode;
    Setup setup;            // kSyncFirst: state 3; kSyncAndPress: a press then freezes with it (6)
    int mode;
    int pointerState;       // after AllowEvents
    bool pointerFrozen, keyboardFrozen, grabbed;
};

// A mode that does not fit the freeze state changes nothing: AsyncPointer on a pointer armed for
// the next event, AsyncBoth while the keyboard runs, ReplayPointer without a held event. In the
// replay row with an event the grab ends, the press is handled again without it and the queued
// release follows, so no grab is left. AsyncKeyboard thaws the keyboard that the pointer grab
// froze and leaves the pointer frozen.
const AllowCase kAllowCases[] = {
    {"Async from frozen", GrabModeSync, GrabModeAsync, kGrabOnly, AsyncPointer, THAWED, false, false, true},
    {"Sync from frozen", GrabModeSync, GrabModeAsync, kGrabOnly, SyncPointer, FREEZE_NEXT_EVENT, false, false, true},
    {"Replay without an event", GrabModeSync, GrabModeAsync, kGrabOnly, ReplayPointer, FROZEN_NO_EVENT, true, false,
     true},
    {"Replay with an event", GrabModeSync, GrabModeAsync, kSyncAndPress, ReplayPointer, NOT_GRABBED, false, false,
     false},
    {"Async from frozen with event", GrabModeSync, GrabModeAsync, kSyncAndPress, AsyncPointer, THAWED, false, false,
     true},
    // The queued release plays and freezes the pointer again.
    {"Sync from frozen with event", GrabModeSync, GrabModeAsync, kSyncAndPress, SyncPointer, FROZEN_WITH_EVENT, true,
     false, true},
    {"Async while thawed until the next event", GrabModeSync, GrabModeAsync, kSyncFirst, AsyncPointer,
     FREEZE_NEXT_EVENT, false, false, true},
    {"Replay while thawed until the next event", GrabModeSync, GrabModeAsync, kSyncFirst, ReplayPointer,
     FREEZE_NEXT_EVENT, false, false, true},
    {"AsyncBoth when both are frozen", GrabModeSync, GrabModeSync, kGrabOnly, AsyncBoth, THAWED, false, false, true},
    {"AsyncBoth with the keyboard running", GrabModeSync, GrabModeAsync, kGrabOnly, AsyncBoth, FROZEN_NO_EVENT, true,
     false, true},
    {"SyncBoth when both are frozen", GrabModeSync, GrabModeSync, kGrabOnly, SyncBoth, FREEZE_BOTH_NEXT_EVENT, false,
     false, true},
    {"keyboard mode on a pointer grab", GrabModeSync, GrabModeSync, kGrabOnly, AsyncKeyboard, FROZEN_NO_EVENT, true,
     false, true},
    {"Sync on a thawed grab", GrabModeAsync, GrabModeAsync, kGrabOnly, SyncPointer, THAWED, false, false, true},
};

TEST_F(FreezeTest, AllowEventsModesAgainstFreezeStates)
{
    for (const AllowCase &c : kAllowCases) {
        SCOPED_TRACE(c.name);
        grabPointer(c.pointerMode, c.keyboardMode);
        if (c.setup != kGrabOnly)
            ASSERT_EQ(allow(1, SyncPointer), Success);
        if (c.setup == kSyncAndPress) {
            inject(pointer, ButtonPress, 1, 150, 150);
            ASSERT_EQ(pointer->sync.state, FROZEN_WITH_EVENT);
            inject(pointer, ButtonRelease, 1, 150, 150);
        }
        // Another client's AllowEvents changes nothing.
        ASSERT_EQ(allow(2, c.mode), Success);
        ASSERT_EQ(allow(1, c.mode), Success);
        EXPECT_EQ(pointer->sync.state, c.pointerState);
        EXPECT_EQ(static_cast<bool>(pointer->sync.frozen), c.pointerFrozen);
        EXPECT_EQ(static_cast<bool>(keyboard->sync.frozen), c.keyboardFrozen);
        EXPECT_EQ(pointer->grab != nullptr, c.grabbed);
        ReleaseActiveGrabs(&clientSet[1]);
        EXPECT_FALSE(pointer->sync.frozen || keyboard->sync.frozen);
        // The button state is reset by hand, so a press or release of this case cannot change how
        // the next one starts.
        pointer->button->buttonsDown = 0;
        memset(pointer->button->down, 0, sizeof pointer->button->down);
        pointer->button->state = 0;
    }
    xAllowEventsReq bad{};
    // Modes run from AsyncPointer, 0, to SyncBoth, 7, so 8 is the first value refused.
    bad.mode = 8;
    EXPECT_EQ(request(1, X_AllowEvents, bad), BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 8u);
}

TEST_F(FreezeTest, ReplayLetsAPassiveGrabBelowTheGrabWindowActivate)
{
    // inner covers 120 to 220 on the screen, so the pointer at 150, 150 is inside it. The move
    // below brings no new position but makes the input module search the tree again and find the
    // new window.
    WindowRecord *inner = window(2, win, 20, 20, 100, 100);
    moveTo(150, 150);
    ASSERT_EQ(GetSpriteWindow(), inner);
    // Client 1 grabs button 1 synchronously on win, client 2 on inner.
    GrabRecord *outerGrab = CreateGrab(1, pointer, win, ButtonPressMask, FALSE, GrabModeAsync, GrabModeSync, keyboard,
                                       AnyModifier, ButtonPress, 1, nullptr, nullptr);
    // CreateGrab takes the keyboard mode before the pointer mode: this grab freezes the pointer,
    // and innerGrab freezes nothing.
    ASSERT_EQ(AddPassiveGrabToList(outerGrab), Success);
    GrabRecord *innerGrab = CreateGrab(2, pointer, inner, ButtonPressMask, FALSE, GrabModeAsync, GrabModeAsync,
                                       keyboard, AnyModifier, ButtonPress, 1, nullptr, nullptr);
    ASSERT_EQ(AddPassiveGrabToList(innerGrab), Success);
    clearOutput();
    inject(pointer, ButtonPress, 1, 150, 150);
    // Passive grabs are searched from the root down, so win's is found before inner's although the
    // pointer is in inner.
    ASSERT_EQ(pointer->grab->window, win);
    EXPECT_EQ(pointer->sync.state, FROZEN_WITH_EVENT);
    EXPECT_EQ(typesOf(&clientSet[1]).back(), ButtonPress);
    EXPECT_TRUE(typesOf(&clientSet[2]).empty() || typesOf(&clientSet[2]).back() != ButtonPress);
    // Replay drops the grab on win and resumes the search below that window; starting from the top
    // again would activate the same grab once more.
    ASSERT_EQ(allow(1, ReplayPointer), Success);
    ASSERT_TRUE(pointer->grab);
    EXPECT_EQ(pointer->grab->window, inner);
    EXPECT_EQ(CLIENT_ID(pointer->grab->resource), 2);
    auto events = inputtest::eventsOf(&clientSet[2]);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().u.u.type, ButtonPress);
    EXPECT_EQ(events.back().u.keyButtonPointer.event, inner->drawable.id);
    EXPECT_FALSE(pointer->sync.frozen);
}

} // namespace
