// The driver screen record: its creation from the settings, switching the
// active PCI board between screens, and the screen close hook of drivers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ddx/ddx.h"
#include "os/osapi.h"
#include "vantor/hwio.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xcfg_records.h"

namespace {

bool isLcdSize(const XcfgXQAVisualRec *v, int w, int h)
{
    for (int i = 0; i < v->numLcdResolutions; i++)
        if (v->lcdResolutions[i].width == w && v->lcdResolutions[i].height == h)
            return true;
    return false;
}

// Because realloc may move the array, no pointer or reference into screen->resolutions may be held
// across a call. On failure the old array and its count stay as they were.
bool appendResolution(XcfgScreenRec *screen, XcfgResolutionRec r)
{
    auto *grown = static_cast<XcfgResolutionRec *>(
        realloc(screen->resolutions, sizeof(XcfgResolutionRec) * size_t(screen->numResolutions + 1)));
    if (!grown)
        return false;
    grown[screen->numResolutions] = r;
    screen->resolutions = grown;
    screen->numResolutions++;
    return true;
}

// Only the depth list is wanted from the resolve step, so the other outputs are null. The list
// belongs to this function, which frees it once the visual index has been chosen.
int resolveVisual(XcfgIniRec *config, XcfgScreenRec *screen)
{
    int32_t numDepths = 0;
    XcfgDepthRec *depths = nullptr;
    XcfgResolveScreen(config, screen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &numDepths, &depths);
    int index = XcfgChooseVisual(screen, numDepths, depths);
    free(depths);
    return index;
}

} // namespace

extern "C" DDXScreenPrivateRec *ddxRecordOf(ScreenRecord *screen)
{
    if (!screen || !screen->devPrivates || ddxScreenIndex < 0)
        return nullptr;
    return static_cast<DDXScreenPrivateRec *>(screen->devPrivates[ddxScreenIndex].ptr);
}

// The record keeps pointers to the screen settings, board, visual and monitor, so the
// configuration must live as long as the record does. On a 0 return nothing is added to
// ddxInfo.screens, but resolutions already appended to the screen settings stay there.
extern "C" int ddxAddScreenRecord(XcfgIniRec *config, XcfgScreenRec *screen)
{
    if (ddxInfo.numScreens >= DDX_MAX_SCREENS || !screen->board || screen->board->numVisuals <= 0)
        return 0;
    int index = resolveVisual(config, screen);
    XcfgXQARec *board = screen->board;
    // An index outside the table falls back to visual 0, which exists because numVisuals was
    // checked above.
    if (index < 0 || index >= board->numVisuals)
        index = 0;
    XcfgXQAVisualRec *visual = &board->visuals[index];

    // A visual with LCD sizes needs at least one resolution that matches one of them. With sizes
    // 1024x768 and 1280x1024 and only 800x600 configured, 1280x1024, the last size listed, is
    // appended with no refresh rate.
    if (visual->numLcdResolutions > 0) {
        bool any = false;
        for (int i = 0; i < screen->numResolutions; i++)
            any = any || isLcdSize(visual, screen->resolutions[i].width, screen->resolutions[i].height);
        if (!any) {
            const XcfgSizeRec &last = visual->lcdResolutions[visual->numLcdResolutions - 1];
            if (!appendResolution(screen, {last.width, last.height, 0}))
                return 0;
            // The resolution list has changed, so the screen is resolved again. The returned index
            // is dropped because the visual is already chosen.
            resolveVisual(config, screen);
        }
    }
    if (visual->secCRTC == 2 && screen->secondaryRefresh && screen->numResolutions > 0) {
        // This must be a copy by value, since appendResolution may move the array it is taken
        // from.
        XcfgResolutionRec copy = screen->resolutions[screen->numResolutions - 1];
        copy.refresh = screen->secondaryRefresh;
        if (!appendResolution(screen, copy))
            return 0;
        resolveVisual(config, screen);
    }

    int n = screen->numResolutions;
    // One zeroed block holds the record and, right behind it, its n mode entries, so freeing the
    // record frees the modes but not their separately allocated names. The size is computed in 64
    // bits so that the limit below can catch a count that is too large.
    long long bytes = (long long)sizeof(DDXScreenPrivateRec) + (long long)sizeof(DDXResolutionRec) * n;
    if (n < 0 || bytes > 0x7fffffff)
        return 0;
    auto *rec = static_cast<DDXScreenPrivateRec *>(Xcalloc(long(bytes)));
    if (!rec)
        return 0;
    auto *res = reinterpret_cast<DDXResolutionRec *>(rec + 1);

    int desktop = visual->secCRTC == 2 ? DDX_DESKTOP_DUAL_VIEW : visual->secCRTC == 1 ? DDX_DESKTOP_ZOOM : DDX_DESKTOP_NORMAL;
    rec->flags = uint8_t(desktop << DDX_FLAG_DESKTOP_SHIFT);
    rec->fbBase = screen->physBase ? screen->physBase : board->physBase;
    rec->bitsPerPixel = visual->bitsPerPixel;
    rec->displayMask = DDX_DISPLAY_MONITOR;
    rec->dualViewResolution = -1;
    rec->numResolutions = n;
    rec->resolutions = res;
    rec->panAlignX = 8;
    rec->panAlignY = 1;
    rec->pciInstance = 0xFFFFFFFFu;
    rec->screenConfig = screen;
    rec->board = board;
    rec->visual = visual;
    rec->monitor = screen->monitor;

    for (int i = 0; i < n; i++) {
        const XcfgResolutionRec &r = screen->resolutions[i];
        char name[40];
        // XcfgSetupScreen parses this name again: "1024x768@70" asks for exactly 70 Hz, while
        // "1024x768" accepts any refresh rate.
        if (r.refresh)
            snprintf(name, sizeof name, "%dx%d@%d", r.width, r.height, r.refresh);
        else
            snprintf(name, sizeof name, "%dx%d", r.width, r.height);
        char *copy = static_cast<char *>(Xalloc(long(strlen(name)) + 1));
        if (!copy) {
            // Only the names before entry i have been allocated at this point.
            for (int j = 0; j < i; j++)
                Xfree(const_cast<char *>(res[j].name));
            Xfree(rec);
            return 0;
        }
        strcpy(copy, name);
        res[i].name = copy;
        // Bit 0 is set on each mode and bit 1 marks an LCD size, so the value is 3 for an LCD size
        // and 1 otherwise.
        res[i].flags = uint8_t(1 | (isLcdSize(visual, r.width, r.height) ? 2 : 0));
        res[i].hDisplay = uint16_t(r.width);
        res[i].vDisplay = uint16_t(r.height);
        // If several modes have the secondary refresh rate, the last one wins; with no match the
        // index stays -1.
        if (desktop == DDX_DESKTOP_DUAL_VIEW && screen->secondaryRefresh && r.refresh == screen->secondaryRefresh)
            rec->dualViewResolution = i;
    }
    // A transparent pixel with all overlay bits set, such as 255 for an overlay size of 8, is
    // replaced by 2. The upper bound of 30 keeps the shift within an int.
    if (screen->countTransparency && visual->overlaySize > 0 && visual->overlaySize < 31 &&
        visual->transparentPixel == (1 << visual->overlaySize) - 1)
        visual->transparentPixel = 2;
    // The timeouts are global, so a later screen with energyStar set overwrites those of an
    // earlier one. A setting of 600 is stored as 600000.
    if (screen->energyStar) {
        DPMSStandbyTimeout = uint32_t(screen->standbyTime) * 1000u;
        DPMSSuspendTimeout = uint32_t(screen->suspendTime) * 1000u;
        DPMSOffTimeout = uint32_t(screen->offTime) * 1000u;
        DPMSControlOn = 1;
        ddxInfo.flags2 |= DDX2_DPMS_CAPABLE;
        screen->energyStar = 0;
    }
    ddxInfo.screens[ddxInfo.numScreens++] = rec;
    return 1;
}

// The old instance is switched off before ddxScreenInstance changes, and the new one is switched
// on after it, so both SetInstance calls run between the two OSsvc calls. The active bit follows
// the switch, which leaves it set on one record at a time.
extern "C" void ddxMakeActiveInstance(DDXScreenPrivateRec *rec, ScreenRecord *screen)
{
    OSsvc(9, 0, 0, 0, 0);
    if (ddxScreenInstance) {
        rec->SetInstance(nullptr, 0, ddxScreenInstance->pciInstance);
        ddxScreenInstance->state &= ~DDX_STATE_ACTIVE_INSTANCE;
    }
    ddxScreenInstance = rec;
    rec->SetInstance(screen, 1, rec->pciInstance);
    rec->state |= DDX_STATE_ACTIVE_INSTANCE;
    OSsvc(10, 0, 0, 0, 0);
}

extern "C" void ddxCloseScreen(int index, ScreenRecord *screen)
{
    // Only screen 0 restores the VGA state, and only if a state was saved earlier.
    if (index != 0 || !ddxInfo.vgaSaved)
        return;
    DDXScreenPrivateRec *rec = ddxRecordOf(screen);
    if (rec && rec->RestoreVGA)
        rec->RestoreVGA(screen, ddxInfo.vgaState);
}

extern "C" void ddxInitialViewport(DDXScreenPrivateRec *rec)
{
    XcfgScreenRec *cfg = rec->screenConfig;
    const DDXResolutionRec &cur = rec->resolutions[rec->curResolution];
    int w = cur.hDisplay;
    // writeMode halves vDisplay for interlaced modes, so the full frame height is recovered here
    // by doubling.
    int h = cur.scanType == 1 ? 2 * cur.vDisplay : cur.vDisplay;
    switch ((rec->flags & DDX_FLAG_DESKTOP_MASK) >> DDX_FLAG_DESKTOP_SHIFT) {
    case DDX_DESKTOP_ZOOM: {
        int bw = 0, bh = 0;
        for (int i = 0; i < rec->numResolutions; i++) {
            const DDXResolutionRec &r = rec->resolutions[i];
            // The widest mode sets the desktop size, and height decides between modes of equal
            // width.
            if (r.hDisplay > bw || (r.hDisplay == bw && r.vDisplay > bh)) {
                bw = r.hDisplay;
                bh = r.vDisplay;
            }
        }
        cfg->desktopWidth = bw;
        cfg->desktopHeight = bh;
        cfg->softwareCursor = 1;
        rec->viewport = {0, 0, int16_t(bw), int16_t(bh)};
        break;
    }
    case DDX_DESKTOP_DUAL_VIEW:
        cfg->softwareCursor = 1;
        cfg->desktopWidth = 2 * w;
        cfg->desktopHeight = h;
        rec->viewport = {0, 0, int16_t(2 * w), int16_t(h)};
        break;
    default: {
        int left = (cfg->desktopWidth - w) / 2;
        int top = (cfg->desktopHeight - h) / 2;
        // The mode is centred on the desktop and its origin rounded down to the pan alignment. A
        // desktop 1400 wide with a 1280 mode gives 60, which becomes 56 with an alignment of 8. A
        // desktop smaller than the mode starts at 0.
        left = left < 0 ? 0 : left - left % rec->panAlignX;
        top = top < 0 ? 0 : top - top % rec->panAlignY;
        rec->viewport = {int16_t(left), int16_t(top), int16_t(left + w), int16_t(top + h)};
        break;
    }
    }
}

// Drops the directory and the text from the last dot on, so "drivers/abc.so" gives "abcProbe". The
// result is 0 when the name does not fit in size bytes including the terminator.
extern "C" int ddxProbeName(const char *module, char *out, int size)
{
    const char *base = strrchr(module, '/');
    base = base ? base + 1 : module;
    const char *dot = strrchr(base, '.');
    int len = dot ? int(dot - base) : int(strlen(base));
    int n = snprintf(out, size_t(size), "%.*sProbe", len, base);
    return n > 0 && n < size;
}
