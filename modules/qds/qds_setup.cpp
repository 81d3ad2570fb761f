// A minimal input module: the procedure table the device layer calls, with
// the terminal switch of the input processing, and a bare core keyboard
// (a US map) and pointer that read nothing. Release stops input and
// acquire resumes it.
#include "vantor/ddx_info.h"
#include "vantor/input.h"
#include "vantor/os.h"

namespace {

struct QdsState {
    int released; // the display was given up for another terminal
};
QdsState qds;

// Key codes are the PC scan codes plus 8.
constexpr int kMinKeyCode = 8;
constexpr int kMaxKeyCode = 127;
constexpr int kKeysymsPerKey = 2;

struct KeyRow {
    uint8_t code;
    KeySym plain;
    KeySym shifted;
};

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

struct ModifierRow {
    uint8_t code;
    uint8_t mask;
};

constexpr ModifierRow kUsModifiers[] = {
    {50, ShiftMask},   {62, ShiftMask}, {66, LockMask}, {37, ControlMask},
    {109, ControlMask}, {64, Mod1Mask},  {113, Mod1Mask}, {77, Mod2Mask},
};

constexpr int kButtons = 5;

KeySym keymap[(kMaxKeyCode - kMinKeyCode + 1) * kKeysymsPerKey];
uint8_t modifierMap[256];
uint8_t buttonMap[kButtons + 1];

void qdsBell(int, DeviceRecord *, void *, int) {}
void qdsKeyboardControl(DeviceRecord *, KeybdCtrl *) {}
void qdsPointerControl(DeviceRecord *, PtrCtrl *) {}

int qdsNoMotionHistory(DeviceRecord *, void *, uint32_t, uint32_t, ScreenRecord *)
{
    return 0;
}

// Switching on and off only marks the device; there is nothing to read.
int switchDevice(DeviceRecord *dev, int what)
{
    if (what == DEVICE_ON)
        dev->on = 1;
    else if (what == DEVICE_OFF || what == DEVICE_CLOSE)
        dev->on = 0;
    return Success;
}

int qdsKeyboardProc(DeviceRecord *dev, int what)
{
    if (what != DEVICE_INIT)
        return switchDevice(dev, what);
    for (int i = 0; i < (kMaxKeyCode - kMinKeyCode + 1) * kKeysymsPerKey; i++)
        keymap[i] = NoSymbol;
    for (const KeyRow &row : kUsKeys) {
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
    return InitKeyboardDeviceStruct(dev, &keySyms, modifierMap, qdsBell, qdsKeyboardControl) ? Success
                                                                                            : BadAlloc;
}

int qdsPointerProc(DeviceRecord *dev, int what)
{
    if (what != DEVICE_INIT)
        return switchDevice(dev, what);
    for (int i = 1; i <= kButtons; i++)
        buttonMap[i] = static_cast<uint8_t>(i);
    return InitPointerDeviceStruct(dev, buttonMap, kButtons, qdsNoMotionHistory, qdsPointerControl, 0) ? Success
                                                                                                    : BadAlloc;
}

void qdsInitInput(InputModuleFuncs *)
{
    qds.released = 0;
    DeviceRecord *keyboard = AddInputDevice(qdsKeyboardProc, 1);
    DeviceRecord *pointer = AddInputDevice(qdsPointerProc, 1);
    if (!keyboard || !pointer) {
        ErrorF("qds: cannot add the core devices\n");
        return;
    }
    RegisterKeyboardDevice(keyboard);
    RegisterPointerDevice(pointer);
}

void qdsReleaseInput(void)
{
    ErrorF("qds: input stopped\n");
}

void qdsAcquireInput(void)
{
    ErrorF("qds: input resumed\n");
}

// A pending switch alternates between giving the display up and taking it
// back, as the kernel's release and acquire signals do.
int qdsProcessInput(void)
{
    if (!(ddxInfo.flags & DDX_SWITCH_PENDING))
        return 0;
    ddxInfo.flags &= ~DDX_SWITCH_PENDING;
    if (!qds.released) {
        if (ddxReleaseDisplay() && ddxArchReleaseDisplay())
            qds.released = 1;
    } else if (ddxArchAcquireDisplay() && ddxAcquireDisplay()) {
        qds.released = 0;
    }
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

} // namespace

extern "C" InputModuleFuncs *qdsSetup(XcfgIniRec *, int)
{
    return &qdsFuncs;
}
