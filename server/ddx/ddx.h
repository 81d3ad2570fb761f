// Device-layer entry points that the rest of the server calls, and the
// device layer's own state shared between its files.
#pragma once

#include <stdint.h>

#include "vantor/ddx_info.h"
#include "vantor/input.h"
#include "vantor/mipointer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ScreenInfo;
struct ScreenRecord;
struct XcfgScreenRec;

// ---- Command line ----
void ProcessCommandLine(int argc, char **argv);
int ddxProcessArgument(int argc, char **argv, int i);
void UseMsg(void);
void ddxUseMsg(void);

// The globals the command line sets; the protocol core reads them. The
// keyboard and pointer defaults are the input devices' feedback defaults.
extern KeybdCtrl defaultKeyboardControl;
extern PtrCtrl defaultPointerControl;
extern uint32_t defaultScreenSaverTime;     // ms
extern uint32_t defaultScreenSaverInterval; // ms
extern int defaultScreenSaverBlanking;
extern int defaultScreenSaverAllowExposures;
extern int logoScreenSaver;
extern int defaultBackingStore;
extern int disableBackingStore;
extern int disableSaveUnders;
extern int permitOldBugs;
extern int defaultColorVisualClass;
extern int monitorResolution;
extern char *rgbPath;
extern char *defaultFontPath;
extern char *defaultTextFont;
extern char *defaultCursorFont;
extern int terminateAtReset;
extern int noTestExtensions;
extern int noShmExtensions;
extern int limitDataSpace;
extern int limitStackSpace;
extern int limitNoFile;
extern int glyphDeferral;    // 0 none, 1 all, 2 16-bit fonts
extern const char *ddxStartTerminal; // the "tty..." argument, or null
// Device-layer words of the command line.
extern int ddxStdVga;
extern int ddxFbOnly;
extern int ddxVbe;
extern int ddxRequestedVT;   // 0-based; -1 when none was named

// ---- Start-up and termination ----
void ddxInitialize(void);
void ddxOsInit(void);
void ddxInitInput(int argc, char **argv);
int ddxDPMSCapable(void);
void ddxTerminate(void);
// Clean-up before an abnormal end: screens back to text mode, the console
// given back, the pid file removed. Safe to call at any stage of start-up.
void ddxCleanup(void);
void ddxFatalSignal(int sig);
// Removes the pid file, only when this process wrote it.
void ddxRemovePidFile(void);

// ---- Records, probing, output ----
int ddxAddScreenRecord(struct XcfgIniRec *config, struct XcfgScreenRec *screen);
void ddxInitOutput(struct ScreenInfo *info, int argc, char **argv);
int ddxScreenInit(int index, struct ScreenRecord *screen, int argc, char **argv);
void ddxMakeActiveInstance(DDXScreenPrivateRec *record, struct ScreenRecord *screen);
// The record of a registered screen.
DDXScreenPrivateRec *ddxRecordOf(struct ScreenRecord *screen);
// The viewport of a freshly initialised screen by its desktop mode.
void ddxInitialViewport(DDXScreenPrivateRec *record);
// The probe entry name for a module file: up to its last "." plus "Probe".
// Returns 0 when it does not fit size bytes.
int ddxProbeName(const char *module, char *out, int size);
extern int ddxGeneration;

// ---- Settings ----
int ddxConfigure(uint32_t interfaceVersion);

// ---- Virtual terminals ----
int ddxPrepareDisplay(void);
int ddxInitVT(void);
int ddxActivateVT(void);
int ddxResetVT(void);
int DPMSSet(int level);
int ddxProcessInputEvents(void);
// The terminal a key code of ddxSwitchDisplay selects (0-based), -1 for none.
int ddxSwitchTarget(int keyCode, int current);
// Console state: the descriptor (-1 closed), the 0-based terminal and the
// one to go back to.
extern int ddxConsoleFd;
extern int ddxVTNumber;
extern int ddxPreviousVT;

// ---- Input module ----
void ddxBindInputModule(struct XcfgIniRec *config, int probeMode);

// ---- Colour database (colordb.cpp) ----
// Reads rgbPath (or rgbPath.txt) once; TRUE when it was read, now or before.
int OsLoadColors(void);
// TRUE and the 16-bit values when the name (len bytes, no zero byte needed)
// is in the database, in any case. The screen is not used.
int OsLookupColor(int screen, const char *name, unsigned len, uint16_t *pred, uint16_t *pgreen, uint16_t *pblue);
// Forgets the database, so that the next OsLoadColors reads again (tests).
void ddxDiscardColors(void);

// ---- Input channels (channels.cpp) ----
// The SIGIO handler: hands the signal to the input module's slot 12.
void ddxChannelSigio(int sig);

#ifdef __cplusplus
}
#endif
