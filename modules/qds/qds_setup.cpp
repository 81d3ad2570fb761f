// The input module qds.lim: builds the core keyboard and pointer from the
// settings' [INPUT] devices and their descriptions, reads scan codes and
// mouse packets through the server's input channels, turns them into
// events, moves the pointer through the sprite layer and handles the
// terminal-switch keys and the switch signal.
#include "vantor/ddx_info.h"
#include "vantor/input.h"
#include "vantor/iqchan.h"
#include "vantor/mipointer.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xcfg_records.h"

// Turns raw keyboard and mouse bytes into core input events. qdsSetup stores the settings and
// hands out a function table; its InitInput entry builds one Source per usable device and adds the
// two core devices, whose procedures open and close the channels. On each ProcessInput call the
// enabled sources are read, their bytes go through the keyboard, Microsoft or PS/2 decoder, and
// the results reach the devices' processInputProc. Pointer motion goes through the sprite layer,
// which queues events in the shared qds state, and these are delivered before any later key or
// button event. While the display is given up no bytes are read.
extern "C" void AddEnabledDevice(int fd);
extern "C" void RemoveEnabledDevice(int fd);

namespace {

// Key codes are the PC scan codes plus 8.
constexpr int kMinKeyCode = 8;
// The largest scan code keyByte accepts without a prefix is 119, since 119 + 8 = 127. The limit
// also sets the size of keymap, so both change together.
constexpr int kMaxKeyCode = 127;
constexpr int kKeysymsPerKey = 2;

// One key of the layout. The two symbols become the key's two columns in keymap, and a zero is the
// X value NoSymbol.
struct KeyRow {
    uint8_t code;
    KeySym plain;
    KeySym shifted;
};

// Each code must lie in kMinKeyCode .. kMaxKeyCode, because qdsKeyboardProc uses it unchecked to
// index keymap. Printable keys use their ASCII value as the symbol, as X defines for Latin-1.
// Codes left out, such as 92 to 94 and 101, stay without a symbol.
constexpr KeyRow kUsKeys[] = {
    {9, 0xff1b, 0},         {10, '1', '!'},         {11, '2', '@'},         {12, '3', '#'},
    {13, '4', '$'},         {14, '5', '%'},         {15, '6', '^'},         {16, '7', '&'},
    {17, '8', '*'},         {18, '9', '('},         {19, '0', ')'},         {20, '-', '_'},
    {21, '=', '+'},         {22, 0xff08, 0},        {23, 0xff09, 0},        {24, 'q', 'Q'},
    {25, 'w', 'W'},         {26, 'e', 'E'},         {27, 'r', 'R'},         {28, 't', 'T'},
    {29, 'y', 'Y'},         {30, 'u', 'U'},         {31, 'i', 'I'},         {32, 'o', 'O'},
    {33, 'p', 'P'},         {34, '[', '{'},         {35, ']', '}'},         {36, 0xff0d, 0},
    {37, 0xffe3, 0},        {38, 'a', 'A'},         {39, 's', 'S'},         {40, 'd', 'D'},
    {41, 'f', 'F'},         {42, 'g', 'G'},         {43, 'h', 'H'},         {44, 'j', 'J'},
    {45, 'k', 'K'},         {46, 'l', 'L'},         {47, ';', ':'},         {48, '\'', '"'},
    {49, '`', '~'},         {50, 0xffe1, 0},        {51, '\\', '|'},        {52, 'z', 'Z'},
    {53, 'x', 'X'},         {54, 'c', 'C'},         {55, 'v', 'V'},         {56, 'b', 'B'},
    {57, 'n', 'N'},         {58, 'm', 'M'},         {59, ',', '<'},         {60, '.', '>'},
    {61, '/', '?'},         {62, 0xffe2, 0},        {63, 0xffaa, 0},        {64, 0xffe9, 0xffe7},
    {65, ' ', 0},           {66, 0xffe5, 0},        {67, 0xffbe, 0},        {68, 0xffbf, 0},
    {69, 0xffc0, 0},        {70, 0xffc1, 0},        {71, 0xffc2, 0},        {72, 0xffc3, 0},
    {73, 0xffc4, 0},        {74, 0xffc5, 0},        {75, 0xffc6, 0},        {76, 0xffc7, 0},
    {77, 0xff7f, 0},        {78, 0xff14, 0},        {79, 0xff95, 0xffb7},   {80, 0xff97, 0xffb8},
    {81, 0xff9a, 0xffb9},   {82, 0xffad, 0},        {83, 0xff96, 0xffb4},   {84, 0xff9d, 0xffb5},
    {85, 0xff98, 0xffb6},   {86, 0xffab, 0},        {87, 0xff9c, 0xffb1},   {88, 0xff99, 0xffb2},
    {89, 0xff9b, 0xffb3},   {90, 0xff9e, 0xffb0},   {91, 0xff9f, 0xffae},   {95, 0xffc8, 0},
    {96, 0xffc9, 0},        {97, 0xff50, 0},        {98, 0xff52, 0},        {99, 0xff55, 0},
    {100, 0xff51, 0},       {102, 0xff53, 0},       {103, 0xff57, 0},       {104, 0xff54, 0},
    {105, 0xff56, 0},       {106, 0xff63, 0},       {107, 0xffff, 0},       {108, 0xff8d, 0},
    {109, 0xffe4, 0},       {110, 0xff13, 0},       {111, 0xff61, 0},       {112, 0xffaf, 0},
    {113, 0xffea, 0xffe8},
};

// Ties a key code to the modifier bit it sets. A key listed here also never repeats, since keyByte
// drops repeats of keys with a non-zero modifierMap entry.
struct ModifierRow {
    uint8_t code;
    uint8_t mask;
};

// The switch and zoom keys in keyByte test ControlMask and Mod1Mask, so the rows for 37, 109, 64
// and 113 decide which keys act as Control and Alt there.
constexpr ModifierRow kUsModifiers[] = {
    {50, ShiftMask},   {62, ShiftMask}, {66, LockMask}, {37, ControlMask},
    {109, ControlMask}, {64, Mod1Mask},  {113, Mod1Mask}, {77, Mod2Mask},
};


// The device announces five buttons, while the packet decoders here report only buttons 1 to 3.
constexpr int kButtons = 5;

// Where a device's bytes go and how they are read.
enum SourceKind { kNone, kKeyboard, kMicrosoft, kPs2 };

// The channel types of a description.
enum { kChanNull = 0, kChanSerial = 1, kChanPs2 = 2, kChanKbd = 3, kChanApm = 4 };

// One configured device with its channel and decoder state. The descriptor is open when chan->fd
// is not negative, and enabled may be set only while it is open. Between bytes, have stays below
// 3, so a packet byte is always written inside the array.
struct Source {
    XcfgXICRec *xic;
    iqChanRec *chan;
    iqChanOpsRec *ops;
    int kind;
    int identified;   // the serial mouse was asked once
    int threeButtons; // a serial mouse answering "M3" sends a fourth byte
    int enabled;      // the descriptor is in the server's select set
    uint8_t packet[4];
    int have;         // bytes of the packet so far
    int buttons;      // bit 0 left, bit 1 middle, bit 2 right
    int extended;     // an 0xE0 prefix came
    int skip;         // bytes of an 0xE1 sequence still to drop
};

// Motion events the sprite layer hands back, delivered after the call that
// caused them (a warp from a request must not process input inside it).
constexpr int kPendingMotion = 64;

// The module's whole state. Only the first numSources entries of sources are in use, and each of
// those has a channel. swallowed holds one bit per key code, 32 bytes for 256 codes.
struct QdsState {
    XcfgIniRec *config;
    int released;     // the display was given up for another terminal
    int numSources;
    Source sources[XCFG_MAX_INPUTS];
    DeviceRecord *keyboard;
    DeviceRecord *pointer;
    xEvent pending[kPendingMotion];
    int numPending;
    uint8_t swallowed[32]; // switch keys kept from the clients
};
QdsState qds;


// Two symbols per key, counted from kMinKeyCode, so (127 - 8 + 1) * 2 = 240 entries.
KeySym keymap[(kMaxKeyCode - kMinKeyCode + 1) * kKeysymsPerKey];
// Indexed by the key code itself, with no kMinKeyCode offset, unlike keymap.
uint8_t modifierMap[256];
// Buttons count from 1, so entry 0 is not used.
uint8_t buttonMap[kButtons + 1];

// Key codes of the keys behind an 0xE0 prefix.
struct ExtendedKey {
    // Maps the scan code after the prefix, with the release bit already removed, to a key code of
    // its own.
    uint8_t scan;
    uint8_t code;
};

// The same scan code means another key without the prefix: 0x1c alone gives 28 + 8 = 36, the main
// Return key, but 108 after 0xE0. A prefixed code missing from this table is dropped.
constexpr ExtendedKey kExtendedKeys[] = {
    {0x1c, 108}, {0x1d, 109}, {0x35, 112}, {0x37, 111}, {0x38, 113}, {0x47, 97},  {0x48, 98},
    {0x49, 99},  {0x4b, 100}, {0x4d, 102}, {0x4f, 103}, {0x50, 104}, {0x51, 105}, {0x52, 106},
    {0x53, 107},
};

constexpr int kScanBackspace = 0x0e;
constexpr int kScanKeypadMinus = 0x4a;
constexpr int kScanKeypadPlus = 0x4e;

// Scan codes that switch terminals with Control and Alt held.
bool isSwitchKey(int scan)
{
    // Adding 8 gives the kUsKeys codes: 25, 49 and 35 are the P, N and H keys, and 59 to 68, 87
    // and 88 are F1 to F12.
    return scan == 25 || scan == 49 || scan == 35 || (scan >= 59 && scan <= 68) || scan == 87 || scan == 88;
}

int absolute(int v)
{
    return v < 0 ? -v : v;
}

// ---- the channels ----

void enableSource(Source *s)
{
    // The enabled flag keeps a descriptor from being added twice when both opening and reacquiring
    // reach this point.
    if (!s->enabled && s->chan && s->chan->fd >= 0) {
        AddEnabledDevice(s->chan->fd);
        s->enabled = 1;
    }
}

// Must run before the channel is closed, because the descriptor number is needed to take it out of
// the select set.
void disableSource(Source *s)
{
    if (s->enabled && s->chan && s->chan->fd >= 0)
        RemoveEnabledDevice(s->chan->fd);
    s->enabled = 0;
}

// The line text of a serial description ("7N1,1200" form).
void lineText(const XcfgXICRec *x, char *out)
{
    // Values outside the accepted ranges fall back to 7 data bits, no parity, 1 stop bit and 1200
    // baud, so the text is always well formed.
    int bits = x->dataBits >= 5 && x->dataBits <= 8 ? x->dataBits : 7;
    char parity = x->parity == 2 ? 'E' : x->parity == 3 ? 'O' : 'N';
    int stop = x->stopBits == 2 ? 2 : 1;
    int baud = x->baudRate > 0 ? x->baudRate : 1200;
    // Only the forms the channel knows: digits, letter, digit, comma, rate.
    out[0] = char('0' + bits);
    out[1] = parity;
    out[2] = char('0' + stop);
    out[3] = ',';
    int n = 4;
    char digits[12];
    int d = 0;
    // Digits come out lowest first and are copied back in reverse: 1200 is stored as 0, 0, 2, 1
    // and written as "1200". The longest int has 10 digits, so 4 + 10 + 1 bytes fit the caller's
    // 16.
    do {
        digits[d++] = char('0' + baud % 10);
        baud /= 10;
    } while (baud && d < 11);
    while (d)
        out[n++] = digits[--d];
    out[n] = 0;
}

// Stops at the first difference, so a text shorter than n differs at its terminator and is not
// read beyond it, provided the other text has n characters.
bool sameText(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

// Opens the channel if it is not open yet, sets up the line and clears the decoder state. A
// failure is logged and leaves the source closed, so a later DEVICE_ON tries again.
void openSource(Source *s)
{
    if (s->kind == kNone || !s->chan || s->chan->fd >= 0)
        return;
    if (s->ops->open(s->chan) != 0) {
        ErrorF("qds: cannot open \"%s\"\n", s->chan->path ? s->chan->path : "");
        if (s->chan->fd >= 0)
            s->ops->close(s->chan);
        return;
    }
    if (s->kind == kMicrosoft) {
        char text[16];
        lineText(s->xic, text);
        s->ops->control(s->chan, IQCHAN_LINE, text);
        if (!s->identified) {
            // A serial mouse names itself when RTS rises.
            char id[IQCHAN_ID_SIZE] = "";
            // Set before the question is asked, so a mouse that does not answer is not asked again
            // at the next open.
            s->identified = 1;
            if (iqChanPS2Ops.identify(s->chan, id) == 0)
                s->threeButtons = sameText(id, "PNP0F08", 7);
            s->ops->control(s->chan, IQCHAN_LINE, text);
        }
        // The flush comes after identification, so that bytes left from the mouse's answer are not
        // taken for movement packets.
        s->ops->control(s->chan, IQCHAN_FLUSH, nullptr);
    } else if (s->kind == kPs2) {
        s->ops->control(s->chan, IQCHAN_LINE, nullptr);
    }
    // A packet or prefix cut off by an earlier close must not join up with the first new bytes.
    s->have = 0;
    s->extended = 0;
    s->skip = 0;
    s->buttons = 0;
    // While another terminal has the display the channel is opened but not watched; drainAndEnable
    // does that when input is acquired again.
    if (!qds.released)
        enableSource(s);
}

void closeSource(Source *s)
{
    if (!s->chan || s->chan->fd < 0)
        return;
    disableSource(s);
    s->ops->close(s->chan);
}

// Any kind other than kKeyboard selects both serial and PS/2 mice, so callers pass kMicrosoft to
// mean all pointer sources.
void eachSource(int kind, void (*what)(Source *))
{
    for (int i = 0; i < qds.numSources; i++) {
        Source *s = &qds.sources[i];
        if (kind == kKeyboard ? s->kind == kKeyboard : s->kind == kMicrosoft || s->kind == kPs2)
            what(s);
    }
}

// ---- events ----

void deliverPending()
{
    DeviceRecord *pointer = qds.pointer;
    // Taken out first: processing may queue further motion.
    xEvent events[kPendingMotion];
    int n = qds.numPending;
    for (int i = 0; i < n; i++)
        events[i] = qds.pending[i];
    qds.numPending = 0;
    // Without a pointer device the events are dropped, since the queue was already emptied above.
    for (int i = 0; i < n && pointer && pointer->processInputProc; i++)
        pointer->processInputProc(&events[i], pointer, 1);
}

// Sends one key or button event stamped with the current time. Queued motion goes first, so that a
// click is handled after the movement that led to it.
void sendEvent(DeviceRecord *dev, int type, int detail)
{
    if (!dev || !dev->processInputProc)
        return;
    deliverPending();
    xEvent ev;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&ev);
    for (unsigned i = 0; i < sizeof ev; i++)
        bytes[i] = 0;
    ev.u.u.type = static_cast<uint8_t>(type);
    ev.u.u.detail = static_cast<uint8_t>(detail);
    ev.u.keyButtonPointer.time = static_cast<CARD32>(GetTimeInMillis());
    dev->processInputProc(&ev, dev, 1);
}

// The down array has one bit per key code: code 38 is byte 4, bit 6.
bool keyDown(DeviceRecord *dev, int code)
{
    return dev && dev->key && (dev->key->down[code >> 3] & (1 << (code & 7)));
}

// Decodes one scan code byte. Bit 7 marks a release and the low seven bits name the key. Prefix
// bytes only set state for the bytes that follow, so a sequence may be split across reads.
void keyByte(Source *s, uint8_t b)
{
    DeviceRecord *kbd = qds.keyboard;
    // Tested before the prefixes, so that the bytes of an 0xE1 sequence are not read as keys or
    // prefixes themselves.
    if (s->skip) {
        s->skip--;
        return;
    }
    if (b == 0xe0) {
        s->extended = 1;
        return;
    }
    if (b == 0xe1) {
        s->skip = 2;
        return;
    }
    int scan = b & 0x7f;
    bool up = b & 0x80;
    int code = 0;
    if (s->extended) {
        // The prefix covers one byte only, so it is cleared even when the table has no match.
        s->extended = 0;
        for (const ExtendedKey &k : kExtendedKeys)
            if (k.scan == scan)
                code = k.code;
    } else if (scan > 0 && scan + kMinKeyCode <= kMaxKeyCode) {
        code = scan + kMinKeyCode;
    }
    if (!code || !kbd || !kbd->key)
        return;
    uint8_t bit = static_cast<uint8_t>(1 << (code & 7));
    int mods = kbd->key->state;
    // The comparison of code with scan + 8 leaves out prefixed keys, whose codes come from
    // kExtendedKeys. Only presses are tested; the release is dealt with by the swallowed bit.
    if (!up && code == scan + kMinKeyCode && (mods & ControlMask) && (mods & Mod1Mask) && qds.config) {
        // Control+Alt: Backspace ends the server, keypad plus and minus
        // zoom the desktop, the switch keys change terminals.
        bool taken = true;
        if (scan == kScanBackspace && qds.config->hotKeyExit)
            GiveUp(0);
        else if ((scan == kScanKeypadPlus || scan == kScanKeypadMinus) && qds.config->hotKeyZoom &&
                 screenInfo.numScreens > 0)
            ddxZoomDesktop(screenInfo.screens[0], scan == kScanKeypadPlus ? 1 : -1);
        else if (isSwitchKey(scan) && qds.config->hotKeyVT)
            ddxSwitchDisplay(scan);
        else
            taken = false;
        if (taken) {
            // The clients never saw this press, so its release must be kept from them too.
            qds.swallowed[code >> 3] |= bit;
            return;
        }
    }
    // Further presses of a swallowed key are dropped as well, until its release clears the bit,
    // even if Control or Alt was let go first.
    if (qds.swallowed[code >> 3] & bit) {
        if (up)
            qds.swallowed[code >> 3] &= static_cast<uint8_t>(~bit);
        return;
    }
    if (!up && keyDown(kbd, code)) {
        // The keyboard's own repeat: a release and a press where the key
        // repeats, nothing for modifiers and keys that do not.
        KbdFeedbackRecord *f = kbd->kbdfeed;
        // Repeat needs three things: the key is not a modifier, the global repeat is on, and the
        // key's own repeat bit is set.
        if (kbd->key->modifierMap[code] || !f || !f->ctrl.autoRepeat ||
            !(f->ctrl.autoRepeats[code >> 3] & bit))
            return;
        sendEvent(kbd, KeyRelease, code);
    }
    sendEvent(kbd, up ? KeyRelease : KeyPress, code);
}

// Applies the acceleration to a relative movement and moves the cursor. The motion events this
// queues are delivered at once, because here the module is already processing input.
void pointerMoved(int dx, int dy)
{
    DeviceRecord *ptr = qds.pointer;
    if (!dx && !dy)
        return;
    if (ptr && ptr->ptrfeed) {
        const PtrCtrl &c = ptr->ptrfeed->ctrl;
        // The factor applies to the whole movement once its length passes the threshold. With 3/2
        // and threshold 4, a move of (5, -2) has length 7 and becomes (7, -3), as the division
        // cuts towards zero.
        if (c.den > 0 && c.num > 0 && absolute(dx) + absolute(dy) > c.threshold) {
            dx = dx * c.num / c.den;
            dy = dy * c.num / c.den;
        }
    }
    miPointerDeltaCursor(dx, dy, GetTimeInMillis());
    deliverPending();
}

// Bit 0 left (button 1), bit 1 middle (2), bit 2 right (3).
void buttonsNow(Source *s, int buttons)
{
    for (int b = 0; b < 3; b++) {
        int bit = 1 << b;
        // The exclusive or finds the buttons that changed: going from 1 to 4 gives 5, so button 1
        // is released and button 3 pressed.
        if ((buttons ^ s->buttons) & bit)
            sendEvent(qds.pointer, buttons & bit ? ButtonPress : ButtonRelease, b + 1);
    }
    s->buttons = buttons;
}

// Microsoft serial packets: three 7-bit bytes, the first with bit 6 set;
// a mouse that answered "M3" adds a fourth byte with the middle button.
void microsoftByte(Source *s, uint8_t b)
{
    // Only a first byte has bit 6 set, so it starts a new packet at any time, and a lost byte
    // spoils one packet at most.
    if (b & 0x40) {
        s->packet[0] = b;
        s->have = 1;
        return;
    }
    // No packet is open, so this is either the fourth byte, whose bit 5 is the middle button, or a
    // stray byte to ignore.
    if (s->have == 0) {
        if (s->threeButtons)
            buttonsNow(s, (s->buttons & ~2) | (b & 0x20 ? 2 : 0));
        return;
    }
    s->packet[s->have++] = b;
    if (s->have < 3)
        return;
    s->have = 0;
    // The first byte carries the top two bits of each movement. For 0x6c, 0x05, 0x3d, dx is 5 and
    // dy is 0xc0 | 0x3d = 0xfd, which is -3 as a signed byte; bit 5 says the left button is down.
    int8_t dx = static_cast<int8_t>(((s->packet[0] & 0x03) << 6) | (s->packet[1] & 0x3f));
    int8_t dy = static_cast<int8_t>(((s->packet[0] & 0x0c) << 4) | (s->packet[2] & 0x3f));
    pointerMoved(dx, dy);
    // These three bytes say nothing of the middle button, so its last known state is carried over.
    int buttons = (s->packet[0] & 0x20 ? 1 : 0) | (s->packet[0] & 0x10 ? 4 : 0) | (s->buttons & 2);
    buttonsNow(s, buttons);
}

// PS/2 packets: buttons and signs (bit 3 always set), dx, dy (up positive).
void ps2Byte(Source *s, uint8_t b)
{
    // A byte without bit 3 cannot start a packet, so it is skipped until the stream is in step
    // again.
    if (s->have == 0 && !(b & 0x08))
        return;
    s->packet[s->have++] = b;
    if (s->have < 3)
        return;
    s->have = 0;
    uint8_t h = s->packet[0];
    // The movements are nine-bit values with the sign in the first byte. For 0x29, 0x05, 0xfd, dx
    // is 5 and dy is 253 - 256 = -3, passed on as 3 because screen rows grow downwards.
    int dx = s->packet[1] - (h & 0x10 ? 256 : 0);
    int dy = s->packet[2] - (h & 0x20 ? 256 : 0);
    if (h & 0xc0)
        dx = dy = 0; // overflow: the values mean nothing
    pointerMoved(dx, -dy);
    // PS/2 has right in bit 1 and middle in bit 2, the reverse of the order buttonsNow expects.
    buttonsNow(s, (h & 1 ? 1 : 0) | (h & 4 ? 2 : 0) | (h & 2 ? 4 : 0));
}

// Reads without waiting, at most 16 times 64 bytes per call, so one busy device cannot hold up the
// server.
void readSource(Source *s)
{
    if (!s->enabled)
        return;
    uint8_t buf[64];
    for (int round = 0; round < 16; round++) {
        int count = sizeof buf;
        if (s->ops->readTimed(s->chan, 0, &count, buf) != 0)
            return;
        for (int i = 0; i < count; i++) {
            if (s->kind == kKeyboard)
                keyByte(s, buf[i]);
            else if (s->kind == kMicrosoft)
                microsoftByte(s, buf[i]);
            else
                ps2Byte(s, buf[i]);
        }
        // A buffer that was not filled means the channel has no more bytes for now.
        if (count < int(sizeof buf))
            return;
    }
}

// ---- controls ----

void qdsKeyboardControl(DeviceRecord *, KeybdCtrl *ctrl)
{
    for (int i = 0; i < qds.numSources; i++) {
        Source *s = &qds.sources[i];
        // The three LED bits travel as the value of the pointer argument, not as an address to
        // read from.
        if (s->kind == kKeyboard && s->chan && s->chan->fd >= 0)
            s->ops->control(s->chan, IQCHAN_LEDS, reinterpret_cast<void *>(static_cast<uintptr_t>(ctrl->leds & 7)));
    }
}

void qdsBell(int percent, DeviceRecord *dev, void *ctrl, int)
{
    auto *k = static_cast<KeybdCtrl *>(ctrl);
    if (!k || !dev)
        return;
    // The record lives on this stack frame, so it is valid only during the control calls below.
    iqChanBellRec bell = {percent, k->bellPitch, k->bellDuration};
    for (int i = 0; i < qds.numSources; i++) {
        Source *s = &qds.sources[i];
        if (s->kind == kKeyboard && s->chan && s->chan->fd >= 0)
            s->ops->control(s->chan, IQCHAN_BELL, &bell);
    }
}

// Nothing to send to the device: pointerMoved reads the current acceleration from the feedback
// record at each movement.
void qdsPointerControl(DeviceRecord *, PtrCtrl *) {}

// ---- the devices ----

const XcfgXICRec *firstOf(int kind)
{
    // Asking for kMicrosoft also finds a PS/2 mouse, so the first pointer in settings order
    // supplies the feedback values.
    for (int i = 0; i < qds.numSources; i++)
        if (qds.sources[i].kind == kind || (kind == kMicrosoft && qds.sources[i].kind == kPs2))
            return qds.sources[i].xic;
    return nullptr;
}

// The description's feedback values; absent ones (0) keep the defaults.
void applyKeyboardFeedback(DeviceRecord *dev)
{
    const XcfgXICRec *x = firstOf(kKeyboard);
    if (!x || x->numKbdFeedbacks < 1 || !dev->kbdfeed)
        return;
    const XcfgXICKbdFeedbackRec &f = x->kbdFeedbacks[0];
    KeybdCtrl &c = dev->kbdfeed->ctrl;
    if (f.clickVolume > 0 && f.clickVolume <= 100)
        c.click = f.clickVolume;
    if (f.bellVolume > 0 && f.bellVolume <= 100)
        c.bell = f.bellVolume;
    if (f.bellPitch > 0)
        c.bellPitch = f.bellPitch;
    if (f.bellDuration > 0)
        c.bellDuration = f.bellDuration;
    // The description can only turn the global repeat on; zero leaves the default as it is.
    if (f.globalRepeat > 0)
        c.autoRepeat = 1;
    bool listed = false;
    for (int i = 0; i < 32; i++)
        listed = listed || f.autoRepeats[i];
    // One non-zero byte makes the list count, and then it replaces all 256 bits, so keys it leaves
    // out stop repeating.
    if (listed)
        for (int i = 0; i < 32; i++)
            c.autoRepeats[i] = f.autoRepeats[i];
}

void applyPointerFeedback(DeviceRecord *dev)
{
    const XcfgXICRec *x = firstOf(kMicrosoft);
    if (!x || x->numPtrFeedbacks < 1 || !dev->ptrfeed)
        return;
    const XcfgXICPtrFeedbackRec &f = x->ptrFeedbacks[0];
    PtrCtrl &c = dev->ptrfeed->ctrl;
    if (f.accelNum > 0)
        c.num = f.accelNum;
    if (f.accelDen > 0)
        c.den = f.accelDen;
    if (f.threshold > 0)
        c.threshold = f.threshold;
}

// Turns all channels of one kind on or off. A channel that fails to open is only logged and the
// device is still marked on.
int switchDevice(DeviceRecord *dev, int what, int kind)
{
    if (what == DEVICE_ON) {
        eachSource(kind, openSource);
        dev->on = 1;
    } else if (what == DEVICE_OFF || what == DEVICE_CLOSE) {
        eachSource(kind, closeSource);
        dev->on = 0;
    }
    return Success;
}

int qdsKeyboardProc(DeviceRecord *dev, int what)
{
    if (what != DEVICE_INIT)
        return switchDevice(dev, what, kKeyboard);
    // The whole table is cleared first, so codes without a row in kUsKeys have no symbol.
    for (int i = 0; i < (kMaxKeyCode - kMinKeyCode + 1) * kKeysymsPerKey; i++)
        keymap[i] = NoSymbol;
    for (const KeyRow &row : kUsKeys) {
        // Code 38 fills entries (38 - 8) * 2 = 60 and 61 with a and A.
        keymap[(row.code - kMinKeyCode) * kKeysymsPerKey] = row.plain;
        keymap[(row.code - kMinKeyCode) * kKeysymsPerKey + 1] = row.shifted;
    }
    for (int i = 0; i < 256; i++)
        modifierMap[i] = 0;
    for (const ModifierRow &row : kUsModifiers)
        modifierMap[row.code] = row.mask;
    KeySymsRec keySyms;
    keySyms.map = keymap;
    keySyms.minKeyCode = kMinKeyCode;
    keySyms.maxKeyCode = kMaxKeyCode;
    keySyms.mapWidth = kKeysymsPerKey;
    if (!InitKeyboardDeviceStruct(dev, &keySyms, modifierMap, qdsBell, qdsKeyboardControl))
        return BadAlloc;
    // Every key of a PC keyboard repeats unless the description lists them.
    if (dev->kbdfeed)
        for (int i = 0; i < 32; i++)
            dev->kbdfeed->ctrl.autoRepeats[i] = 0xff;
    // Comes after the defaults above, which would otherwise overwrite the description's repeat
    // list.
    applyKeyboardFeedback(dev);
    return Success;
}

int qdsPointerProc(DeviceRecord *dev, int what)
{
    if (what != DEVICE_INIT)
        return switchDevice(dev, what, kMicrosoft);
    for (int i = 1; i <= kButtons; i++)
        buttonMap[i] = static_cast<uint8_t>(i);
    if (!InitPointerDeviceStruct(dev, buttonMap, kButtons, miPointerGetMotionEvents, qdsPointerControl,
                                 miPointerGetMotionBufferSize()))
        return BadAlloc;
    applyPointerFeedback(dev);
    return Success;
}

// The settings' devices, once: a channel for each keyboard and mouse.
void makeSources()
{
    // Sources made once are kept, with their channels, when InitInput runs again.
    if (qds.numSources || !qds.config)
        return;
    for (int i = 0; i < qds.config->numInputs && i < XCFG_MAX_INPUTS; i++) {
        XcfgInputRec *in = qds.config->inputs[i];
        XcfgXICRec *x = in ? in->xic : nullptr;
        if (!x)
            continue;
        // The slot is claimed only by the numSources++ at the end, so a device skipped on the way
        // leaves it to the next one.
        Source *s = &qds.sources[qds.numSources];
        s->xic = x;
        s->kind = kNone;
        const char *path = x->channelDevice;
        if (x->channelType == kChanKbd) {
            s->kind = kKeyboard;
            s->ops = &iqChanKBDOps;
            if (!path)
                path = ddxConsoleName;
        } else if (x->channelType == kChanSerial && x->deviceType == 2) {
            s->kind = kMicrosoft;
            s->ops = &iqChanCOMOps;
            if (!path)
                path = "/dev/ttyS0";
        } else if (x->channelType == kChanPs2 && x->deviceType == 2) {
            s->kind = kPs2;
            s->ops = &iqChanPS2Ops;
            if (!path)
                path = "/dev/psaux";
        }
        if (s->kind == kNone || !path)
            continue;
        s->chan = iqChanCreate();
        if (!s->chan) {
            ErrorF("qds: out of memory for \"%s\"\n", in->name ? in->name : "");
            continue;
        }
        // The path belongs to the settings, the console name or a string literal, so the channel
        // must neither change nor free it.
        s->chan->path = const_cast<char *>(path);
        qds.numSources++;
    }
}

void qdsInitInput(InputModuleFuncs *)
{
    qds.released = 0;
    qds.numPending = 0;
    for (int i = 0; i < 32; i++)
        qds.swallowed[i] = 0;
    // Must come before the devices, because their DEVICE_INIT step looks up the feedback values in
    // the sources.
    makeSources();
    qds.keyboard = AddInputDevice(qdsKeyboardProc, 1);
    qds.pointer = AddInputDevice(qdsPointerProc, 1);
    if (!qds.keyboard || !qds.pointer) {
        ErrorF("qds: cannot add the core devices\n");
        return;
    }
    RegisterKeyboardDevice(qds.keyboard);
    RegisterPointerDevice(qds.pointer);
}

// Bytes typed while another terminal had the display are not ours.
void drainAndEnable(Source *s)
{
    if (!s->chan || s->chan->fd < 0)
        return;
    uint8_t buf[64];
    // Reads and discards up to 64 buffers, stopping when a read reports failure.
    for (int round = 0; round < 64; round++) {
        int count = sizeof buf;
        if (s->ops->readTimed(s->chan, 0, &count, buf) != 0)
            break;
    }
    s->have = 0;
    s->extended = 0;
    s->skip = 0;
    // Watching starts only after the old bytes and any half-read packet are gone.
    enableSource(s);
}

void disableAll(Source *s)
{
    disableSource(s);
}

// Only stops watching the descriptors. The channels stay open, so drainAndEnable can go on with
// them.
void qdsReleaseInput(void)
{
    eachSource(kKeyboard, disableAll);
    eachSource(kMicrosoft, disableAll);
    ErrorF("qds: input stopped\n");
}

void qdsAcquireInput(void)
{
    if (!qds.released) {
        eachSource(kKeyboard, drainAndEnable);
        eachSource(kMicrosoft, drainAndEnable);
    }
    ErrorF("qds: input resumed\n");
}

// A pending switch alternates between giving the display up and taking it
// back, as the kernel's release and acquire signals do; otherwise the
// devices' bytes become events.
int qdsProcessInput(void)
{
    // The flag is cleared before acting on it, so one request causes one change, and no device is
    // read in that call.
    if (ddxInfo.flags & DDX_SWITCH_PENDING) {
        ddxInfo.flags &= ~DDX_SWITCH_PENDING;
        if (!qds.released) {
            if (ddxReleaseDisplay() && ddxArchReleaseDisplay())
                qds.released = 1;
        } else if (ddxArchAcquireDisplay()) {
            // qdsAcquireInput enables the sources only while released is zero, so the flag is
            // cleared before ddxAcquireDisplay and set again if that fails.
            qds.released = 0;
            if (!ddxAcquireDisplay())
                qds.released = 1;
        }
        return 0;
    }
    if (qds.released)
        return 0;
    for (int i = 0; i < qds.numSources; i++)
        readSource(&qds.sources[i]);
    // Delivers motion queued outside the device reads, such as by a warp, even when no device had
    // bytes.
    deliverPending();
    return 0;
}

void qdsSigio(int) {}

constinit InputModuleFuncs qdsFuncs = {
    .slot0 = nullptr,
    .slot1 = nullptr,
    .slot2 = nullptr,
    .slot3 = nullptr,
    .slot4 = nullptr,
    .slot5 = nullptr,
    .InitInput = qdsInitInput,
    .slot7 = nullptr,
    .slot8 = nullptr,
    .ProcessInput = qdsProcessInput,
    .ReleaseInput = qdsReleaseInput,
    .AcquireInput = qdsAcquireInput,
    .SigioInput = qdsSigio,
};

// ---- the pointer-screen procedures ----

int qdsCursorOffScreen(ScreenRecord **, int *, int *)
{
    return 0;
}

void qdsCrossScreen(ScreenRecord *, int) {}

void qdsWarpCursor(ScreenRecord *pScreen, int x, int y)
{
    // Does not deliver the motion itself; what the sprite layer queues waits for the next event or
    // ProcessInput call.
    miPointerWarpCursor(pScreen, x, y);
}

void qdsEnqueueMotion(xEvent *event)
{
    if (!event)
        return;
    // Shifting keeps the events in order and the count at 64 or less, so the store below stays
    // inside the array.
    if (qds.numPending == kPendingMotion) {
        // The oldest motion goes; only the newest positions matter.
        for (int i = 1; i < kPendingMotion; i++)
            qds.pending[i - 1] = qds.pending[i];
        qds.numPending--;
    }
    qds.pending[qds.numPending++] = *event;
}

void qdsNewEventScreen(ScreenRecord *, int) {}

} // namespace

extern "C" {

PointerScreenFuncs ddxPointerScreenFuncs = {
    .CursorOffScreen = qdsCursorOffScreen,
    .CrossScreen = qdsCrossScreen,
    .WarpCursor = qdsWarpCursor,
    .EnqueueEvent = qdsEnqueueMotion,
    .NewEventScreen = qdsNewEventScreen,
};

// The keyboard extension's SwitchScreen action (type, flags, screen, ...):
// flags bit 2 names an absolute terminal (1-based), else the screen byte is
// a step. Non-zero delivers the key; a requested switch keeps it.
int qdsSwitchVT(DeviceRecord *, int, const uint8_t *action)
{
    if (!action)
        return 1;
    // Read as signed, so a byte of 0xff is a step of -1.
    int target = static_cast<int8_t>(action[2]);
    int scan = 0;
    // Terminal 3 gives scan code 61 and terminal 12 gives 88, the codes isSwitchKey knows for F3
    // and F12. Numbers outside 1 to 12 give 0, and the key is delivered.
    if (action[1] & 0x04)
        scan = target >= 1 && target <= 10 ? 58 + target : target == 11 || target == 12 ? 76 + target : 0;
    else
        scan = target > 0 ? 25 : target < 0 ? 49 : 0;
    if (!scan)
        return 1;
    ddxSwitchDisplay(scan);
    return 0;
}

// Must run before InitInput, since makeSources does nothing without the settings. The pointer is
// kept, and the sources point into its records, so the settings must live as long as the module is
// used.
InputModuleFuncs *qdsSetup(XcfgIniRec *config, int)
{
    qds.config = config;
    return &qdsFuncs;
}

} // extern "C"
