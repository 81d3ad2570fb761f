// Input devices: the device record with its key, button, valuator and focus
// classes and feedbacks, the active and passive grab record, the global
// inputInfo, and the procedures an input module uses to create devices.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/hooks.h"

extern "C" {

struct DeviceRecord;
struct WindowRecord;
struct CursorRecord;
struct ScreenRecord;

// At most this many devices exist in one generation (IDs 0 to 8).
enum { MAX_DEVICES = 9 };
// What a device's control procedure is asked to do.
enum { DEVICE_INIT = 0, DEVICE_ON = 1, DEVICE_OFF = 2, DEVICE_CLOSE = 3 };
// Freeze states of a device; THAW_OTHERS only as an AllowSome argument.
enum {
    NOT_GRABBED = 0,
    THAWED = 1,
    THAWED_BOTH = 2,
    FREEZE_NEXT_EVENT = 3,
    FREEZE_BOTH_NEXT_EVENT = 4,
    FROZEN_NO_EVENT = 5,
    FROZEN_WITH_EVENT = 6,
    THAW_OTHERS = 7,
};
// Special focus values (the focus class's window field).
#define NoneWin (static_cast<WindowRecord *>(nullptr))
#define PointerRootWin (reinterpret_cast<WindowRecord *>(static_cast<uintptr_t>(1)))
#define FollowKeyboardWin (reinterpret_cast<WindowRecord *>(static_cast<uintptr_t>(3)))
// Revert-to value of extension devices only.
enum { RevertToFollowKeyboard = 3 };
// The wildcard of a grab's modifiers (AnyModifier, 1 << 15).
enum { GRAB_ANY_MODIFIER = 0x8000 };

typedef void (*ProcessInputProc)(xEvent *events, DeviceRecord *device, int count);
typedef int (*DeviceProc)(DeviceRecord *device, int what);

// A grab's key code, button or modifier state; exact 0 (or 0x8000 for
// modifiers) is the wildcard, and pMask (8 x 32 bits, null for all) lists
// the values a wildcard still covers.
struct DetailRec {
    uint16_t exact;
    uint32_t *pMask;
};

struct GrabRecord {
    GrabRecord *next;           // the window's next passive grab
    XID resource;               // compared by its client bits only
    DeviceRecord *device;
    WindowRecord *window;
    uint8_t ownerEvents : 1;
    uint8_t keyboardMode : 1;   // GrabModeSync 0, GrabModeAsync 1
    uint8_t pointerMode : 1;
    uint8_t coreGrab : 1;
    uint8_t coreMods : 1;
    uint8_t type;               // KeyPress, ButtonPress or an extension press
    DetailRec modifiersDetail;
    DeviceRecord *modifierDevice;
    DetailRec detail;
    WindowRecord *confineTo;
    CursorRecord *cursor;       // the grab holds a reference
    uint32_t eventMask;
};

static_assert(offsetof(GrabRecord, window) == 12);
static_assert(offsetof(GrabRecord, type) == 17);
static_assert(offsetof(GrabRecord, modifiersDetail) == 20);
static_assert(offsetof(GrabRecord, modifierDevice) == 28);
static_assert(offsetof(GrabRecord, detail) == 32);
static_assert(offsetof(GrabRecord, confineTo) == 40);
static_assert(offsetof(GrabRecord, eventMask) == 48);
static_assert(sizeof(GrabRecord) == 52);

// Keysyms of a key code range: entry (k, c) at (k - minKeyCode) * mapWidth + c.
struct KeySymsRec {
    KeySym *map;
    uint8_t minKeyCode;
    uint8_t maxKeyCode;
    int32_t mapWidth;
};

struct KeyClassRecord {
    uint8_t down[32];           // one bit per key code
    uint8_t *modifierKeyMap;    // 8 rows of maxKeysPerModifier key codes
    KeySymsRec curKeySyms;
    int32_t modifierKeyCount[8];
    uint8_t modifierMap[256];   // modifier bits of each key code
    uint8_t maxKeysPerModifier;
    uint16_t state;
    uint16_t prevState;
    void *xkbInfo;
};

static_assert(offsetof(KeyClassRecord, modifierKeyMap) == 32);
static_assert(offsetof(KeyClassRecord, curKeySyms) == 36);
static_assert(offsetof(KeyClassRecord, modifierKeyCount) == 48);
static_assert(offsetof(KeyClassRecord, modifierMap) == 80);
static_assert(offsetof(KeyClassRecord, maxKeysPerModifier) == 336);
static_assert(offsetof(KeyClassRecord, state) == 338);
static_assert(offsetof(KeyClassRecord, xkbInfo) == 344);

struct ButtonClassRecord {
    uint8_t numButtons;
    uint8_t buttonsDown;        // follows the down bits
    uint16_t state;             // Button1Mask..Button5Mask
    uint32_t motionMask;        // ButtonMotionMask while a button is down
    uint8_t down[32];           // by physical button
    uint8_t map[256];           // physical to logical button, 0 disabled
    void *xkbActions;
};

static_assert(offsetof(ButtonClassRecord, motionMask) == 4);
static_assert(offsetof(ButtonClassRecord, down) == 8);
static_assert(offsetof(ButtonClassRecord, map) == 40);
static_assert(sizeof(ButtonClassRecord) == 300);

struct AxisInfo {
    int32_t resolution;
    int32_t minResolution;
    int32_t maxResolution;
    int32_t minValue;
    int32_t maxValue;
};

typedef int (*GetMotionProc)(DeviceRecord *device, void *buffer, uint32_t start, uint32_t stop,
                             ScreenRecord *pScreen);

// One allocation: the class, its axes, then its values.
struct ValuatorClassRecord {
    GetMotionProc GetMotionEvents;
    uint32_t numMotionEvents;
    WindowRecord *motionHintWin;    // where the last hinted MotionNotify went
    AxisInfo *axes;
    uint16_t numAxes;
    int32_t *axisVal;
    uint8_t mode;                   // 0 relative
};

static_assert(offsetof(ValuatorClassRecord, motionHintWin) == 8);
static_assert(offsetof(ValuatorClassRecord, axisVal) == 20);
static_assert(sizeof(ValuatorClassRecord) == 28);

struct FocusClassRecord {
    WindowRecord *win;          // or NoneWin, PointerRootWin, FollowKeyboardWin
    int32_t revert;
    TimeStamp time;
    WindowRecord **trace;       // root down to the focus window
    int32_t traceSize;
    int32_t traceGood;
};

static_assert(offsetof(FocusClassRecord, trace) == 16);
static_assert(sizeof(FocusClassRecord) == 28);

struct KeybdCtrl {
    int32_t click;
    int32_t bell;
    int32_t bellPitch;
    int32_t bellDuration;
    int32_t autoRepeat;
    uint8_t autoRepeats[32];
    uint32_t leds;
    uint8_t id;
};
struct PtrCtrl {
    int32_t num;
    int32_t den;
    int32_t threshold;
    uint8_t id;
};
struct IntegerCtrl {
    int32_t resolution;
    int32_t minValue;
    int32_t maxValue;
    int32_t integerDisplayed;
    uint8_t id;
};
struct ScaleCtrl {
    int32_t count;
    int32_t xCoeffs[4];
    int32_t yCoeffs[4];
    int32_t further[4];
    uint8_t id;
};
struct StringCtrl {
    int32_t maxSymbols;
    int32_t numSymbolsSupported;
    int32_t numSymbolsDisplayed;
    KeySym *symbolsSupported;
    KeySym *symbolsDisplayed;
    uint8_t id;
};
struct BellCtrl {
    int32_t percent;
    int32_t pitch;
    int32_t duration;
    uint8_t id;
};
struct LedCtrl {
    uint32_t ledValues;
    uint32_t ledMask;
    uint8_t id;
};

typedef void (*BellProc)(int percent, DeviceRecord *device, void *ctrl, int feedbackClass);
typedef void (*KbdCtrlProc)(DeviceRecord *device, KeybdCtrl *ctrl);
typedef void (*PtrCtrlProc)(DeviceRecord *device, PtrCtrl *ctrl);
typedef void (*IntegerCtrlProc)(DeviceRecord *device, IntegerCtrl *ctrl);
typedef void (*ScaleCtrlProc)(DeviceRecord *device, ScaleCtrl *ctrl);
typedef void (*StringCtrlProc)(DeviceRecord *device, StringCtrl *ctrl);
typedef void (*BellCtrlProc)(DeviceRecord *device, BellCtrl *ctrl);
typedef void (*LedCtrlProc)(DeviceRecord *device, LedCtrl *ctrl);

struct KbdFeedbackRecord {
    BellProc BellProc;
    KbdCtrlProc CtrlProc;
    KeybdCtrl ctrl;
    KbdFeedbackRecord *next;
    void *xkbSli;
};
struct PtrFeedbackRecord {
    PtrCtrlProc CtrlProc;
    PtrCtrl ctrl;
    PtrFeedbackRecord *next;
};
struct IntegerFeedbackRecord {
    IntegerCtrlProc CtrlProc;
    IntegerCtrl ctrl;
    IntegerFeedbackRecord *next;
};
struct ScaleFeedbackRecord {
    ScaleCtrlProc CtrlProc;
    ScaleCtrl ctrl;
    ScaleFeedbackRecord *next;
};
struct StringFeedbackRecord {
    StringCtrlProc CtrlProc;
    StringCtrl ctrl;
    StringFeedbackRecord *next;
};
struct BellFeedbackRecord {
    BellProc BellProc;
    BellCtrlProc CtrlProc;
    BellCtrl ctrl;
    BellFeedbackRecord *next;
};
struct LedFeedbackRecord {
    LedCtrlProc CtrlProc;
    LedCtrl ctrl;
    LedFeedbackRecord *next;
    void *xkbSli;
};

static_assert(offsetof(KbdFeedbackRecord, ctrl) == 8);
static_assert(offsetof(KbdFeedbackRecord, next) == 68);
static_assert(offsetof(PtrFeedbackRecord, next) == 20);

struct SyncState {
    int32_t frozen;             // events are being queued
    int32_t state;              // freeze state (NOT_GRABBED ...)
    GrabRecord *other;          // another device's grab that freezes this one
    xEvent *event;              // the event that froze the device, for replay
    int32_t evcount;
};

struct DeviceRecord {
    void *devicePrivate;
    ProcessInputProc processInputProc;  // one of the two below
    ProcessInputProc realInputProc;
    ProcessInputProc enqueueInputProc;
    int32_t on;
    DeviceRecord *next;
    TimeStamp grabTime;
    int32_t startup;
    DeviceProc deviceProc;
    int32_t inited;
    GrabRecord *grab;           // the active grab (&activeGrab) or null
    SyncState sync;
    Atom type;
    char *name;
    uint8_t id;
    uint8_t activatingKey;
    int32_t fromPassiveGrab;
    GrabRecord activeGrab;
    void (*ActivateGrab)(DeviceRecord *device, GrabRecord *grab, TimeStamp time, int autoGrab);
    void (*DeactivateGrab)(DeviceRecord *device);
    KeyClassRecord *key;
    ValuatorClassRecord *valuator;
    ButtonClassRecord *button;
    FocusClassRecord *focus;
    void *proximity;
    KbdFeedbackRecord *kbdfeed;
    PtrFeedbackRecord *ptrfeed;
    IntegerFeedbackRecord *intfeed;
    ScaleFeedbackRecord *scalefeed;
    StringFeedbackRecord *stringfeed;
    BellFeedbackRecord *bell;
    LedFeedbackRecord *leds;
    void *xkbInterest;
};

static_assert(offsetof(DeviceRecord, next) == 20);
static_assert(offsetof(DeviceRecord, grabTime) == 24);
static_assert(offsetof(DeviceRecord, deviceProc) == 36);
static_assert(offsetof(DeviceRecord, grab) == 44);
static_assert(offsetof(DeviceRecord, sync) == 48);
static_assert(offsetof(DeviceRecord, type) == 68);
static_assert(offsetof(DeviceRecord, name) == 72);
static_assert(offsetof(DeviceRecord, id) == 76);
static_assert(offsetof(DeviceRecord, fromPassiveGrab) == 80);
static_assert(offsetof(DeviceRecord, activeGrab) == 84);
static_assert(offsetof(DeviceRecord, ActivateGrab) == 136);
static_assert(offsetof(DeviceRecord, key) == 144);
static_assert(offsetof(DeviceRecord, focus) == 156);
static_assert(offsetof(DeviceRecord, kbdfeed) == 164);
static_assert(offsetof(DeviceRecord, xkbInterest) == 192);
static_assert(sizeof(DeviceRecord) == 196);

struct InputInfo {
    int32_t numDevices;         // also the ID of the next device
    DeviceRecord *devices;      // switched on, newest first
    DeviceRecord *off_devices;  // created but not (or no longer) on
    DeviceRecord *keyboard;
    DeviceRecord *pointer;
};

static_assert(sizeof(InputInfo) == 20);

extern InputInfo inputInfo;
// The controls every new feedback starts with.
extern KeybdCtrl defaultKeyboardControl;
extern PtrCtrl defaultPointerControl;
extern IntegerCtrl defaultIntegerControl;
extern BellCtrl defaultBellControl;
extern LedCtrl defaultLedControl;
extern ScaleCtrl defaultScaleControl;
extern TimeStamp lastDeviceEventTime;

// Device life cycle.
DeviceRecord *AddInputDevice(DeviceProc deviceProc, int autoStart);
int InitAndStartDevices(void);
int EnableDevice(DeviceRecord *device);
int DisableDevice(DeviceRecord *device);
void CloseDownDevices(void);
void RegisterPointerDevice(DeviceRecord *device);
void RegisterKeyboardDevice(DeviceRecord *device);
DeviceRecord *LookupKeyboardDevice(void);
DeviceRecord *LookupPointerDevice(void);
DeviceRecord *LookupDeviceById(int id);
void QueryMinMaxKeyCodes(int *minCode, int *maxCode);
int NumMotionEvents(void);
void NoteLedState(DeviceRecord *keyboard, int led, int on);
int Ones(uint32_t mask);

// Class constructors: TRUE, or FALSE when memory fails.
int InitKeyClassDeviceStruct(DeviceRecord *device, KeySymsRec *keySyms, const uint8_t *modifierMap);
int InitButtonClassDeviceStruct(DeviceRecord *device, int numButtons, const uint8_t *map);
int InitValuatorClassDeviceStruct(DeviceRecord *device, int numAxes, GetMotionProc motionProc, int numMotionEvents,
                                  int mode);
int InitFocusClassDeviceStruct(DeviceRecord *device);
int InitKbdFeedbackClassDeviceStruct(DeviceRecord *device, BellProc bellProc, KbdCtrlProc controlProc);
int InitPtrFeedbackClassDeviceStruct(DeviceRecord *device, PtrCtrlProc controlProc);
int InitIntegerFeedbackClassDeviceStruct(DeviceRecord *device, IntegerCtrlProc controlProc);
int InitScaleFeedbackClassDeviceStruct(DeviceRecord *device, ScaleCtrlProc controlProc);
int InitStringFeedbackClassDeviceStruct(DeviceRecord *device, StringCtrlProc controlProc, int maxSymbols,
                                        int numSymbolsSupported, const KeySym *symbols);
int InitBellFeedbackClassDeviceStruct(DeviceRecord *device, BellProc bellProc, BellCtrlProc controlProc);
int InitLedFeedbackClassDeviceStruct(DeviceRecord *device, LedCtrlProc controlProc);
int InitPointerDeviceStruct(DeviceRecord *device, const uint8_t *map, int numButtons, GetMotionProc motionProc,
                            PtrCtrlProc controlProc, int numMotionEvents);
int InitKeyboardDeviceStruct(DeviceRecord *device, KeySymsRec *keySyms, const uint8_t *modifierMap,
                             BellProc bellProc, KbdCtrlProc controlProc);

// Mapping utilities.
int SetKeySymsMap(KeySymsRec *dst, const KeySymsRec *src);
int BadDeviceMap(const uint8_t *map, int length, unsigned int low, unsigned int high, XID *errorValue);
int AllModifierKeysAreUp(DeviceRecord *device, const uint8_t *map1, int per1, const uint8_t *map2, int per2);

// Event processing of the core devices and of a frozen device.
void ProcessCoreKeyboardEvent(xEvent *event, DeviceRecord *keyboard, int count);
void ProcessCorePointerEvent(xEvent *event, DeviceRecord *pointer, int count);
void EnqueueEvent(xEvent *events, DeviceRecord *device, int count);

} // extern "C"
