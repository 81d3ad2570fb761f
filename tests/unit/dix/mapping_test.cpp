// Keyboard and pointer mapping and control requests, Bell, QueryKeymap and
// GetMotionEvents in the input world (keys 8-255, two keysyms each; Shift
// 50, Control 37, Mod1 64; five buttons).
#include <string.h>

#include <string>
#include <vector>

#include "input_support.h"
#include "vantor/mipointer.h"

using namespace inputtest;

namespace {

bool securityRefuses;
// Volumes handed to BellProc, in ringing order; empty means that the device was not rung.
std::vector<int> bellVolumes;

void recordBell(int percent, DeviceRecord *, void *, int)
{
    bellVolumes.push_back(percent);
}

// Shared by the keyboard and pointer procedures, so an expected 1 also shows that the other device
// was left alone.
int controlCalls;
void countKeyboardControl(DeviceRecord *, KeybdCtrl *)
{
    controlCalls++;
}
void countPointerControl(DeviceRecord *, PtrCtrl *)
{
    controlCalls++;
}

// One reply (with its data) or one 32-byte event or error.
struct Unit {
    std::string bytes;
    int type() const { return static_cast<uint8_t>(bytes[0]); }
    // Copies, because the string's bytes need not be aligned for T. The bytes must hold at least
    // sizeof(T): 32 are enough for an event or short reply, while a longer reply struct needs its
    // data present too.
    template <typename T> T as() const
    {
        T t;
        memcpy(&t, bytes.data(), sizeof t);
        return t;
    }
    // Points into this Unit's own string, so the Unit must outlive the pointer. That is why tests
    // keep the reply in a variable before reading its data.
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(bytes.data()) + 32; }
};

class Mapping : public InputWorld {
protected:
    void SetUp() override
    {
        InputWorld::SetUp();
        securityRefuses = false;
        bellVolumes.clear();
        controlCalls = 0;
        // Recording procedures replace the devices' own, so tests see what would have reached the
        // hardware.
        keyboard->kbdfeed->BellProc = recordBell;
        keyboard->kbdfeed->CtrlProc = countKeyboardControl;
        pointer->ptrfeed->CtrlProc = countPointerControl;
        // Fills the first of each key's two columns with a value derived from the key: key 38 gets
        // 0x1026 at index 60. The second column is not written here, and the tests expect it to
        // read zero.
        for (int k = 8; k <= 255; k++)
            testKeymap[(k - 8) * 2] = static_cast<KeySym>(0x1000 + k);
        KeySymsRec syms = {testKeymap, 8, 255, 2};
        ASSERT_TRUE(SetKeySymsMap(&keyboard->key->curKeySyms, &syms));
        // Drops whatever the set-up wrote, so that units() sees the output of the test's own
        // requests.
        clearOutput();
    }

    // Runs a handler on a request of the layout followed by extra bytes;
    // the length counts both unless given.
    template <typename Req>
    int send(int client, int opcode, Req req, const void *extra = nullptr, size_t extraBytes = 0, int length = -1)
    {
        // req is a by-value copy, so a caller can change a field of its own struct and send it
        // again.
        req.reqType = static_cast<CARD8>(opcode);
        const size_t total = sizeof(Req) + extraBytes;
        // Zeroing first clears the remains of an earlier, longer request and gives the padding
        // after extra defined bytes. Nothing checks the size: the request and extra together must
        // fit in big.
        memset(big, 0, sizeof big);
        memcpy(big, &req, sizeof req);
        if (extraBytes)
            memcpy(big + sizeof req, extra, extraBytes);
        ClientRecord &c = clientSet[client];
        c.requestBuffer = big;
        // Lengths count 4-byte words, rounded up: a pointer mapping of five buttons is 4 + 5 = 9
        // bytes, hence 3 words. An explicit length lets a test claim a size that disagrees with
        // the bytes.
        c.requestLength = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>((total + 3) / 4);
        // Written after the memcpy, which would otherwise overwrite it; the header and the client
        // record then agree, even on a deliberately wrong length.
        reinterpret_cast<xReq *>(big)->length = static_cast<CARD16>(c.requestLength);
        c.sequence++;
        // Cleared so that the value left by an earlier failing case cannot satisfy the next check.
        c.errorValue = 0;
        // The handler is called directly, so a failure shows up as the returned status plus the
        // client's errorValue, and not as an error packet in the output.
        return ProcVector[opcode](&c);
    }

    // For requests that consist of the four-byte header alone, one word long.
    int sendBare(int client, int opcode)
    {
        xReq req = {};
        return send(client, opcode, req);
    }

    // Cuts the client's output into units. Events and errors are exactly 32 bytes; a reply says
    // how much data follows. A tail shorter than 32 bytes is ignored.
    std::vector<Unit> units(int client)
    {
        std::vector<Unit> out;
        const std::string &s = written[&clientSet[client]];
        size_t at = 0;
        while (at + 32 <= s.size()) {
            size_t len = 32;
            if (static_cast<uint8_t>(s[at]) == X_Reply) {
                // A reply's length field sits at byte 4 and counts the words beyond the first 32
                // bytes. A length of 5 gives 32 + 20 = 52 bytes, the size of the keyboard control
                // reply.
                uint32_t words;
                memcpy(&words, s.data() + at + 4, 4);
                len += 4 * static_cast<size_t>(words);
            }
            // substr stops at the end of the string, so a reply that claims more data than was
            // written gives a short unit and not a read past the end.
            out.push_back({s.substr(at, len)});
            at += len;
        }
        return out;
    }

    // Returns the first reply in the output. A test that expects a second one has to call
    // clearOutput in between, or it would read the old one again.
    Unit reply(int client)
    {
        for (const Unit &u : units(client))
            if (u.type() == X_Reply)
                return u;
        // Marks the test failed without leaving it; the zeroed unit below gives the caller
        // something to return and read.
        ADD_FAILURE() << "no reply";
        return {std::string(32, '\0')};
    }

    std::vector<xEvent> mappingNotifies(int client)
    {
        std::vector<xEvent> out;
        for (const Unit &u : units(client))
            if (u.type() == MappingNotify)
                out.push_back(u.as<xEvent>());
        return out;
    }

    // Sends as client 1. The request length comes from rows, so a well-formed call passes 8 * per
    // bytes: with two keys per modifier, 16 bytes.
    int setModifiers(int per, const std::vector<uint8_t> &rows)
    {
        xSetModifierMappingReq req = {};
        req.numKeyPerModifier = static_cast<CARD8>(per);
        return send(1, X_SetModifierMapping, req, rows.data(), rows.size());
    }

    // Builds eight rows of per key codes, row 0 for Shift, 2 for Control and 3 for Mod1; zero
    // marks an unused place. With per 2, {0, 50}, {0, 62}, {2, 37} puts 50 and 62 at bytes 0 and 1
    // and 37 at byte 4. More than per keys for one modifier would run into the next row.
    std::vector<uint8_t> modifierRows(int per, std::initializer_list<std::pair<int, uint8_t>> keys)
    {
        std::vector<uint8_t> rows(8 * static_cast<size_t>(per), 0);
        std::vector<int> used(8, 0);
        for (auto [mod, key] : keys)
            rows[static_cast<size_t>(mod * per + used[static_cast<size_t>(mod)]++)] = key;
        return rows;
    }

    // There is no matching release: the key stays down for the rest of the test, which the busy
    // checks depend on.
    void press(int key) { inject(keyboard, KeyPress, key); }

    // Aligned because it is read through request structs. It is a member because the client's
    // requestBuffer still points here after send returns.
    alignas(4) unsigned char big[4096];
};

// ---- keyboard mapping ----

TEST_F(Mapping, GetKeyboardMappingAnswersTheRange)
{
    xGetKeyboardMappingReq req = {};
    req.firstKeyCode = 38;
    req.count = 2;
    ASSERT_EQ(send(1, X_GetKeyboardMapping, req), Success);
    Unit r = reply(1);
    auto rep = r.as<xGetKeyboardMappingReply>();
    EXPECT_EQ(rep.keySymsPerKeyCode, 2);
    // Two keys of two keysyms, one word each.
    EXPECT_EQ(rep.length, 4u);
    // Symbols run key by key: entries 0 and 1 belong to key 38, entries 2 and 3 to key 39.
    uint32_t syms[4];
    memcpy(syms, r.data(), sizeof syms);
    EXPECT_EQ(syms[0], 0x1000u + 38);
    EXPECT_EQ(syms[1], 0u);
    EXPECT_EQ(syms[2], 0x1000u + 39);
}

TEST_F(Mapping, GetKeyboardMappingChecksTheRange)
{
    // The last key is first + count - 1 and may not pass 255: 8 + 248 - 1 = 255 is accepted, 8 +
    // 249 - 1 = 256 is not. A first key below 8 is reported as the error value; a range that runs
    // over reports the count.
    struct Case {
        int first, count, status;
        XID errorValue;
    } cases[] = {
        {7, 1, BadValue, 7},
        {255, 1, Success, 0},
        {255, 2, BadValue, 2},
        {8, 248, Success, 0},
        {8, 249, BadValue, 249},
    };
    for (const Case &c : cases) {
        xGetKeyboardMappingReq req = {};
        req.firstKeyCode = static_cast<KeyCode>(c.first);
        req.count = static_cast<CARD8>(c.count);
        EXPECT_EQ(send(1, X_GetKeyboardMapping, req), c.status) << c.first << "+" << c.count;
        if (c.status != Success)
            EXPECT_EQ(clientSet[1].errorValue, c.errorValue);
    }
}

TEST_F(Mapping, ChangeKeyboardMappingWidensTheMapAndNotifiesEveryClient)
{
    // Three keysyms for one key do not fit a map two wide, so the whole map has to be laid out
    // again with three columns.
    uint32_t syms[3] = {'q', 'Q', 0x20ac};
    xChangeKeyboardMappingReq req = {};
    req.keyCodes = 1;
    req.firstKeyCode = 38;
    req.keySymsPerKeyCode = 3;
    ASSERT_EQ(send(1, X_ChangeKeyboardMapping, req, syms, sizeof syms), Success);
    const KeySymsRec &cur = keyboard->key->curKeySyms;
    // Must hold before going on, because the indices below are computed with a width of 3.
    ASSERT_EQ(cur.mapWidth, 3);
    // Key 38 now starts at 30 * 3 = 90, so its third symbol is entry 92. Key 39 follows at 93: its
    // old symbol has moved along and its new column is filled with NoSymbol.
    EXPECT_EQ(cur.map[(38 - 8) * 3 + 2], 0x20acu);
    EXPECT_EQ(cur.map[(39 - 8) * 3 + 0], 0x1000u + 39);
    EXPECT_EQ(cur.map[(39 - 8) * 3 + 2], static_cast<KeySym>(NoSymbol));
    // Client 1 made the change and client 2 did not; both are told.
    for (int client : {1, 2}) {
        auto notes = mappingNotifies(client);
        ASSERT_EQ(notes.size(), 1u) << client;
        EXPECT_EQ(notes[0].u.mappingNotify.request, MappingKeyboard);
        EXPECT_EQ(notes[0].u.mappingNotify.firstKeyCode, 38);
        EXPECT_EQ(notes[0].u.mappingNotify.count, 1);
    }
}

TEST_F(Mapping, ChangeKeyboardMappingChecksItsRequest)
{
    // The 255 case with two keys ends at 256 and is refused; its error value 1 equals the per
    // column, not the count of 2 that GetKeyboardMapping would report. Zero keysyms per key is
    // refused as well, with error value 0.
    struct Case {
        int count, first, per, lengthDelta, status;
        XID errorValue;
    } cases[] = {
        {1, 38, 2, 1, BadLength, 0},
        {2, 7, 1, 0, BadValue, 7},
        {2, 255, 1, 0, BadValue, 1},
        {0, 38, 0, 0, BadValue, 0},
        {1, 255, 1, 0, Success, 0},
    };
    for (const Case &c : cases) {
        // Empty for the zero case; send then skips the copy, so the vector's possibly null data
        // pointer is not used.
        std::vector<uint32_t> syms(static_cast<size_t>(c.count * c.per), 'x');
        xChangeKeyboardMappingReq req = {};
        req.keyCodes = static_cast<CARD8>(c.count);
        req.firstKeyCode = static_cast<KeyCode>(c.first);
        req.keySymsPerKeyCode = static_cast<CARD8>(c.per);
        // The fixed part of the request takes 2 words, then one word per keysym. The first case
        // should be 2 + 1 * 2 = 4 words and claims 5.
        int length = 2 + c.count * c.per + c.lengthDelta;
        EXPECT_EQ(send(1, X_ChangeKeyboardMapping, req, syms.data(), syms.size() * 4, length), c.status)
            << c.count << " at " << c.first;
        if (c.status == BadValue)
            EXPECT_EQ(clientSet[1].errorValue, c.errorValue);
    }
}

// ---- modifier mapping ----

TEST_F(Mapping, GetModifierMappingAnswersTheRows)
{
    ASSERT_EQ(sendBare(1, X_GetModifierMapping), Success);
    Unit r = reply(1);
    auto rep = r.as<xGetModifierMappingReply>();
    ASSERT_EQ(rep.numKeyPerModifier, 1);
    // Eight modifiers with one key each are 8 bytes, or 2 words.
    EXPECT_EQ(rep.length, 2u);
    // With one key per modifier the byte index is the modifier number: 0 Shift, 2 Control, 3 Mod1.
    EXPECT_EQ(r.data()[0], 50);
    EXPECT_EQ(r.data()[2], 37);
    EXPECT_EQ(r.data()[3], 64);
}

TEST_F(Mapping, SetModifierMappingReplacesTheMapAndRebuildsTheBits)
{
    // Mod1 gets no key here, so key 64 must lose its bit below: the new map replaces the old one
    // and is not merged into it.
    ASSERT_EQ(setModifiers(2, modifierRows(2, {{0, 50}, {0, 62}, {2, 37}})), Success);
    EXPECT_EQ(reply(1).as<xSetMappingReply>().success, MappingSuccess);
    ASSERT_EQ(mappingNotifies(2).size(), 1u);
    EXPECT_EQ(mappingNotifies(2)[0].u.mappingNotify.request, MappingModifier);
    KeyClassRecord *keyc = keyboard->key;
    EXPECT_EQ(keyc->maxKeysPerModifier, 2);
    EXPECT_EQ(keyc->modifierMap[62], ShiftMask);
    EXPECT_EQ(keyc->modifierMap[37], ControlMask);
    EXPECT_EQ(keyc->modifierMap[64], 0);

    // The reply to SetModifierMapping is still in the output, and reply() would find it first.
    clearOutput();
    ASSERT_EQ(sendBare(1, X_GetModifierMapping), Success);
    Unit r = reply(1);
    EXPECT_EQ(r.as<xGetModifierMappingReply>().numKeyPerModifier, 2);
    // With two keys per modifier, byte 1 is Shift's second key.
    EXPECT_EQ(r.data()[1], 62);
}

TEST_F(Mapping, NoModifiersAnswersZeroKeysPerModifier)
{
    // A request without rows is valid and leaves every modifier without a key.
    ASSERT_EQ(setModifiers(0, {}), Success);
    clearOutput();
    ASSERT_EQ(sendBare(1, X_GetModifierMapping), Success);
    auto rep = reply(1).as<xGetModifierMappingReply>();
    EXPECT_EQ(rep.numKeyPerModifier, 0);
    EXPECT_EQ(rep.length, 0u);
}

TEST_F(Mapping, SetModifierMappingIsBusyWhileAChangedKeyIsDown)
{
    press(50);
    // The new map takes key 50 away from Shift while it is held. The request itself succeeds; the
    // refusal is carried in the reply, no client is notified and the old map stays.
    ASSERT_EQ(setModifiers(1, modifierRows(1, {{0, 62}, {2, 37}, {3, 64}})), Success);
    EXPECT_EQ(reply(1).as<xSetMappingReply>().success, MappingBusy);
    EXPECT_TRUE(mappingNotifies(2).empty());
    EXPECT_EQ(keyboard->key->modifierMap[50], ShiftMask);
    // A key that is down and keeps its modifier is no reason to wait.
    clearOutput();
    ASSERT_EQ(setModifiers(2, modifierRows(2, {{0, 50}, {0, 62}, {2, 37}, {3, 64}})), Success);
    EXPECT_EQ(reply(1).as<xSetMappingReply>().success, MappingSuccess);
}

TEST_F(Mapping, SetModifierMappingChecksItsRequest)
{
    // Key code 5 lies below the keyboard's first key, 8, and comes back as the error value.
    EXPECT_EQ(setModifiers(1, modifierRows(1, {{0, 5}})), BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 5u);
    xSetModifierMappingReq req = {};
    req.numKeyPerModifier = 2;
    // Two keys per modifier need 16 bytes of rows. These 8 make the request 3 words long where 5
    // are needed.
    uint8_t rows[8] = {};
    EXPECT_EQ(send(1, X_SetModifierMapping, req, rows, sizeof rows), BadLength);
    // Neither refused request touched the map, which still has one key per modifier.
    EXPECT_EQ(keyboard->key->maxKeysPerModifier, 1);
}

// ---- pointer mapping ----

TEST_F(Mapping, SetPointerMappingReplacesTheMapUnlessAChangedButtonIsDown)
{
    // Buttons 1 and 3 trade places while 2, 4 and 5 stay as they are.
    uint8_t swapped[5] = {3, 2, 1, 4, 5};
    xSetPointerMappingReq req = {};
    req.nElts = 5;
    // Button 2 stays down for the whole test, so both mappings below are judged against it.
    inject(pointer, ButtonPress, 2);
    // Button 2 keeps its meaning: not busy.
    ASSERT_EQ(send(1, X_SetPointerMapping, req, swapped, sizeof swapped), Success);
    EXPECT_EQ(reply(1).as<xSetMappingReply>().success, MappingSuccess);
    ASSERT_EQ(mappingNotifies(3).size(), 1u);
    EXPECT_EQ(mappingNotifies(3)[0].u.mappingNotify.request, MappingPointer);
    clearOutput();
    // Compared with the swapped map now in force, button 2 would change from 2 to 3 while it is
    // held.
    uint8_t other[5] = {1, 3, 2, 4, 5};
    ASSERT_EQ(send(1, X_SetPointerMapping, req, other, sizeof other), Success);
    EXPECT_EQ(reply(1).as<xSetMappingReply>().success, MappingBusy);

    clearOutput();
    ASSERT_EQ(sendBare(1, X_GetPointerMapping), Success);
    Unit r = reply(1);
    EXPECT_EQ(r.as<xGetPointerMappingReply>().nElts, 5);
    // Five bytes of map are padded to 8, or 2 words. The bytes are still those of swapped, so the
    // busy answer left the map alone.
    EXPECT_EQ(r.as<xGetPointerMappingReply>().length, 2u);
    EXPECT_EQ(std::vector<uint8_t>(r.data(), r.data() + 5), std::vector<uint8_t>(swapped, swapped + 5));
}

TEST_F(Mapping, SetPointerMappingChecksItsRequest)
{
    // The map must name exactly the device's five buttons, and no nonzero number may occur twice.
    // Zero switches a button off, so it may be repeated.
    struct Case {
        std::vector<uint8_t> map;
        int status;
    } cases[] = {
        {{1, 2, 3}, BadValue},
        {{1, 2, 3, 4, 5, 6}, BadValue},
        {{1, 1, 3, 4, 5}, BadValue},
        {{0, 0, 3, 4, 5}, Success},
    };
    for (const Case &c : cases) {
        xSetPointerMappingReq req = {};
        req.nElts = static_cast<CARD8>(c.map.size());
        EXPECT_EQ(send(1, X_SetPointerMapping, req, c.map.data(), c.map.size()), c.status) << c.map.size();
    }
    xSetPointerMappingReq req = {};
    req.nElts = 5;
    uint8_t map[5] = {1, 2, 3, 4, 5};
    // Four words are claimed where 4 + 5 bytes round up to 3.
    EXPECT_EQ(send(1, X_SetPointerMapping, req, map, sizeof map, 4), BadLength);
}

// ---- keyboard control ----

struct ControlCase {
    const char *name;
    uint32_t mask;
    // One word per bit set in the mask, in order from the lowest bit up, whatever order the mask
    // was written in.
    std::vector<uint32_t> values;
    int status;
};

TEST_F(Mapping, ChangeKeyboardControlChecksEveryValue)
{
    // Percentages run from -1, meaning the default, to 100, so 101 and -2 are refused. A LED or
    // key without its mode is a BadMatch, because nothing says what to do with it. The last case
    // puts a good value before a bad one: the good one must not be stored either.
    const ControlCase cases[] = {
        {"click 101", KBKeyClickPercent, {101}, BadValue},
        {"bell -2", KBBellPercent, {static_cast<uint32_t>(-2)}, BadValue},
        {"pitch -5", KBBellPitch, {static_cast<uint32_t>(-5)}, BadValue},
        {"led 0", KBLed | KBLedMode, {0, 1}, BadValue},
        {"led without mode", KBLed, {3}, BadMatch},
        {"led mode 2", KBLedMode, {2}, BadValue},
        {"key 7", KBKey | KBAutoRepeatMode, {7, 0}, BadValue},
        {"key without mode", KBKey, {38}, BadMatch},
        {"repeat mode 3", KBAutoRepeatMode, {3}, BadValue},
        {"unknown bit", 0x100 | KBBellPercent, {10, 0}, BadValue},
        {"good, then bad", KBKeyClickPercent | KBBellPercent, {20, 101}, BadValue},
    };
    const KeybdCtrl before = keyboard->kbdfeed->ctrl;
    for (const ControlCase &c : cases) {
        xChangeKeyboardControlReq req = {};
        req.mask = c.mask;
        EXPECT_EQ(send(1, X_ChangeKeyboardControl, req, c.values.data(), c.values.size() * 4), c.status) << c.name;
        EXPECT_EQ(memcmp(&keyboard->kbdfeed->ctrl, &before, sizeof before), 0) << c.name;
    }
    // A refused request must not reach the device, even when part of it was valid.
    EXPECT_EQ(controlCalls, 0);
    xChangeKeyboardControlReq req = {};
    req.mask = 0x100 | KBBellPercent;
    uint32_t values[2] = {10, 0};
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, req, values, sizeof values), BadValue);
    // The error value is the whole mask, 0x100 | 0x002, and not just the bit that is unknown.
    EXPECT_EQ(clientSet[1].errorValue, 0x102u);
    // Two mask bits call for two values. Only one is sent, so the length is refused before the
    // unknown bit is.
    EXPECT_EQ(send(1, X_ChangeKeyboardControl, req, values, 4), BadLength);
}

TEST_F(Mapping, ChangeKeyboardControlShowsInGetKeyboardControl)
{
    xChangeKeyboardControlReq req = {};
    req.mask = KBKeyClickPercent | KBBellPercent | KBBellPitch | KBBellDuration | KBLed | KBLedMode | KBKey |
               KBAutoRepeatMode;
    uint32_t values[] = {30, 70, 440, 100, 3, LedModeOn, 38, AutoRepeatModeOff};
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, req, values, sizeof values), Success);
    // Eight changes in one request reach the device as a single call.
    EXPECT_EQ(controlCalls, 1);
    clearOutput();
    ASSERT_EQ(sendBare(1, X_GetKeyboardControl), Success);
    Unit r = reply(1);
    // The reply struct is longer than 32 bytes, so the unit's size must be certain before as()
    // copies it.
    ASSERT_EQ(r.bytes.size(), 52u);
    auto rep = r.as<xGetKeyboardControlReply>();
    EXPECT_EQ(rep.keyClickPercent, 30);
    EXPECT_EQ(rep.bellPercent, 70);
    EXPECT_EQ(rep.bellPitch, 440);
    EXPECT_EQ(rep.bellDuration, 100);
    // LEDs count from 1: LED 3 is bit 2, value 4.
    EXPECT_EQ(rep.ledMask, 4u);
    // With KBKey present the mode applied to key 38 alone, so the global switch stays on. Key 38
    // is bit 6 of map byte 4.
    EXPECT_EQ(rep.globalAutoRepeat, 1);
    EXPECT_EQ(rep.map[38 >> 3] & (1 << (38 & 7)), 0);

    // Global switch off, then back to the default's; every LED on; the
    // percentages back to their defaults.
    req.mask = KBAutoRepeatMode;
    // Without KBKey the same mode value sets the global switch; likewise LedModeOn without KBLed
    // below sets all 32 LED bits.
    uint32_t off = AutoRepeatModeOff;
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, req, &off, 4), Success);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.autoRepeat, 0);
    uint32_t byDefault = AutoRepeatModeDefault;
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, req, &byDefault, 4), Success);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.autoRepeat, defaultKeyboardControl.autoRepeat);
    req.mask = KBLedMode;
    uint32_t on = LedModeOn;
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, req, &on, 4), Success);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.leds, ~0u);
    req.mask = KBKeyClickPercent | KBBellPercent;
    uint32_t defaults[2] = {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, req, defaults, sizeof defaults), Success);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.click, defaultKeyboardControl.click);
    EXPECT_EQ(keyboard->kbdfeed->ctrl.bell, defaultKeyboardControl.bell);
}

// ---- bell ----

TEST_F(Mapping, BellVolumeFollowsThePercent)
{
    keyboard->kbdfeed->ctrl.bell = 50;
    struct Case {
        int percent, volume;
    } cases[] = {{-100, 0}, {100, 100}, {0, 50}, {-50, 25}, {50, 75}, {-33, 34}};
    for (const Case &c : cases) {
        bellVolumes.clear();
        xBellReq req = {};
        req.percent = static_cast<INT8>(c.percent);
        ASSERT_EQ(send(1, X_Bell, req), Success);
        ASSERT_EQ(bellVolumes.size(), 1u);
        EXPECT_EQ(bellVolumes[0], c.volume) << c.percent;
    }
    xBellReq req = {};
    // One below the permitted -100, yet still within what INT8 can hold.
    req.percent = -101;
    EXPECT_EQ(send(1, X_Bell, req), BadValue);
}

TEST_F(Mapping, BellWithPitchZeroRingsNothing)
{
    xChangeKeyboardControlReq ctl = {};
    ctl.mask = KBBellPitch;
    // Zero is a legal pitch, unlike the negative one refused above. It silences the bell: the
    // request succeeds but BellProc is not called.
    uint32_t zero = 0;
    ASSERT_EQ(send(1, X_ChangeKeyboardControl, ctl, &zero, 4), Success);
    xBellReq req = {};
    EXPECT_EQ(send(1, X_Bell, req), Success);
    EXPECT_TRUE(bellVolumes.empty());
}

// ---- pointer control ----

TEST_F(Mapping, ChangePointerControlShowsInGetPointerControl)
{
    xChangePointerControlReq req = {};
    req.accelNum = 3;
    req.accelDenum = 5;
    req.threshold = 7;
    // These two flags choose what is applied: doAccel the fraction, doThresh the threshold.
    req.doAccel = xTrue;
    req.doThresh = xTrue;
    ASSERT_EQ(send(1, X_ChangePointerControl, req), Success);
    EXPECT_EQ(controlCalls, 1);
    ASSERT_EQ(sendBare(1, X_GetPointerControl), Success);
    auto rep = reply(1).as<xGetPointerControlReply>();
    EXPECT_EQ(rep.accelNumerator, 3);
    EXPECT_EQ(rep.accelDenominator, 5);
    EXPECT_EQ(rep.threshold, 7);

    // -1 asks for the default of each value; it is the one negative number accepted.
    req.accelNum = -1;
    req.accelDenum = -1;
    req.threshold = -1;
    ASSERT_EQ(send(1, X_ChangePointerControl, req), Success);
    EXPECT_EQ(pointer->ptrfeed->ctrl.num, defaultPointerControl.num);
    EXPECT_EQ(pointer->ptrfeed->ctrl.den, defaultPointerControl.den);
    EXPECT_EQ(pointer->ptrfeed->ctrl.threshold, defaultPointerControl.threshold);
}

TEST_F(Mapping, ChangePointerControlChecksItsValues)
{
    // The flags must be 0 or 1, so 2 is refused and reported. A negative value comes back
    // sign-extended to the width of XID, hence the casts. A zero denominator is refused too.
    struct Case {
        int num, den, threshold, doAccel, doThresh;
        XID errorValue;
    } cases[] = {
        {1, 1, 1, 2, 0, 2}, {1, 1, 1, 0, 2, 2}, {-2, 1, 1, 1, 0, static_cast<XID>(-2)},
        {1, 0, 1, 1, 0, 0}, {1, 1, -3, 0, 1, static_cast<XID>(-3)},
    };
    const PtrCtrl before = pointer->ptrfeed->ctrl;
    for (const Case &c : cases) {
        xChangePointerControlReq req = {};
        req.accelNum = static_cast<INT16>(c.num);
        req.accelDenum = static_cast<INT16>(c.den);
        req.threshold = static_cast<INT16>(c.threshold);
        req.doAccel = static_cast<BOOL>(c.doAccel);
        req.doThresh = static_cast<BOOL>(c.doThresh);
        EXPECT_EQ(send(1, X_ChangePointerControl, req), BadValue);
        EXPECT_EQ(clientSet[1].errorValue, c.errorValue);
    }
    EXPECT_EQ(memcmp(&pointer->ptrfeed->ctrl, &before, sizeof before), 0);
}

// ---- key state ----

TEST_F(Mapping, QueryKeymapAnswersTheDownKeysOrZerosWhenRefused)
{
    press(38);
    ASSERT_EQ(sendBare(1, X_QueryKeymap), Success);
    auto rep = reply(1).as<xQueryKeymapReply>();
    // The 32-byte key map makes the reply 40 bytes long, 8 bytes or 2 words beyond the first 32.
    EXPECT_EQ(rep.length, 2u);
    // Key 38 is byte 4, bit 6: 0x40.
    EXPECT_EQ(rep.map[38 >> 3], 1 << (38 & 7));

    clearOutput();
    securityRefuses = true;
    clientSet[1].trustLevel = XSecurityClientUntrusted;
    ASSERT_EQ(sendBare(1, X_QueryKeymap), Success);
    rep = reply(1).as<xQueryKeymapReply>();
    // Key 38 is still down, but a refused client gets Success and an empty map instead of an
    // error.
    EXPECT_EQ(rep.map[38 >> 3], 0);
    clientSet[1].trustLevel = XSecurityClientTrusted;
}

// ---- motion history ----

TEST_F(Mapping, GetMotionEventsAnswersTheWindowsPartOfTheHistory)
{
    // The origin is at 100,100 and the inside is 50 wide with a border of 2, so window and border
    // cover 98 to 151 both ways.
    WindowRecord *win = window(1, root, 100, 100, 50, 50, 2);
    pointer->valuator->GetMotionEvents = miPointerGetMotionEvents;
    pointer->valuator->numMotionEvents = MOTION_HISTORY_SIZE;
    // Holds still during the test because UpdateCurrentTime is replaced below, so the times
    // computed from it stay in the past or future as meant.
    const uint32_t now = currentTime.milliseconds;
    const struct {
        uint32_t time;
        // Just inside the left border, just outside it, the last corner point of the border, and
        // one past it: the first and third count.
        int x, y;
    } history[] = {{now - 40, 98, 120}, {now - 30, 97, 120}, {now - 20, 151, 151}, {now - 10, 152, 100}};
    miPointer.historyStart = 0;
    // One past the last entry, so four entries are valid.
    miPointer.historyEnd = 4;
    for (int i = 0; i < 4; i++)
        miPointer.history[i] = {history[i].time, static_cast<int16_t>(history[i].x),
                                static_cast<int16_t>(history[i].y), &screen};

    xGetMotionEventsReq req = {};
    req.window = win->drawable.id;
    req.start = now - 100;
    req.stop = CurrentTime;
    ASSERT_EQ(send(1, X_GetMotionEvents, req), Success);
    Unit r = reply(1);
    auto rep = r.as<xGetMotionEventsReply>();
    ASSERT_EQ(rep.nEvents, 2u);
    // Two coordinates of 8 bytes each are 4 words.
    EXPECT_EQ(rep.length, 4u);
    xTimecoord coords[2];
    memcpy(coords, r.data(), sizeof coords);
    EXPECT_EQ(coords[0].time, now - 40);
    // Positions are relative to the window's origin, not its border: 98 - 100 = -2, and 151 - 100
    // = 51 for the second point.
    EXPECT_EQ(coords[0].x, -2);
    EXPECT_EQ(coords[0].y, 20);
    EXPECT_EQ(coords[1].x, 51);

    struct Window {
        // A start after its stop, then a span wholly in the future: both succeed with no events.
        uint32_t start, stop;
    } empty[] = {{now - 5, now - 50}, {now + 1000, now + 2000}};
    for (const Window &w : empty) {
        clearOutput();
        req.start = w.start;
        req.stop = w.stop;
        ASSERT_EQ(send(1, X_GetMotionEvents, req), Success);
        EXPECT_EQ(reply(1).as<xGetMotionEventsReply>().nEvents, 0u);
    }
    req.window = 0x5555;
    EXPECT_EQ(send(1, X_GetMotionEvents, req), BadWindow);
    // Leaves the history empty, so that later tests do not find these entries.
    miPointer.historyEnd = 0;
}

} // namespace

// The clock stands still: the tests set currentTime themselves.
extern "C" void __wrap_UpdateCurrentTime(void) {}

// Under the linker's wrap option, calls to SecurityCheckDeviceAccess land here. Nonzero means
// allowed; client, device and the last argument play no part. C linkage keeps the symbol name the
// linker looks for.
extern "C" int __wrap_SecurityCheckDeviceAccess(ClientPtr, DeviceRecord *, int)
{
    return !securityRefuses;
}
