// Output initialisation of every generation: the first one sets up the
// terminal and probes every screen's driver; each one registers the screens.
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ddx/boardid.h"
#include "ddx/ddx.h"
#include "ddx/hw_services.h"
#include "vantor/loader.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xcfg_records.h"
#include "os/osdep.h"

extern "C" {
// Starts the output side of a server generation. On the first pass ddxInitOutput takes over the
// terminal, saves the text screen and probes a driver for each configured screen; later passes
// only reactivate the terminal. Every pass then fills in the image formats and registers the
// screens, with ddxScreenInit as the function that prepares each one. The per-screen records in
// ddxInfo carry what probing found over to screen initialisation and across generations.
int AllocateScreenPrivateIndex(void);
// Counts the calls of ddxInitOutput; the value 0 selects the first-time path.
int ddxGeneration = 0;

}

namespace {

typedef int (*ProbeProc)(DDXScreenPrivateRec *record, uint32_t version, int probeMode);

// Each entry is depth, bits per pixel and scanline padding. Depth is not the storage size: depth
// 15 takes 16 bits and depth 24 takes 32.
constexpr PixmapFormatRecord kFormats[MAXFORMATS] = {
    {1, 1, 32}, {4, 8, 32}, {8, 8, 32}, {12, 16, 32}, {15, 16, 32}, {16, 16, 32}, {24, 32, 32}, {32, 32, 32},
};

// Leaves the process from the middle of start-up, so it undoes by hand what was done up to then:
// the text screen, the terminal and the pid file.
[[noreturn]] void boardMissing(int i)
{
    ErrorF("Could not detect graphics board for Screen #%d\n", i);
    ddxRestoreTextScreen();
    ddxResetVT();
    ddxRemovePidFile();
    exit(255);
}

void probeScreen(int i)
{
    DDXScreenPrivateRec *rec = ddxInfo.screens[i];
    XcfgScreenRec *cfg = rec->screenConfig;
    if (ddxFbOnly)
        cfg->fbOnly = 1;
    // The VBE switch overrides the module named by the board's record.
    const char *module = ddxVbe ? "vbe.ddx" : rec->board ? rec->board->module : nullptr;
    if (!module || !*module)
        FatalError("Could not load driver modules.\n");
    char entry[256];
    LoaderHandle *handle = XdlOpen(nullptr, module);
    // The entry point's name is derived from the module's name, so a module that loads but has no
    // such name is as fatal as one that doesn't load.
    if (!handle || !ddxProbeName(module, entry, sizeof entry))
        FatalError("Failed to load \"%s\"\n", module);
    auto probe = reinterpret_cast<ProbeProc>(XdlSymbol(handle, entry));
    if (!probe)
        FatalError("Failed to load \"%s\"\n", module);
    rec->module = handle;

    for (int r = 0; r < rec->numResolutions; r++) {
        const DDXResolutionRec &res = rec->resolutions[r];
        // Scan type 1 counts half the lines, so 240 become 480. Width and height grow separately:
        // modes of 800x400 and 640x480 give a desktop of at least 800x480.
        int h = res.scanType == 1 ? 2 * res.vDisplay : res.vDisplay;
        if (res.hDisplay > cfg->desktopWidth)
            cfg->desktopWidth = res.hDisplay;
        if (h > cfg->desktopHeight)
            cfg->desktopHeight = h;
    }
    int found = probe(rec, DDX_INTERFACE_VERSION, (ddxInfo.flags2 & DDX2_PROBE_MODE) ? 1 : 0);
    // The probed board is switched off and the default board back on, so that the next screen's
    // probe doesn't meet two boards answering at the same legacy addresses.
    if (rec->SetInstance) {
        rec->SetInstance(nullptr, 0, rec->pciInstance);
        rec->SetInstance(nullptr, -1, 0);
    }
    if (rec->flags & DDX_FLAG_PANEL) {
        const XcfgVDIFRec *mon = rec->monitor;
        // The first limit alone decides: if its video type is XCFG_VIDEO_OTHER, the screen drives
        // just the panel; otherwise, also without monitor data, monitor and panel together.
        bool panel = mon && mon->numLimits > 0 && mon->limits[0].videoType == XCFG_VIDEO_OTHER;
        rec->displayMask = panel ? DDX_DISPLAY_PANEL : DDX_DISPLAY_MONITOR | DDX_DISPLAY_PANEL;
    }
    // Screens after the first need a driver that declares multi-head support; without it a
    // successful probe counts as not found and ends the server.
    if (i > 0 && !(rec->flags & DDX_FLAG_MULTIHEAD))
        found = 0;
    if (!found)
        boardMissing(i);
}

} // namespace

extern "C" void ddxInitOutput(ScreenInfo *info, int argc, char **argv)
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = GiveUp;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Signal 9 never reaches a handler; the call keeps the set-up complete.
    sa.sa_handler = ddxFatalSignal;
    sigaction(SIGKILL, &sa, nullptr);

    mallopt(200, 1);

    if (ddxGeneration++ == 0) {
        if (!ddxInitVT())
            FatalError("Failed to initialize VT.\n");
        // Comes before the probes, which may change the text memory that is to be restored at
        // exit.
        ddxSaveTextScreen();
        OsLoadColors();
        if (ddxInfo.flags2 & DDX2_PROBE_MODE)
            ddxReadDevices();
        for (int i = 0; i < ddxInfo.numScreens; i++)
            probeScreen(i);
        if (ddxInfo.numScreens == 1) {
            // A single board can stay switched on for good, so the null instance means that there
            // is nothing to switch. With several screens, screen 0 is recorded as the current one.
            DDXScreenPrivateRec *rec = ddxInfo.screens[0];
            if (rec->SetInstance)
                rec->SetInstance(nullptr, 1, rec->pciInstance);
            ddxScreenInstance = nullptr;
        } else if (ddxInfo.numScreens > 1) {
            ddxScreenInstance = ddxInfo.screens[0];
        }
    } else if (!ddxActivateVT()) {
        FatalError("Failed to activate VT\n");
    }

    info->imageByteOrder = 0;
    info->bitmapScanlineUnit = 32;
    info->bitmapScanlinePad = 32;
    info->bitmapBitOrder = 0;
    info->numPixmapFormats = MAXFORMATS;
    for (int i = 0; i < MAXFORMATS; i++)
        info->formats[i] = kFormats[i];

    // The index must exist before the screens are added, because ddxScreenInit stores its record
    // under it.
    ddxScreenIndex = AllocateScreenPrivateIndex();
    for (int i = 0; i < ddxInfo.numScreens; i++)
        AddScreen(ddxScreenInit, argc, argv);
}

extern "C" int ddxScreenInit(int index, ScreenRecord *screen, int argc, char **argv)
{
    if (index < 0 || index >= ddxInfo.numScreens)
        return 0;
    DDXScreenPrivateRec *rec = ddxInfo.screens[index];
    screen->devPrivates[ddxScreenIndex].ptr = rec;
    // The VGA state is saved for screen 0 alone, before its driver's ScreenInit changes the
    // hardware.
    if (index == 0 && rec->SaveVGA) {
        rec->SaveVGA(screen, ddxInfo.vgaState);
        ddxInfo.vgaSaved = 1;
    }

    const XcfgXQARec *b = rec->board;
    const char *chip = b->graphicsChip ? b->graphicsChip : "";
    char text[1024];
    // The chip name fills two fields separated by a backslash. A name without one gets an extra
    // backslash, so three precede the RAMDAC either way: "A" gives "A\\\" and "A\B" gives "A\B\\".
    snprintf(text, sizeof text, "%s%s\\%s\\%s\\%d\\%s\\", chip, strchr(chip, '\\') ? "\\" : "\\\\",
             b->ramdac ? b->ramdac : "", b->clock ? b->clock : "", int(b->videoMemory), b->vendor ? b->vendor : "");
    if (rec->lcdNumber && rec->lcdPresent) {
        size_t used = strlen(text);
        snprintf(text + used, sizeof text - used, "LCD%d", int(rec->lcdNumber));
    }
    char *description = static_cast<char *>(Xalloc(long(strlen(text)) + 1));
    // The old description is freed only once its replacement exists; without memory the one from
    // the last generation stays.
    if (description) {
        strcpy(description, text);
        Xfree(ddxInfo.screenDescriptions[index]);
        ddxInfo.screenDescriptions[index] = description;
    }

    rec->powerState = 0;
    rec->curResolution = 0;
    // Mode 0 is kept if it suits every display in use. Otherwise the first mode whose flags
    // contain the whole mask wins: with panel and monitor both in the mask, a mode flagged for the
    // monitor alone is passed over. If none fits, mode 0 remains.
    if (rec->numResolutions > 0 && (rec->resolutions[0].flags & rec->displayMask) != rec->displayMask) {
        for (int i = 0; i < rec->numResolutions; i++)
            if ((rec->resolutions[i].flags & rec->displayMask) == rec->displayMask) {
                rec->curResolution = i;
                break;
            }
    }
    // Follows the choice of mode, since the viewport is set up from the record that now names it.
    if (rec->numResolutions > 0)
        ddxInitialViewport(rec);
    // The board must be the active one before its driver touches the hardware in ScreenInit.
    ddxMakeActiveInstance(rec, screen);
    if (RunFromSmartParent)
        ddxInfo.flags &= ~DDX_SHOW_LOGO;
    if (!rec->ScreenInit(index, screen, argc, argv))
        return 0;
    unsigned char block[DDX_EDID_SIZE] = {};
    // Monitor data is optional: without the hook, or when reading fails, the screen still starts
    // and an earlier block is kept.
    if (rec->ReadEDID && rec->ReadEDID(screen, 0, block)) {
        auto *copy = static_cast<unsigned char *>(Xcalloc(DDX_EDID_SIZE));
        if (copy) {
            memcpy(copy, block, DDX_EDID_SIZE);
            Xfree(ddxInfo.screenEDID[index]);
            ddxInfo.screenEDID[index] = copy;
        }
    }
    return 1;
}
