// The configuration records: the settings file, board, monitor and input
// device descriptions, mode timings and the choices made from them. Field
// order is an interface: driver and input modules read these records.
// Every array and string is allocated with malloc and owned by the record
// that holds it.
#pragma once

#include <stdint.h>

#include "vantor/xcfg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Slots of the settings record.
enum { XCFG_MAX_INPUTS = 32, XCFG_MAX_SCREENS = 16 };

// ---- Board descriptions (.xqa) -------------------------------------------

enum { XCFG_GRAY = 0, XCFG_INDEXED = 1, XCFG_DIRECT = 2 };

// Capability bits of XcfgXQARec.capabilities.
enum {
    XCFG_CAP_INTERLACE = 0x01,
    XCFG_CAP_SYNC_ON_GREEN = 0x02,
    XCFG_CAP_COMPOSITE_SYNC = 0x04,
};

typedef struct XcfgSizeRec {
    int16_t width;
    int16_t height;
} XcfgSizeRec;

// One [VISUAL] of a board. 8-bit fields keep the low 8 bits of the file's value.
typedef struct XcfgXQAVisualRec {
    uint8_t bitsPerPixel;
    uint8_t colorModel;    // XCFG_GRAY, XCFG_INDEXED or XCFG_DIRECT
    uint8_t bitsRGB;
    uint8_t redSize;
    uint8_t redPosition;
    uint8_t greenSize;
    uint8_t greenPosition;
    uint8_t blueSize;
    uint8_t bluePosition;
    uint8_t alphaSize;
    uint8_t alphaPosition;
    int32_t blackPixel;
    int32_t whitePixel;
    int32_t numberOfColors;
    uint8_t overlayColorModel; // XCFG_GRAY or XCFG_INDEXED
    uint8_t overlayBitsRGB;
    uint8_t overlaySize;       // 0: the visual has no overlay
    uint8_t overlayPosition;
    int32_t transparentPixel;
    int32_t maxPixelClock;     // kHz
    int32_t numLcdResolutions;
    XcfgSizeRec *lcdResolutions;
    int32_t numResolutions;
    XcfgSizeRec *resolutions;
    int32_t numDesktops;
    XcfgSizeRec *desktops;
    int32_t secCRTC;           // 0 off, 1 zoom, 2 dual view
} XcfgXQAVisualRec;

typedef struct XcfgXQARec {
    char *module;          // driver module file
    char *vendor;
    char *board;
    char *graphicsChip;
    char *ramdac;
    char *clock;
    uint32_t physBase;     // frame buffer's physical address
    int32_t videoMemory;   // kilobytes
    int32_t numPixelClocks; // -1: no table (programmable clock)
    int32_t *pixelClocks;  // kHz
    int32_t memoryClock;   // kHz
    int32_t engineClock;   // kHz
    int32_t referenceClock; // kHz
    int32_t maxHorTotal;
    int32_t maxVerTotal;
    uint8_t capabilities;  // XCFG_CAP_* bits
    int32_t numVisuals;
    XcfgXQAVisualRec *visuals;
    int32_t numPrivates;
    XcfgValue **privates;
} XcfgXQARec;

// ---- Monitor descriptions (.vda) and the timing table --------------------

enum { XCFG_NONINTERLACED = 0, XCFG_INTERLACED = 1, XCFG_SCAN_OTHER = 2 };
enum { XCFG_VIDEO_TTL = 0, XCFG_VIDEO_ANALOG = 1, XCFG_VIDEO_ECL = 2, XCFG_VIDEO_DECL = 3, XCFG_VIDEO_OTHER = 4 };
enum {
    XCFG_SYNC_SEPARATE = 0,
    XCFG_SYNC_C = 1,
    XCFG_SYNC_CP = 2,
    XCFG_SYNC_G = 3,
    XCFG_SYNC_GP = 4,
    XCFG_SYNC_OTHER = 5,
};

// One timing. Scaled values are thousandths: pixel clock in kHz, horizontal
// frequency in Hz, vertical frequency in mHz, horizontal times in ns,
// vertical times in microseconds. 16-bit fields keep the low 16 bits.
typedef struct XcfgTimingRec {
    char *name;
    uint16_t horPixel;
    uint16_t verPixel;
    uint16_t horAddrLength;  // mm
    uint16_t verAddrHeight;  // mm
    uint8_t pixelWidthRatio;
    uint8_t pixelHeightRatio;
    uint8_t scanType;        // XCFG_NONINTERLACED, XCFG_INTERLACED, XCFG_SCAN_OTHER
    uint8_t horSyncPolarity; // 0 negative, 1 positive
    uint8_t verSyncPolarity;
    uint16_t characterWidth;
    int32_t pixelClock;
    int32_t horFrequency;
    int32_t verFrequency;
    int32_t horTotalTime;
    int32_t verTotalTime;
    uint16_t horAddrTime;
    uint16_t horBlankStart;
    uint16_t horBlankTime;
    uint16_t horSyncStart;
    uint16_t horSyncTime;
    uint16_t verAddrTime;
    uint16_t verBlankStart;
    uint16_t verBlankTime;
    uint16_t verSyncStart;
    uint16_t verSyncTime;
} XcfgTimingRec;

// One [OPERATIONAL_LIMITS] block.
typedef struct XcfgLimitsRec {
    uint16_t maxHorPixel;
    uint16_t maxVerPixel;
    uint16_t maxHorAddrLength;
    uint16_t maxVerAddrHeight;
    uint8_t videoType;           // XCFG_VIDEO_*; flat panels are OTHER
    uint8_t syncType;            // XCFG_VIDEO_*
    uint8_t syncConfiguration;   // XCFG_SYNC_*
    uint16_t terminationResistance; // ohms
    uint16_t whiteLevel;         // mV
    uint16_t blackLevel;
    uint16_t blankLevel;
    uint16_t syncLevel;
    int32_t maxPixelClock;       // kHz
    int32_t minHorFrequency;     // Hz
    int32_t maxHorFrequency;
    int32_t minVerFrequency;     // mHz
    int32_t maxVerFrequency;
    uint16_t minHorRetrace;      // ns
    uint16_t minVerRetrace;      // microseconds
    int32_t numTimings;
    XcfgTimingRec *timings;
} XcfgLimitsRec;

typedef struct XcfgVDIFRec {
    int16_t versionMajor;   // -1 when the file has no valid [VERSION]
    int16_t versionMinor;
    int16_t date[3];        // in the order written
    int16_t dateManufactured[3];
    char *fileRevision;
    char *manufacturer;
    char *modelNumber;
    char *minVDIFIndex;
    char *version;
    char *serialNumber;
    char *pnpId;
    uint8_t monitorType;    // 0 monochrome, 1 colour
    uint8_t crtSize;
    uint8_t borderRed;
    uint8_t borderGreen;
    uint8_t borderBlue;
    int32_t redPhosphorDecay;
    int32_t greenPhosphorDecay;
    int32_t bluePhosphorDecay;
    uint16_t whitePointX;   // thousandths
    uint16_t whitePointY;
    uint16_t whitePointCapY;
    uint16_t redX;
    uint16_t redY;
    uint16_t greenX;
    uint16_t greenY;
    uint16_t blueX;
    uint16_t blueY;
    uint16_t redGamma;
    uint16_t greenGamma;
    uint16_t blueGamma;
    int32_t numLimits;
    XcfgLimitsRec *limits;
    // Null, or: [0] entries per channel, then the values in file order.
    uint16_t *gammaTable;
} XcfgVDIFRec;

// ---- Input device descriptions (.xic) ------------------------------------

enum { XCFG_BUTTON_NORMAL = 0, XCFG_BUTTON_EMULATE = 1, XCFG_BUTTON_PROXIMITY = 2, XCFG_BUTTON_PRESSURE = 3 };
// Flag bits of XcfgXICScaleRec.flags.
enum { XCFG_SCALE_SWAP_AXES = 0x01, XCFG_SCALE_EXTENDED = 0x02 };

typedef struct XcfgXICKeyboardRec {
    char *keymap;
    uint32_t capsLock;
    uint32_t numLock;
    uint32_t scrollLock;
} XcfgXICKeyboardRec;

// Fields the button's type does not use are 0.
typedef struct XcfgXICButtonRec {
    uint8_t map;
    uint8_t type;          // XCFG_BUTTON_*
    uint8_t emulButton1;
    uint8_t emulButton2;
    int32_t emulTimeout;   // ms
    int32_t pressureThreshold;
} XcfgXICButtonRec;

typedef struct XcfgXICValuatorRec {
    int32_t minValue;
    int32_t maxValue;
    int32_t resolution;
    int32_t minResolution;
    int32_t maxResolution;
} XcfgXICValuatorRec;

typedef struct XcfgXICControlRec {
    int32_t type;          // 0: resolution control
    int32_t count;
    int32_t *resolution;
    int32_t *minResolution;
    int32_t *maxResolution;
} XcfgXICControlRec;

typedef struct XcfgXICKbdFeedbackRec {
    int32_t clickVolume;
    int32_t bellVolume;
    int32_t bellPitch;
    int32_t bellDuration;
    int32_t ledMask;
    int32_t globalRepeat;
    uint8_t autoRepeats[32];
} XcfgXICKbdFeedbackRec;

typedef struct XcfgXICPtrFeedbackRec {
    int32_t accelNum;
    int32_t accelDen;
    int32_t threshold;
} XcfgXICPtrFeedbackRec;

typedef struct XcfgXICIntFeedbackRec {
    int32_t resolution;
    int32_t minValue;
    int32_t maxValue;
} XcfgXICIntFeedbackRec;

typedef struct XcfgXICStringFeedbackRec {
    int32_t maxSymbols;
    int32_t reportedSymbols;
    char *string;
} XcfgXICStringFeedbackRec;

typedef struct XcfgXICBellFeedbackRec {
    int32_t volume;
    int32_t pitch;
    int32_t duration;
} XcfgXICBellFeedbackRec;

typedef struct XcfgXICLedFeedbackRec {
    int32_t values;
    int32_t mask;
} XcfgXICLedFeedbackRec;

typedef struct XcfgXICScaleRec {
    int32_t xCoeffs[4];
    int32_t yCoeffs[4];
    int32_t xShear;
    int32_t yShear;
    int32_t screen;
    uint8_t flags;         // XCFG_SCALE_* bits
} XcfgXICScaleRec;

typedef struct XcfgXICRec {
    char *module;          // input-device module file
    char *vendor;
    char *model;
    int32_t deviceType;    // 0 null, 1 keyboard, 2 mouse, 3 tablet, 4 spaceball, 5 touch screen, 6 joystick, 7 APM, 8 hybrid
    int32_t mode;          // 0 keyboard, 1 pointer, 2 extended
    int32_t motion;        // 0 relative, 1 absolute
    int32_t channelType;   // 0 NULL, 1 SERIAL, 2 PS2, 3 KBD, 4 APM, 5 USB, 6 JOYSTICK, 7 BYTESTREAM, 8 XQUEUE
    char *channelDevice;   // null when not given
    int32_t baudRate;
    int32_t parity;        // 0 default, 1 none, 2 even, 3 odd
    int32_t dataBits;
    int32_t stopBits;      // 1, 2 or 0 (not given)
    uint32_t async;
    XcfgXICKeyboardRec *keyboard; // null without [KEYBOARD]
    int32_t focusClasses;
    int32_t proximityClasses;
    int32_t numButtons;
    XcfgXICButtonRec *buttons;
    int32_t numValuators;
    XcfgXICValuatorRec *valuators;
    int32_t numControls;
    XcfgXICControlRec *controls;
    int32_t numKbdFeedbacks;
    XcfgXICKbdFeedbackRec *kbdFeedbacks;
    int32_t numPtrFeedbacks;
    XcfgXICPtrFeedbackRec *ptrFeedbacks;
    int32_t numIntFeedbacks;
    XcfgXICIntFeedbackRec *intFeedbacks;
    int32_t numStringFeedbacks;
    XcfgXICStringFeedbackRec *stringFeedbacks;
    int32_t numBellFeedbacks;
    XcfgXICBellFeedbackRec *bellFeedbacks;
    int32_t numLedFeedbacks;
    XcfgXICLedFeedbackRec *ledFeedbacks;
    int32_t numScales;
    XcfgXICScaleRec *scales;
    int32_t numPrivates;
    XcfgValue **privates;
} XcfgXICRec;

// ---- The settings file (Vantor.ini) --------------------------------------

typedef struct XcfgResolutionRec {
    int32_t width;
    int32_t height;
    int32_t refresh;       // Hz; 0 = no rate asked for
} XcfgResolutionRec;

typedef struct XcfgScreenRec {
    char *boardName;       // e.g. "ibm/vga.xqa"
    char *monitorName;     // e.g. "ibm/vga.vda"
    int32_t visualClass;   // -1 default, 0 StaticGray .. 5 DirectColor
    int32_t depth;         // -1 = not given
    int32_t layer;         // -1 = not given
    int32_t gammaCorrection; // -1 default, 0 off, 1 on
    int32_t baseDepth;     // -1 = not given
    int32_t overlayDepth;  // -1 = not given
    uint32_t overlays;
    uint32_t packed24;
    uint32_t secCRTC;      // 0 off, 1 zoom, 2 dual view
    int32_t screenWidth;   // physical size, mm
    int32_t screenHeight;
    uint32_t physBase;
    int32_t displayGamma;  // thousandths
    int32_t colorTemperature;
    uint32_t energyStar;
    int32_t standbyTime;   // seconds
    int32_t suspendTime;
    int32_t offTime;
    uint32_t softwareCursor;
    uint32_t fbOnly;
    uint32_t fontCache;
    uint32_t stippleCache;
    uint32_t tileCache;
    uint32_t patternCache;
    uint32_t pixmapCache;
    uint32_t countTransparency;
    int32_t desktopWidth;
    int32_t desktopHeight;
    int32_t numResolutions;
    XcfgResolutionRec *resolutions;
    XcfgXQARec *board;     // read from boardName; null when it cannot be read
    XcfgVDIFRec *monitor;  // read from monitorName; null when it cannot be read
    int32_t secondaryRefresh;
} XcfgScreenRec;

typedef struct XcfgInputRec {
    char *name;            // the .xic name as written
    XcfgXICRec *xic;
} XcfgInputRec;

typedef struct XcfgIniRec {
    char *fontPath;        // elements joined by ","
    char *rgbPath;
    int32_t fileLimit;     // -1 = not set
    int32_t dataLimit;     // bytes, -1 = not set
    int32_t stackLimit;    // bytes, -1 = not set
    uint32_t terminateAtReset;
    uint32_t sharedMemory;
    uint32_t testExtensions;
    uint32_t backingStore;
    uint32_t saveUnders;
    uint32_t hotKeyExit;
    uint32_t hotKeyVT;
    uint32_t hotKeyZoom;
    uint32_t hotKeyAPM;
    uint32_t xkbHotKeyDisable;
    uint32_t lockMouse;
    uint32_t deadKeys;
    int32_t screenGridColumns;
    int32_t screenGridRows;
    uint32_t screenWrap;   // 0 none, 1 horizontal, 2 vertical, 3 unrestricted
    int32_t numInputs;
    int32_t numScreens;
    XcfgInputRec *inputs[XCFG_MAX_INPUTS];
    XcfgScreenRec *screens[XCFG_MAX_SCREENS];
    int32_t numValues;
    XcfgValue **values;    // from [HASH] sections
} XcfgIniRec;

// ---- Choices made when a screen is resolved ------------------------------

// One pixel format a board visual offers.
typedef struct XcfgDepthRec {
    int32_t depth;
    int32_t overlayDepth;
    uint32_t overlay;
    uint32_t packed;
    int32_t secCRTC;
} XcfgDepthRec;

// One visual class a board visual offers.
typedef struct XcfgVisualClassRec {
    int32_t visualClass;   // 0 StaticGray .. 5 DirectColor
    int32_t depth;
    int32_t layer;         // 1 overlay, 0 base under an overlay, -1 no overlay
    uint32_t gamma;
} XcfgVisualClassRec;

typedef struct XcfgDesktopRec {
    int32_t width;
    int32_t height;
} XcfgDesktopRec;

// ---- Operations ----------------------------------------------------------
// Results allocated here are released with free() unless a Free function
// is named.

// Settings file. XcfgReadConfig takes the path of an existing file and
// returns null only when it cannot be opened; errors in the file leave
// defaults and a reader message (XcfgGetErrorMessage).
XcfgIniRec *XcfgReadConfig(const char *path);
XcfgIniRec *XcfgCreateDefaultConfig(void);
void XcfgFreeConfig(XcfgIniRec *config);
// A screen by the default-screen rule; the names may be null.
XcfgScreenRec *XcfgCreateScreen(XcfgIniRec *config, const char *boardName, const char *monitorName);
void XcfgFreeScreen(XcfgScreenRec *screen);
// Deep copies. Screens read their descriptions again from their names.
XcfgIniRec *XcfgDupConfig(const XcfgIniRec *config);
void XcfgAssignConfig(XcfgIniRec *to, const XcfgIniRec *from);
XcfgScreenRec *XcfgDupScreen(const XcfgScreenRec *screen);
void XcfgAssignScreen(XcfgScreenRec *to, const XcfgScreenRec *from);

// Board descriptions: a name starting with "." or "/" is a path, others
// are looked up under the installation root's "boards".
XcfgXQARec *XcfgReadXQA(const char *name);
void XcfgFreeXQA(XcfgXQARec *board);
// "vendor board, memory", e.g. "IBM VGA, 256kB".
char *XcfgCvtXQAToString(const XcfgXQARec *board);

// Monitor descriptions, looked up under "monitors" like boards.
XcfgVDIFRec *XcfgReadVDIF(const char *name);
void XcfgFreeVDIF(XcfgVDIFRec *monitor);
// "manufacturer model"; the empty string for null.
char *XcfgCvtVDIFToString(const XcfgVDIFRec *monitor);
// The process-wide timing table from the installation root's etc/Xtimings,
// loaded on the first call that finds the file and owned by the library.
// Null and 0 while the file cannot be opened. Either pointer may be null.
void XcfgReadTimings(XcfgTimingRec **table, int32_t *count);
// Fills timing from a [PREADJUSTED_TIMING] section handle.
void XcfgReadTiming(XcfgFile *section, XcfgTimingRec *timing);
// Appends copies of the table timings whose frequencies fit the block's
// ranges widened by a twentieth at each end.
void XcfgMatchTimings(XcfgLimitsRec *limits);

// Input device descriptions, looked up under "xic" like boards.
XcfgXICRec *XcfgReadXIC(const char *name);
void XcfgFreeXIC(XcfgXICRec *xic);

// Mode timing by the generalized timing formula for width x height at
// refresh Hz (0 means 75); the name is left alone. Returns 1, or 0 when
// the values give no finite timing (height or width below 1, a refresh the
// formula cannot reach): the timing is then zeroed and fits nothing.
int32_t XcfgCalculateTiming(const XcfgResolutionRec *resolution, XcfgTimingRec *timing);
// Reconciles the screen with its board and monitor. Each pair of out
// arguments that is fully given receives a new array (free()) and its
// count; others are released. Returns 1 when the screen was changed.
int32_t XcfgResolveScreen(XcfgIniRec *config, XcfgScreenRec *screen,
                          int32_t *numModes, XcfgResolutionRec **modes,
                          int32_t *numDesktops, XcfgDesktopRec **desktops,
                          int32_t *numClasses, XcfgVisualClassRec **classes,
                          int32_t *numDepths, XcfgDepthRec **depths);
// Index into the list of the best fit for the screen's request (0 when
// nothing fits or the list is empty).
int32_t XcfgChooseVisual(const XcfgScreenRec *screen, int32_t count, const XcfgDepthRec *depths);
int32_t XcfgChooseVisualClass(const XcfgScreenRec *screen, int32_t count, const XcfgVisualClassRec *classes);
// Menu texts such as "64K, Overlays" and "TrueColor(Gamma)".
char *XcfgCvtDepthToString(const XcfgDepthRec *depth);
char *XcfgCvtVisualToString(const XcfgVisualClassRec *visual);

#ifdef __cplusplus
}
#endif
