// The device layer's exported state record `ddxInfo`, the input module's
// procedure table and the device-layer operations that loaded modules call.
// Field order is an interface: driver and input modules read this record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vantor/ddx_screen.h"

#ifdef __cplusplus
extern "C" {
#endif

struct XcfgIniRec;

// Bits of DDXInfoRec.flags.
enum {
    DDX_OWN_DISPLAY = 0x01,     // the server owns the display (release and acquire act only then)
    DDX_BOARDS_OWNED = 0x02,    // the boards are the server's: the saved text screen is restored at the end
    DDX_DISPLAY_GRABBED = 0x04, // a client holds the server-information extension's display grab
    DDX_SWITCH_PENDING = 0x08,  // a virtual-terminal switch signal has arrived
    DDX_BOARDS_OWNED2 = 0x10,   // set together with DDX_BOARDS_OWNED
    DDX_FROM_SETUP = 0x20,      // started by the setup tool
    DDX_SHOW_LOGO = 0x40,       // show the start-up logo
    DDX_NETWORK = 0x80,         // network flag
};
// Bits of DDXInfoRec.flags2.
enum {
    DDX2_LOCK_MOUSE = 0x01,
    DDX2_FROM_XDM = 0x02,
    DDX2_PROBE_MODE = 0x04,
    DDX2_DPMS_CAPABLE = 0x08,
    DDX2_NO_EXIT = 0x10,
    DDX2_NO_GRABS = 0x40, // never set by the device layer
};

enum { DDX_MAX_SCREENS = 16, DDX_MAX_INPUT_NAMES = 9, DDX_EDID_SIZE = 128, DDX_VGA_STATE_SIZE = 32768 };

struct InputModuleFuncs;

typedef struct DDXInfoRec {
    uint8_t flags;   // DDX_* bits
    uint8_t flags2;  // DDX2_* bits
    int32_t switchCount;
    int32_t numScreens;
    DDXScreenPrivateRec *screens[DDX_MAX_SCREENS];
    struct XcfgIniRec *config;
    char *screenDescriptions[DDX_MAX_SCREENS];
    unsigned char *screenEDID[DDX_MAX_SCREENS];
    int32_t numInputNames;
    struct InputModuleFuncs *inputModule;
    char *inputNames[DDX_MAX_INPUT_NAMES];
    uint32_t vgaSaved;
    unsigned char vgaState[DDX_VGA_STATE_SIZE];
} DDXInfoRec;

#ifdef __cplusplus
static_assert(offsetof(DDXInfoRec, switchCount) == 4, "flag bytes first");
static_assert(offsetof(DDXInfoRec, screens) == 12, "record layout");
static_assert(offsetof(DDXInfoRec, config) == 76, "record layout");
static_assert(offsetof(DDXInfoRec, numInputNames) == 208, "record layout");
static_assert(offsetof(DDXInfoRec, vgaState) == 256, "record layout");
#endif

// The input module's table (qdsSetup's result, owned by the module). The
// device layer calls only the slots named; the others are the module's.
typedef void (*InputModuleProc)(void);
typedef struct InputModuleFuncs {
    InputModuleProc slot0;
    InputModuleProc slot1;
    InputModuleProc slot2;
    InputModuleProc slot3;
    InputModuleProc slot4;
    InputModuleProc slot5;
    // Slot 6: each generation from ddxInitInput; registers the devices.
    void (*InitInput)(struct InputModuleFuncs *table);
    InputModuleProc slot7;
    InputModuleProc slot8;
    // Slot 9: from ddxProcessInputEvents; reads and queues input and acts on
    // a pending terminal switch (DDX_SWITCH_PENDING).
    int (*ProcessInput)(void);
    // Slot 10: first in ddxReleaseDisplay; stops input.
    void (*ReleaseInput)(void);
    // Slot 11: last in ddxAcquireDisplay; resumes input.
    void (*AcquireInput)(void);
    // Slot 12: from the SIGIO handler of the input channels.
    void (*SigioInput)(int signal);
} InputModuleFuncs;

#ifdef __cplusplus
static_assert(offsetof(InputModuleFuncs, InitInput) == 6 * sizeof(void *), "slot 6");
static_assert(offsetof(InputModuleFuncs, ProcessInput) == 9 * sizeof(void *), "slot 9");
static_assert(offsetof(InputModuleFuncs, SigioInput) == 12 * sizeof(void *), "slot 12");
#endif

typedef InputModuleFuncs *(*QdsSetupProc)(struct XcfgIniRec *config, int probeMode);

extern DDXInfoRec ddxInfo;
extern int ddxDebug;
extern char *ddxConsoleName;
extern int ddxScreenIndex;
extern DDXScreenPrivateRec *ddxScreenInstance;
// Non-zero when the server was started with -nobanner (no start-up logo).
extern int ddxNoBanner;
// The installation root, without a trailing slash.
extern char *ddxServerHome;

// Operations for loaded modules.
int ddxReleaseDisplay(void);
int ddxAcquireDisplay(void);
int ddxArchReleaseDisplay(void);
int ddxArchAcquireDisplay(void);
int ddxSwitchDisplay(int keyCode);
int ddxZoomDesktop(struct ScreenRecord *screen, int direction);
void ddxSwitchActiveDisplay(struct ScreenRecord *screen);
void ddxSetPowerState(struct ScreenRecord *screen, int state, int noTimer);
void ddxBlock(void);
void ddxCloseScreen(int index, struct ScreenRecord *screen);
int XcfgSetupScreen(DDXScreenPrivateRec *record, int clocksPerByte, int totalsPerByte);
void XcfgCalculateClocks(DDXScreenPrivateRec *record, int count, const int *ratios, int refIndex, int refClock);

#ifdef __cplusplus
}
#endif
