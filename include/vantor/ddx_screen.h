// The driver screen record: one per configured screen, shared by the
// device layer and the screen's driver module. The device layer allocates
// it zeroed (its resolution entries right behind it), fills the identity
// and descriptions, and never frees it; the driver's probe fills what it
// found and every procedure slot. Field order is an interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ScreenRecord;
struct LoaderHandle;
struct XcfgScreenRec;
struct XcfgXQARec;
struct XcfgXQAVisualRec;
struct XcfgVDIFRec;

// One resolution of the screen. The device layer fills name, flags and the
// two display sizes when it makes the record; the screen set-up the rest.
typedef struct DDXResolutionRec {
    const char *name;     // "%dx%d" or "%dx%d@%d" (with a refresh rate)
    uint8_t flags;        // bit 0 always; bit 1: the size of one of the visual's LCD resolutions
    uint8_t videoType;    // from the monitor's operational limits of the chosen timing
    uint8_t syncType;
    uint8_t syncConfig;
    uint8_t scanType;     // 1 interlaced
    uint8_t hSyncPolarity; // 1 positive
    uint8_t vSyncPolarity;
    uint16_t termination;
    uint16_t whiteLevel;
    uint16_t blackLevel;
    uint16_t blankLevel;
    uint16_t syncLevel;
    uint32_t clock;       // pixel clock to program, kHz
    uint16_t hTotal, hDisplay, hBlankStart, hBlankTime, hSyncStart, hSyncWidth; // pixels
    uint16_t vTotal, vDisplay, vBlankStart, vBlankTime, vSyncStart, vSyncWidth; // lines; vDisplay is half the frame when interlaced
    int32_t clockIndex;   // index of clock in the board's pixel-clock table
} DDXResolutionRec;

// Visible part of the desktop; right and bottom exclusive.
typedef struct DDXViewportRec {
    int16_t left, top, right, bottom;
} DDXViewportRec;

// Bits of DDXScreenPrivateRec.flags.
enum {
    DDX_FLAG_PANEL = 0x01,        // the board drives a flat panel besides the monitor (driver)
    DDX_FLAG_MULTIHEAD = 0x02,    // the driver can drive a screen that is not the first (driver)
    DDX_FLAG_DESKTOP_SHIFT = 2,   // bits 2-5: desktop mode (device layer)
    DDX_FLAG_DESKTOP_MASK = 0x3C,
};
enum { DDX_DESKTOP_NORMAL = 0, DDX_DESKTOP_ZOOM = 1, DDX_DESKTOP_DUAL_VIEW = 2 };
// Bits of DDXScreenPrivateRec.state.
enum { DDX_STATE_GRAPHICS = 0x01, DDX_STATE_ACTIVE_INSTANCE = 0x02 };
// Bits of displayMask.
enum { DDX_DISPLAY_MONITOR = 1, DDX_DISPLAY_PANEL = 2 };

// Interface version handed to every probe: build 6000 shifted left by 16.
enum : uint32_t { DDX_INTERFACE_VERSION = 0x17700000 };

// A slot whose arguments are the driver's own business.
typedef void (*DDXDriverProc)(void);

typedef struct DDXScreenPrivateRec {
    int32_t version;          // driver: its own version number
    const char *driverName;   // driver
    uint8_t flags;            // DDX_FLAG_*; bits 6 and 7 are left as they are
    uint32_t fbInfo[6];       // driver: frame-buffer description shared with the base module
    uint32_t fbBase;          // device layer: physical address of the frame buffer
    int32_t bitsPerPixel;     // device layer: of the chosen board visual
    DDXViewportRec viewport;  // device layer
    int32_t panAlignX;        // panning granularity, powers of two (initially 8 and 1)
    int32_t panAlignY;
    int32_t powerState;       // 0 on, 1 standby, 2 suspend, 3 off
    int32_t displayMask;      // DDX_DISPLAY_* in use (initially 1)
    int32_t lcdNumber;        // driver: with lcdPresent non-zero, "LCD%d" ends the probe description
    int32_t lcdPresent;
    int32_t curResolution;    // index of the resolution in use
    int32_t dualViewResolution; // dual view: the resolution at the secondary refresh; -1 otherwise
    int32_t numResolutions;
    DDXResolutionRec *resolutions; // right behind the record
    uint32_t state;           // DDX_STATE_*
    uint32_t pciInstance;     // driver: PCI handle of the board; 0xFFFFFFFF when none
    struct LoaderHandle *module;       // loader handle of the driver module
    struct XcfgScreenRec *screenConfig; // the settings file's screen entry
    struct XcfgXQARec *board;          // board description; a probe may store detected values
    struct XcfgXQAVisualRec *visual;   // the chosen board visual
    struct XcfgVDIFRec *monitor;       // monitor description

    // Procedure slots, all filled by the probe (the device layer clears
    // them first).
    // From ddxScreenInit; non-zero on success; fills the screen's slots.
    int (*ScreenInit)(int index, struct ScreenRecord *screen, int argc, char **argv);
    // On display release; non-zero when the contents were saved, 0 stops the release.
    int (*ScreenSave)(struct ScreenRecord *screen);
    // After display acquire and after a zoom; redraws or restores the screen.
    void (*ScreenRestore)(struct ScreenRecord *screen);
    // The driver's screen initialisation uses it for the cursor; never called here.
    DDXDriverProc DCInitialize;
    // Never called; drivers fill it with NoopDDA.
    DDXDriverProc Spare;
    // On release and at clean-up: back to text mode.
    void (*SetText)(struct ScreenRecord *screen);
    // On acquire and on zoom: programs the mode of the entry.
    void (*SetGraphics)(struct ScreenRecord *screen, DDXResolutionRec *resolution);
    // On acquire and on zoom: shows the desktop from (x, y) (16-bit values widened).
    void (*SetOrigin)(struct ScreenRecord *screen, int x, int y);
    DDXDriverProc SetWindow; // the driver's; never called here
    DDXDriverProc SetColor;  // the driver's; never called here
    // On acquire, DPMS changes and power time-outs: state 0 to 3.
    void (*SetPowerState)(struct ScreenRecord *screen, int state);
    // Once in ddxScreenInit with (screen, 0, 128-byte buffer); non-zero
    // when the buffer holds the monitor's identification block.
    int (*ReadEDID)(struct ScreenRecord *screen, int which, unsigned char *buffer);
    // On acquire and when the active display changes: DDX_DISPLAY_* mask.
    void (*SetActiveDisplay)(struct ScreenRecord *screen, int displayMask);
    // Whenever the active board changes: screen or null, mode 1 enables the
    // board's decoding, 0 disables it, -1 enables the default board.
    // PCIRegisterInstance fills it with PCISetInstance.
    void (*SetInstance)(struct ScreenRecord *screen, int mode, unsigned long handle);
    void *ramdac;     // the driver's RAMDAC description; never read here
    void *devPrivate; // the driver's own record; never read here
    // Screen 0 in ddxScreenInit: saves the VGA state into ddxInfo's vgaState.
    void (*SaveVGA)(struct ScreenRecord *screen, void *area);
    // At clean-up, on release and in ddxCloseScreen for screen 0: writes it back.
    void (*RestoreVGA)(struct ScreenRecord *screen, void *area);
    // From ddxBlock with (screen, 2): lets the drawing engine finish.
    void (*SyncEngine)(struct ScreenRecord *screen, int how);
} DDXScreenPrivateRec;

// Words of DDXScreenPrivateRec.fbInfo: the frame buffer as the driver
// describes it to the base module.
enum {
    DDX_FB_MEMORY_MODEL = 0, // 3 planar 16 colours; 4, 6, 7 packed pixels
    DDX_FB_WINDOW_A = 1,     // attributes: bit 0 exists, bit 1 readable, bit 2 writable
    DDX_FB_WINDOW_B = 2,
    DDX_FB_GRANULARITY = 3,  // window granularity, KB
    DDX_FB_APERTURE = 4,     // mapped aperture (one bank window on a banked board), KB; 0 none
    DDX_FB_WINDOW_B_BASE = 5, // physical address of window B
};

// The version 5.0 record. It shares the head of the record above, from
// version to devPrivate, word for word; the version 6.0 record adds
// SaveVGA, RestoreVGA and SyncEngine behind it, the version 5.0 record ends
// there. The description words carry the names of their 5.0 roles.
typedef struct DDX50ScreenPrivateRec {
    int32_t version;
    const char *driverName;
    uint32_t flags;           // not used by the drivers
    uint32_t memoryModel;     // 7 in the 5.0 drivers
    uint32_t reserved0;       // set to 0
    uint32_t granularity;     // KB
    uint32_t windowSize;      // KB the CPU sees: 64 for 0xA0000, the aperture for a linear buffer
    uint32_t windowBase;      // physical address of the window
    uint32_t secondWindowBase; // 0: none
    uint32_t linearBase;      // physical address of the linear frame buffer, 0 none
    int32_t bitsPerPixel;
    DDXViewportRec viewport;
    int32_t widthGranularity;
    int32_t heightGranularity;
    int32_t powerState;
    int32_t displayOutputs;
    int32_t lcdNumber;
    int32_t lcdPresent;
    int32_t curResolution;
    int32_t dualViewResolution;
    int32_t numResolutions;
    DDXResolutionRec *resolutions;
    uint32_t state;
    uint32_t pciInstance;
    struct LoaderHandle *module;
    void *screenConfig;       // the 5.0 settings file's screen entry
    struct XcfgXQARec *board;
    void *visual;
    struct XcfgVDIFRec *monitor;
    int (*ScreenInit)(int index, struct ScreenRecord *screen, int argc, char **argv);
    int (*ScreenSave)(struct ScreenRecord *screen);
    void (*ScreenRestore)(struct ScreenRecord *screen);
    DDXDriverProc DCInitialize;
    DDXDriverProc Spare;
    void (*SetText)(struct ScreenRecord *screen);
    void (*SetGraphics)(struct ScreenRecord *screen, DDXResolutionRec *resolution);
    void (*SetOrigin)(struct ScreenRecord *screen, int x, int y);
    DDXDriverProc SetWindow;
    DDXDriverProc SetColor;
    void (*SetPowerState)(struct ScreenRecord *screen, int state);
    int (*ReadEDID)(struct ScreenRecord *screen, int which, unsigned char *buffer);
    void (*SetDisplayOutputs)(struct ScreenRecord *screen, int outputs);
    void (*SetInstance)(struct ScreenRecord *screen, int mode, unsigned long handle);
    void *ramdac;
    void *devPrivate;
} DDX50ScreenPrivateRec;

#ifdef __cplusplus
static_assert(offsetof(DDXScreenPrivateRec, fbInfo) == 12, "fbInfo follows the flag byte");
static_assert(offsetof(DDXScreenPrivateRec, viewport) == 44, "record layout");
static_assert(offsetof(DDXScreenPrivateRec, pciInstance) == 96, "record layout");
static_assert(offsetof(DDXScreenPrivateRec, ScreenInit) == 120, "procedure slots follow the descriptions");
static_assert(offsetof(DDXScreenPrivateRec, SetInstance) == 172, "slot order");
static_assert(offsetof(DDXScreenPrivateRec, SyncEngine) == 192, "slot order");
static_assert(sizeof(DDXScreenPrivateRec) == 196, "record size");
// The shared head.
static_assert(offsetof(DDX50ScreenPrivateRec, memoryModel) == offsetof(DDXScreenPrivateRec, fbInfo), "head");
static_assert(offsetof(DDX50ScreenPrivateRec, linearBase) == offsetof(DDXScreenPrivateRec, fbBase), "head");
static_assert(offsetof(DDX50ScreenPrivateRec, viewport) == offsetof(DDXScreenPrivateRec, viewport), "head");
static_assert(offsetof(DDX50ScreenPrivateRec, state) == offsetof(DDXScreenPrivateRec, state), "head");
static_assert(offsetof(DDX50ScreenPrivateRec, monitor) == offsetof(DDXScreenPrivateRec, monitor), "head");
static_assert(offsetof(DDX50ScreenPrivateRec, ScreenInit) == offsetof(DDXScreenPrivateRec, ScreenInit), "head");
static_assert(offsetof(DDX50ScreenPrivateRec, SetInstance) == offsetof(DDXScreenPrivateRec, SetInstance), "head");
static_assert(sizeof(DDX50ScreenPrivateRec) == offsetof(DDXScreenPrivateRec, SaveVGA), "the 5.0 record ends at devPrivate");
#endif

#ifdef __cplusplus
}
#endif
