// Keyboard and pointer mapping and control requests, Bell, QueryKeymap and
// GetMotionEvents, over the core keyboard and pointer. The keyboard
// extension is inactive: its hooks are not called.
#include <string.h>

#include "dix/events.h"
#include "dix/input.h"
#include "dix/mapping.h"
#include "dix/request_reply.h"
#include "dix/window.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xdefs.h"

// Answers the core requests that read or change key, modifier and button mappings, keyboard and
// pointer controls, the bell, the key state and the motion history. The state lives in the class
// records of inputInfo.keyboard and inputInfo.pointer. A handler checks the request length first,
// then that the device has the class it needs, then the values, and changes the device only after
// that. Errors are returned as codes, with the refused value in client->errorValue where there is
// one, while a busy or refused mapping is reported in an ordinary reply. Mapping changes are also
// announced to the clients through SendMappingNotify.
extern "C" int LegalModifier(unsigned int key, void *device);

namespace {

// The feedback class of the keyboard's bell.
constexpr int kKbdFeedbackClass = 0;

// Clears the whole reply first, so padding and unset fields go out as zeros instead of old stack
// contents. The sequence number keeps its low 16 bits: 65537 is sent as 1.
template <typename Reply> Reply emptyReply(ClientPtr client)
{
    Reply rep;
    memset(&rep, 0, sizeof rep);
    rep.type = X_Reply;
    rep.sequenceNumber = static_cast<CARD16>(client->sequence);
    return rep;
}

// A plain cast without a length check; the caller must compare requestLength before it relies on
// the fields or on the data behind them.
template <typename Req> Req *request(ClientPtr client)
{
    return static_cast<Req *>(client->requestBuffer);
}

bool keyDown(const uint8_t *down, unsigned int key)
{
    // One bit per key, eight keys to a byte: key 38 is bit 6 of byte 4.
    return down[key >> 3] & (1u << (key & 7));
}

void sendMappingReply(ClientPtr client, int status)
{
    auto rep = emptyReply<xSetMappingReply>(client);
    rep.success = static_cast<CARD8>(status);
    dixWriteReply(client, sizeof rep, &rep);
}

// One value of ChangeKeyboardControl applied to the copy; Success or the
// error, with the client's error value set.
struct KeyboardControlChange {
    // Starts as a copy of the device's settings and is written back only if the whole request is
    // valid.
    KeybdCtrl ctrl;
    int led = -1;   // the LED the mask names, -1 for all
    int key = -1;   // the key the mask names, -1 for the global switch
};

int percentValue(ClientPtr client, uint32_t word, int fallback, int32_t *out)
{
    // Only the low byte counts, read as signed: 0xff is -1 and selects the default, 100 is
    // accepted, and 200 becomes -56 and is refused. On an error the output is left untouched.
    int v = static_cast<INT8>(word);
    if (v == -1)
        v = fallback;
    else if (v < 0 || v > 100) {
        client->errorValue = static_cast<XID>(v);
        return BadValue;
    }
    *out = v;
    return Success;
}

int shortValue(ClientPtr client, uint32_t word, int fallback, int32_t *out)
{
    // The low 16 bits are read as signed, so 0xffff selects the default and 0x8000 is refused as
    // negative. Zero is accepted, which is how a bell pitch of 0 can be stored.
    int v = static_cast<INT16>(word);
    if (v == -1)
        v = fallback;
    else if (v < 0) {
        client->errorValue = static_cast<XID>(v);
        return BadValue;
    }
    *out = v;
    return Success;
}

int applyKeyboardControl(ClientPtr client, DeviceRecord *keybd, uint32_t mask, const uint32_t *values,
                         KeyboardControlChange *change)
{
    KeybdCtrl &ctrl = change->ctrl;
    // The request holds one word for each set bit, lowest bit first, so values advances only for
    // bits in the mask. This order also means that the LED or key is known before its mode is
    // handled.
    for (uint32_t bit = 1; bit <= KBAutoRepeatMode; bit <<= 1) {
        if (!(mask & bit))
            continue;
        const uint32_t word = *values++;
        int status = Success;
        switch (bit) {
        case KBKeyClickPercent:
            status = percentValue(client, word, defaultKeyboardControl.click, &ctrl.click);
            break;
        case KBBellPercent:
            status = percentValue(client, word, defaultKeyboardControl.bell, &ctrl.bell);
            break;
        case KBBellPitch:
            status = shortValue(client, word, defaultKeyboardControl.bellPitch, &ctrl.bellPitch);
            break;
        case KBBellDuration:
            status = shortValue(client, word, defaultKeyboardControl.bellDuration, &ctrl.bellDuration);
            break;
        case KBLed: {
            int led = static_cast<CARD8>(word);
            if (led < 1 || led > 32) {
                client->errorValue = static_cast<XID>(led);
                return BadValue;
            }
            // An LED number without a mode asks for nothing, which is a mismatch and not a bad
            // value. The key case below follows the same rule.
            if (!(mask & KBLedMode))
                return BadMatch;
            change->led = led;
            break;
        }
        case KBLedMode:
            if (word == LedModeOn) {
                // LEDs count from 1 and bits from 0, so LED 3 is mask 4. If no LED was named, all
                // 32 change at once.
                ctrl.leds = change->led < 0 ? ~0u : ctrl.leds | (1u << (change->led - 1));
            } else if (word == LedModeOff) {
                ctrl.leds = change->led < 0 ? 0u : ctrl.leds & ~(1u << (change->led - 1));
            } else {
                client->errorValue = word;
                return BadValue;
            }
            break;
        case KBKey: {
            unsigned int key = static_cast<CARD8>(word);
            // The key must lie in the keyboard's current range; this also keeps the index into
            // autoRepeats tied to an existing key.
            if (key < keybd->key->curKeySyms.minKeyCode || key > keybd->key->curKeySyms.maxKeyCode) {
                client->errorValue = key;
                return BadValue;
            }
            if (!(mask & KBAutoRepeatMode))
                return BadMatch;
            change->key = static_cast<int>(key);
            break;
        }
        case KBAutoRepeatMode: {
            const int key = change->key;
            if (word != AutoRepeatModeOff && word != AutoRepeatModeOn && word != AutoRepeatModeDefault) {
                client->errorValue = word;
                return BadValue;
            }
            // Without a key the global switch changes and the per-key bits stay as they are.
            if (key < 0) {
                ctrl.autoRepeat = word == AutoRepeatModeDefault ? defaultKeyboardControl.autoRepeat
                                                                : static_cast<int32_t>(word == AutoRepeatModeOn);
                break;
            }
            const uint8_t bitOfKey = static_cast<uint8_t>(1u << (key & 7));
            // The default mode takes this key's own bit from the default settings, so it can mean
            // on for one key and off for another.
            bool on = word == AutoRepeatModeOn ||
                      (word == AutoRepeatModeDefault && (defaultKeyboardControl.autoRepeats[key >> 3] & bitOfKey));
            if (on)
                ctrl.autoRepeats[key >> 3] |= bitOfKey;
            else
                ctrl.autoRepeats[key >> 3] &= static_cast<uint8_t>(~bitOfKey);
            break;
        }
        }
        if (status != Success)
            return status;
    }
    // Bits above the eight known ones are refused only after the loop. The caller then drops the
    // copy, so values already applied to it have no effect.
    if (mask & ~static_cast<uint32_t>(0xff)) {
        client->errorValue = mask;
        return BadValue;
    }
    return Success;
}

} // namespace

extern "C" {

int ProcSetModifierMapping(ClientPtr client)
{
    auto *req = request<xSetModifierMappingReq>(client);
    // Lengths count 4-byte words: one for the header and two for each key per modifier, as eight
    // modifiers take 8 bytes. Two keys per modifier give 1 + 4 = 5.
    if (client->requestLength == 0 || client->requestLength != 1 + 2u * req->numKeyPerModifier)
        return BadLength;
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd || !keybd->key)
        return BadImplementation;
    KeyClassRecord *keyc = keybd->key;
    const int per = req->numKeyPerModifier;
    const auto *map = reinterpret_cast<const uint8_t *>(req + 1);
    for (int i = 0; i < 8 * per; i++) {
        // A zero entry is an unused place and passes; other entries must be key codes this
        // keyboard has.
        if (map[i] && (map[i] < keyc->curKeySyms.minKeyCode || map[i] > keyc->curKeySyms.maxKeyCode)) {
            client->errorValue = map[i];
            return BadValue;
        }
    }
    if (!dixDeviceAccessAllowed(client, keybd, TRUE))
        return BadAccess;
    // Done before the outcome is known, so the tag is dropped even if the reply turns out to be
    // busy or failed.
    LbxInvalidateModifierMapTag();

    // The maps are compared in both directions, so that keys leaving the old map and keys entering
    // the new one both count. A key still held gives MappingBusy, and the old map stays.
    if (!AllModifierKeysAreUp(keybd, keyc->modifierKeyMap, keyc->maxKeysPerModifier, map, per) ||
        !AllModifierKeysAreUp(keybd, map, per, keyc->modifierKeyMap, keyc->maxKeysPerModifier)) {
        sendMappingReply(client, MappingBusy);
        return client->noClientException;
    }
    for (int i = 0; i < 8 * per; i++) {
        if (map[i] && !LegalModifier(map[i], keybd)) {
            sendMappingReply(client, MappingFailed);
            return client->noClientException;
        }
    }
    uint8_t *copy = nullptr;
    if (per > 0) {
        // The new map is allocated before the old one is freed, so BadAlloc leaves the keyboard as
        // it was. With zero keys per modifier the map becomes null.
        copy = static_cast<uint8_t *>(Xalloc(8L * per));
        if (!copy)
            return BadAlloc;
        memcpy(copy, map, 8L * per);
    }
    Xfree(keyc->modifierKeyMap);
    keyc->modifierKeyMap = copy;
    keyc->maxKeysPerModifier = static_cast<uint8_t>(per);
    // Rebuilds the reverse table from key to modifier mask. With two keys per modifier, entry 5
    // belongs to modifier 2, so its key gets bit 4; a key listed under several modifiers collects
    // all their bits.
    memset(keyc->modifierMap, 0, sizeof keyc->modifierMap);
    for (int m = 0; m < 8; m++)
        for (int i = 0; i < per; i++)
            if (uint8_t key = copy[m * per + i])
                keyc->modifierMap[key] |= static_cast<uint8_t>(1u << m);
    SendMappingNotify(MappingModifier, 0, 0, client);
    sendMappingReply(client, MappingSuccess);
    return client->noClientException;
}

int ProcChangeKeyboardMapping(ClientPtr client)
{
    auto *req = request<xChangeKeyboardMappingReq>(client);
    // Two header words, then one word per keysym: three key codes with two keysyms each need 8
    // words.
    if (client->requestLength < 2 ||
        client->requestLength != 2u + static_cast<unsigned>(req->keyCodes) * req->keySymsPerKeyCode)
        return BadLength;
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd || !keybd->key)
        return BadImplementation;
    KeySymsRec &cur = keybd->key->curKeySyms;
    if (req->firstKeyCode < cur.minKeyCode) {
        client->errorValue = req->firstKeyCode;
        return BadValue;
    }
    // The sum is computed as int, so it cannot wrap at 255. With a maximum of 255, first code 250
    // and 6 codes end at 255 and pass; 7 codes are refused.
    if (req->firstKeyCode + req->keyCodes - 1 > cur.maxKeyCode || req->keySymsPerKeyCode == 0) {
        client->errorValue = req->keySymsPerKeyCode;
        return BadValue;
    }
    if (!dixDeviceAccessAllowed(client, keybd, TRUE))
        return BadAccess;
    // No key codes: nothing changes.
    if (req->keyCodes == 0)
        return client->noClientException;
    KeySymsRec keysyms;
    // Points straight at the keysyms in the request buffer, so this record is only good while the
    // request is being handled.
    keysyms.map = reinterpret_cast<KeySym *>(req + 1);
    keysyms.minKeyCode = req->firstKeyCode;
    keysyms.maxKeyCode = static_cast<uint8_t>(req->firstKeyCode + req->keyCodes - 1);
    keysyms.mapWidth = req->keySymsPerKeyCode;
    // If this fails, the clients are not told of a change.
    if (!SetKeySymsMap(&cur, &keysyms))
        return BadAlloc;
    LbxInvalidateKeyboardMapTag();
    SendMappingNotify(MappingKeyboard, req->firstKeyCode, req->keyCodes, client);
    return client->noClientException;
}

int ProcSetPointerMapping(ClientPtr client)
{
    auto *req = request<xSetPointerMappingReq>(client);
    // The map is padded to whole words: 5 buttons give (4 + 5 + 3) / 4 = 3, one word of header and
    // two of data.
    if (client->requestLength == 0 || client->requestLength != (4u + req->nElts + 3) / 4)
        return BadLength;
    DeviceRecord *mouse = inputInfo.pointer;
    if (!mouse || !mouse->button)
        return BadImplementation;
    ButtonClassRecord *b = mouse->button;
    const auto *map = reinterpret_cast<const uint8_t *>(req + 1);
    // The map must cover exactly the buttons the device has; a shorter or longer one is refused.
    if (req->nElts != b->numButtons) {
        client->errorValue = req->nElts;
        return BadValue;
    }
    if (BadDeviceMap(map, req->nElts, 1, 255, &client->errorValue))
        return BadValue;
    for (int i = 0; i < req->nElts; i++) {
        // Buttons count from 1, so request entry i belongs to b->map[i + 1]. Only a button whose
        // mapping would change has to be up, and the test covers all buttons before any entry is
        // written.
        if (b->map[i + 1] != map[i] && keyDown(b->down, static_cast<unsigned>(i + 1))) {
            sendMappingReply(client, MappingBusy);
            return client->noClientException;
        }
    }
    memcpy(&b->map[1], map, req->nElts);
    SendMappingNotify(MappingPointer, 0, 0, client);
    sendMappingReply(client, MappingSuccess);
    return client->noClientException;
}

int ProcGetKeyboardMapping(ClientPtr client)
{
    if (client->requestLength != sizeof(xGetKeyboardMappingReq) / 4)
        return BadLength;
    auto *req = request<xGetKeyboardMappingReq>(client);
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd || !keybd->key)
        return BadImplementation;
    const KeySymsRec &cur = keybd->key->curKeySyms;
    if (req->firstKeyCode < cur.minKeyCode || req->firstKeyCode > cur.maxKeyCode) {
        client->errorValue = req->firstKeyCode;
        return BadValue;
    }
    // The range may end at the highest key code but not beyond: with a maximum of 255, first code
    // 250 and count 6 make 256 and pass, while 7 makes 257 and fails.
    if (req->firstKeyCode + req->count > cur.maxKeyCode + 1) {
        client->errorValue = req->count;
        return BadValue;
    }
    auto rep = emptyReply<xGetKeyboardMappingReply>(client);
    rep.keySymsPerKeyCode = static_cast<CARD8>(cur.mapWidth);
    const int words = req->count * cur.mapWidth;
    rep.length = static_cast<CARD32>(words);
    dixWriteReply(client, sizeof rep, &rep);
    if (words > 0) {
        // The keysyms are 32-bit values, so a client of the other byte order needs them swapped
        // word by word; the swap procedure must be set before the data is written.
        client->replySwapProc = CopySwap32Write;
        // Rows are mapWidth keysyms wide. With lowest code 8, first code 10 and width 4, the data
        // starts at index 8.
        dixWriteReplyData(client, words * 4, &cur.map[(req->firstKeyCode - cur.minKeyCode) * cur.mapWidth]);
    }
    return client->noClientException;
}

int ProcGetModifierMapping(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd || !keybd->key)
        return BadImplementation;
    const KeyClassRecord *keyc = keybd->key;
    auto rep = emptyReply<xGetModifierMappingReply>(client);
    rep.numKeyPerModifier = keyc->maxKeysPerModifier;
    // Eight modifiers with one byte per key make 2 words for each key per modifier.
    rep.length = 2u * keyc->maxKeysPerModifier;
    dixWriteReply(client, sizeof rep, &rep);
    // An empty map is stored as a null pointer, so nothing is written for it. The data is single
    // bytes and needs no swapping.
    if (keyc->maxKeysPerModifier)
        WriteToClient(client, 8 * keyc->maxKeysPerModifier, keyc->modifierKeyMap);
    return client->noClientException;
}

int ProcGetPointerMapping(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    DeviceRecord *mouse = inputInfo.pointer;
    if (!mouse || !mouse->button)
        return BadImplementation;
    const ButtonClassRecord *b = mouse->button;
    auto rep = emptyReply<xGetPointerMappingReply>(client);
    rep.nElts = b->numButtons;
    rep.length = (b->numButtons + 3u) / 4;
    dixWriteReply(client, sizeof rep, &rep);
    // Zero-filled, so the bytes that pad the map to a full word are zeros: 5 buttons send 8 bytes,
    // the last three of them padding.
    uint8_t data[256 + 3] = {};
    memcpy(data, &b->map[1], b->numButtons);
    WriteToClient(client, static_cast<int>(rep.length * 4), data);
    return client->noClientException;
}

int ProcChangeKeyboardControl(ClientPtr client)
{
    auto *req = request<xChangeKeyboardControlReq>(client);
    // Each set mask bit brings one value word, so a mask with three bits needs a length of 5.
    if (client->requestLength < 2 || client->requestLength != 2u + static_cast<unsigned>(Ones(req->mask)))
        return BadLength;
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd || !keybd->key || !keybd->kbdfeed)
        return BadImplementation;
    if (!dixDeviceAccessAllowed(client, keybd, TRUE))
        return BadAccess;
    KeyboardControlChange change;
    // All values go into this copy; an error halfway through leaves the device's settings
    // unchanged.
    change.ctrl = keybd->kbdfeed->ctrl;
    int status = applyKeyboardControl(client, keybd, req->mask, reinterpret_cast<const uint32_t *>(req + 1), &change);
    if (status != Success)
        return status;
    keybd->kbdfeed->ctrl = change.ctrl;
    // The procedure is optional and is called after the new settings are stored, so it sees them
    // complete.
    if (keybd->kbdfeed->CtrlProc)
        keybd->kbdfeed->CtrlProc(keybd, &keybd->kbdfeed->ctrl);
    return client->noClientException;
}

int ProcGetKeyboardControl(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd || !keybd->kbdfeed)
        return BadImplementation;
    const KeybdCtrl &ctrl = keybd->kbdfeed->ctrl;
    auto rep = emptyReply<xGetKeyboardControlReply>(client);
    // The reply is 52 bytes long, and length counts the words beyond the first 32 bytes: 20 / 4 =
    // 5.
    rep.length = 5;
    rep.globalAutoRepeat = static_cast<BOOL>(ctrl.autoRepeat ? 1 : 0);
    rep.ledMask = ctrl.leds;
    rep.keyClickPercent = static_cast<CARD8>(ctrl.click);
    rep.bellPercent = static_cast<CARD8>(ctrl.bell);
    rep.bellPitch = static_cast<CARD16>(ctrl.bellPitch);
    rep.bellDuration = static_cast<CARD16>(ctrl.bellDuration);
    memcpy(rep.map, ctrl.autoRepeats, sizeof rep.map);
    dixWriteReply(client, sizeof rep, &rep);
    return client->noClientException;
}

int ProcChangePointerControl(ClientPtr client)
{
    if (client->requestLength != sizeof(xChangePointerControlReq) / 4)
        return BadLength;
    auto *req = request<xChangePointerControlReq>(client);
    DeviceRecord *mouse = inputInfo.pointer;
    if (!mouse || !mouse->ptrfeed)
        return BadImplementation;
    // The flags must be exactly 0 or 1; other nonzero values are errors and do not count as true.
    if (req->doAccel != xTrue && req->doAccel != xFalse) {
        client->errorValue = req->doAccel;
        return BadValue;
    }
    if (req->doThresh != xTrue && req->doThresh != xFalse) {
        client->errorValue = req->doThresh;
        return BadValue;
    }
    // Both parts change a copy, so a bad threshold also cancels an acceleration that was valid.
    PtrCtrl ctrl = mouse->ptrfeed->ctrl;
    if (req->doAccel) {
        // For each of the three values -1 restores the default. The numerator and the threshold
        // may be 0, but the denominator must be positive because it divides. A part whose flag is
        // off is not checked at all.
        if (req->accelNum == -1) {
            ctrl.num = defaultPointerControl.num;
        } else if (req->accelNum < 0) {
            client->errorValue = static_cast<XID>(req->accelNum);
            return BadValue;
        } else {
            ctrl.num = req->accelNum;
        }
        if (req->accelDenum == -1) {
            ctrl.den = defaultPointerControl.den;
        } else if (req->accelDenum <= 0) {
            client->errorValue = static_cast<XID>(req->accelDenum);
            return BadValue;
        } else {
            ctrl.den = req->accelDenum;
        }
    }
    if (req->doThresh) {
        if (req->threshold == -1) {
            ctrl.threshold = defaultPointerControl.threshold;
        } else if (req->threshold < 0) {
            client->errorValue = static_cast<XID>(req->threshold);
            return BadValue;
        } else {
            ctrl.threshold = req->threshold;
        }
    }
    mouse->ptrfeed->ctrl = ctrl;
    if (mouse->ptrfeed->CtrlProc)
        mouse->ptrfeed->CtrlProc(mouse, &mouse->ptrfeed->ctrl);
    return client->noClientException;
}

int ProcGetPointerControl(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    DeviceRecord *mouse = inputInfo.pointer;
    if (!mouse || !mouse->ptrfeed)
        return BadImplementation;
    const PtrCtrl &ctrl = mouse->ptrfeed->ctrl;
    auto rep = emptyReply<xGetPointerControlReply>(client);
    rep.accelNumerator = static_cast<CARD16>(ctrl.num);
    rep.accelDenominator = static_cast<CARD16>(ctrl.den);
    rep.threshold = static_cast<CARD16>(ctrl.threshold);
    dixWriteReply(client, sizeof rep, &rep);
    return client->noClientException;
}

int ProcBell(ClientPtr client)
{
    if (client->requestLength != sizeof(xBellReq) / 4)
        return BadLength;
    auto *req = request<xBellReq>(client);
    if (req->percent < -100 || req->percent > 100) {
        client->errorValue = static_cast<XID>(req->percent);
        return BadValue;
    }
    DeviceRecord *keybd = inputInfo.keyboard;
    // Without a keyboard bell the request still succeeds, just silently.
    if (!keybd || !keybd->kbdfeed)
        return client->noClientException;
    KbdFeedbackRecord *feed = keybd->kbdfeed;
    const int base = feed->ctrl.bell;
    const int p = req->percent;
    // Negative values scale down from the base volume towards 0, positive ones scale up towards
    // 100. With a base of 50, -50 gives 25, 0 gives 50, 50 gives 50 - 25 + 50 = 75 and 100 gives
    // 100.
    const int volume = p < 0 ? base + base * p / 100 : base - base * p / 100 + p;
    // Any client may set the pitch to 0; a bell procedure would divide by
    // it to get the tone's period, so a pitch of 0 rings nothing.
    if (feed->ctrl.bellPitch > 0 && feed->BellProc)
        feed->BellProc(volume, keybd, &feed->ctrl, kKbdFeedbackClass);
    return client->noClientException;
}

int ProcQueryKeymap(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    auto rep = emptyReply<xQueryKeymapReply>(client);
    // The 32-byte key map makes the reply 40 bytes long, which is 2 words beyond the first 32
    // bytes.
    rep.length = 2;
    DeviceRecord *keybd = inputInfo.keyboard;
    // Without a keyboard, or if access is denied, the map stays all zero: the client sees no key
    // down and gets no error.
    if (keybd && keybd->key && dixDeviceAccessAllowed(client, keybd, TRUE))
        memcpy(rep.map, keybd->key->down, sizeof rep.map);
    dixWriteReply(client, sizeof rep, &rep);
    return client->noClientException;
}

int ProcGetMotionEvents(ClientPtr client)
{
    if (client->requestLength != sizeof(xGetMotionEventsReq) / 4)
        return BadLength;
    auto *req = request<xGetMotionEventsReq>(client);
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityReadAccess);
    if (!pWin) {
        client->errorValue = req->window;
        return BadWindow;
    }
    DeviceRecord *mouse = inputInfo.pointer;
    if (mouse && mouse->valuator && mouse->valuator->motionHintWin)
        MaybeStopHint(mouse, client);
    // The current time is refreshed before the request's times are converted and compared, so the
    // tests below do not use an old clock value.
    UpdateCurrentTime();
    TimeStamp start = ClientTimeToServerTime(req->start);
    TimeStamp stop = ClientTimeToServerTime(req->stop);
    const uint32_t size = mouse && mouse->valuator ? mouse->valuator->numMotionEvents : 0;
    int kept = 0;
    xTimecoord *coords = nullptr;
    // A start later than the stop or than now, or a device without a history, is no error: the
    // reply simply has no events.
    if (CompareTimeStamps(start, stop) != LATER && CompareTimeStamps(start, currentTime) != LATER && size != 0 &&
        mouse->valuator->GetMotionEvents) {
        if (CompareTimeStamps(stop, currentTime) == LATER)
            stop = currentTime;
        // Computed in 64 bits, so a large history size cannot wrap before the limit is tested. The
        // buffer has room for the whole history, however short the time span asked for.
        const uint64_t bytes = static_cast<uint64_t>(size) * sizeof(xTimecoord);
        if (bytes > 0x7fffffff)
            return BadAlloc;
        coords = static_cast<xTimecoord *>(Xalloc(static_cast<long>(bytes)));
        if (!coords)
            return BadAlloc;
        int count = mouse->valuator->GetMotionEvents(mouse, coords, start.milliseconds, stop.milliseconds,
                                                     pWin->drawable.pScreen);
        // The count comes from the device's procedure, so it is held between 0 and the buffer's
        // size before the loop relies on it.
        if (count < 0)
            count = 0;
        if (static_cast<uint32_t>(count) > size)
            count = static_cast<int>(size);
        // The border belongs to the window here. A window at x 100 with width 50 and border 2
        // keeps x from 98 to 151; the right and bottom limits are exclusive.
        const int bw = pWin->borderWidth;
        const int left = pWin->drawable.x - bw;
        const int top = pWin->drawable.y - bw;
        const int right = pWin->drawable.x + pWin->drawable.width + bw;
        const int bottom = pWin->drawable.y + pWin->drawable.height + bw;
        for (int i = 0; i < count; i++) {
            const int x = coords[i].x;
            const int y = coords[i].y;
            if (x < left || x >= right || y < top || y >= bottom)
                continue;
            // Matching points are packed to the front of the same buffer. As kept never passes i,
            // no point is overwritten before it has been read.
            coords[kept].time = coords[i].time;
            // Positions become relative to the window's inside corner, so a point on the left
            // border is negative: 98 - 100 = -2.
            coords[kept].x = static_cast<INT16>(x - pWin->drawable.x);
            coords[kept].y = static_cast<INT16>(y - pWin->drawable.y);
            kept++;
        }
    }
    auto rep = emptyReply<xGetMotionEventsReply>(client);
    // Each event takes 8 bytes, or 2 words, and only the points that were kept are counted.
    rep.length = 2u * static_cast<CARD32>(kept);
    rep.nEvents = static_cast<CARD32>(kept);
    dixWriteReply(client, sizeof rep, &rep);
    if (kept > 0) {
        // Events mix a 32-bit time with 16-bit positions, so they need their own swap procedure
        // and not the plain 32-bit one used for keysyms.
        client->replySwapProc = SwapTimeCoordWrite;
        dixWriteReplyData(client, kept * static_cast<int>(sizeof(xTimecoord)), coords);
    }
    Xfree(coords);
    return client->noClientException;
}

} // extern "C"
