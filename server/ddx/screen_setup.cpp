// Screen set-up from the configuration: reading the settings file into the
// screen records, turning every configured resolution into a mode, and the
// clock table of boards with fixed, measured clocks.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ddx/ddx.h"
#include "os/osapi.h"
#include "vantor/os.h"
#include "vantor/xcfg_records.h"


namespace {

// Ascending clocks in kHz to which XcfgCalculateClocks snaps measured values. Its loop uses the
// literal count 35, so the two must change together.
constexpr int32_t kStandardClocks[35] = {
    25175, 28322, 31500, 32000, 32500, 36000, 40000, 44900, 50000, 56640, 57270, 63000,
    63960, 65000, 72000, 75000, 77000, 77250, 77500, 80000, 88000, 90000, 92400, 95000,
    98000, 99000, 100000, 102000, 108000, 110000, 118800, 120000, 126000, 130000, 135000,
};

// A settings file in /tmp is read only when it belongs to root or the real
// user and no one else may write it.
bool trustedTmpFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == getuid()) &&
              !(st.st_mode & (S_IWGRP | S_IWOTH));
    close(fd);
    return ok;
}

char *copyOf(const char *s)
{
    char *c = static_cast<char *>(Xalloc(long(strlen(s)) + 1));
    if (c)
        strcpy(c, s);
    return c;
}

// Copies the resolved path into looked before reading, so the caller can name the file even when
// reading fails. If no path is resolved, looked is left untouched, which is how ddxConfigure knows
// to fill in a default name for its message.
XcfgIniRec *readSettings(const char *tmpl, char *looked, size_t lookedSize)
{
    const char *path = XcfgResolvePathname(nullptr, "Vantor.ini", nullptr, tmpl);
    if (!path)
        return nullptr;
    snprintf(looked, lookedSize, "%s", path);
    return XcfgReadConfig(looked);
}

struct Candidate {
    // May point to a timing local to the loop in XcfgSetupScreen, so a candidate must be used
    // before that iteration ends.
    const XcfgTimingRec *timing;
    const XcfgLimitsRec *limits;
    // The clock to program: a table entry if the board has a table, otherwise the wanted clock
    // itself.
    int32_t clock;
    // Index into the board's pixelClocks, or 1 when the board has no table.
    int32_t clockIndex;
    int32_t pixelClock; // the timing's own pixel clock, kHz
};

int bytesPerPixel(const DDXScreenPrivateRec *rec)
{
    // Rounds up to whole bytes, so 15 bits take 2 bytes and 4 bits take 1.
    return (rec->bitsPerPixel + 7) / 8;
}

// Pixels of a horizontal time (ns) at the pixel clock (kHz), half rounding up.
long long pixelsOf(long long ns, int32_t kHz)
{
    // 26413 ns at 40000 kHz is 1056.52 pixels and gives 1057. The 64-bit parameter keeps the
    // product from overflowing 32 bits.
    return (ns * kHz + 500000) / 1000000;
}

// Lines of a vertical time (microseconds) for a line time of horTotal ns.
long long linesOf(long long us, int32_t horTotal)
{
    // Both sides are doubled so that adding horTotal rounds to the nearest line: 16579
    // microseconds at 26400 ns per line gives 628. The line time must not be zero, which
    // basicRules ensures before a timing gets here.
    return (us * 2000 + horTotal) / (2LL * horTotal);
}

bool interlaced(const XcfgTimingRec *t)
{
    return t->scanType == XCFG_INTERLACED;
}

int32_t verticalMilliHz(const XcfgTimingRec *t)
{
    // An interlaced frame takes two vertical passes, so 87000 counts as 43500 when timings are
    // compared.
    return interlaced(t) ? t->verFrequency / 2 : t->verFrequency;
}

// Clock to program for a timing, with its table index; false when the
// board's table has no clock close enough.
bool chooseClock(const DDXScreenPrivateRec *rec, const XcfgTimingRec *t, int clocksPerByte, Candidate &c)
{
    int32_t clock = t->pixelClock;
    // For callers that count clocks per byte, a 40000 kHz timing at 16 bits per pixel needs a
    // clock of 80000.
    if (clocksPerByte && rec->bitsPerPixel > 8)
        clock *= bytesPerPixel(rec);
    const XcfgXQARec *b = rec->board;
    if (b->numPixelClocks > 0 && b->pixelClocks) {
        // An exact match is preferred, and the last one wins if the table holds the clock twice.
        int exact = -1;
        for (int i = 0; i < b->numPixelClocks; i++)
            if (b->pixelClocks[i] == clock)
                exact = i;
        if (exact < 0) {
            long long best = -1;
            for (int i = 0; i < b->numPixelClocks; i++) {
                long long d = llabs((long long)b->pixelClocks[i] - clock);
                // Without an exact match, the nearest entry within about a sixteenth is taken. For
                // 40000 the allowed distance is 2500, so 42000 is accepted and 43000 is not. Of
                // two equally near entries the first is kept.
                if (d <= (clock + 8) / 16 && (best < 0 || d < best)) {
                    best = d;
                    exact = i;
                }
            }
            if (exact < 0)
                return false;
        }
        c.clock = b->pixelClocks[exact];
        c.clockIndex = exact;
    } else {
        c.clock = clock;
        c.clockIndex = 1;
    }
    // The unscaled clock is kept separately, because writeMode needs it to turn times into pixels
    // whatever clock is programmed.
    c.pixelClock = t->pixelClock;
    return true;
}

// Compares the timing's whole line and frame, blanking included, with the board's limits. The
// horizontal total is scaled to bytes first when totalsPerByte is set and the depth is above 8
// bits.
bool fitsTotals(const DDXScreenPrivateRec *rec, const XcfgTimingRec *t, int totalsPerByte)
{
    long long hTotal = pixelsOf(t->horTotalTime, t->pixelClock);
    if (totalsPerByte && rec->bitsPerPixel > 8)
        hTotal *= bytesPerPixel(rec);
    long long vTotal = linesOf(t->verTotalTime, t->horTotalTime);
    return rec->board->maxHorTotal >= hTotal && rec->board->maxVerTotal >= vTotal;
}

bool basicRules(const DDXScreenPrivateRec *rec, const XcfgTimingRec *t)
{
    // A timing without a pixel clock or totals gives no mode.
    if (t->pixelClock <= 0 || t->horTotalTime <= 0 || t->verTotalTime <= 0)
        return false;
    // The visual's maximum may be exceeded by 6 percent: with a limit of 135000 a timing of 143100
    // still passes. The 64-bit products avoid overflow.
    if ((long long)t->pixelClock * 100 > (long long)rec->visual->maxPixelClock * 106)
        return false;
    return !interlaced(t) || (rec->board->capabilities & XCFG_CAP_INTERLACE);
}

bool blockUsable(const DDXScreenPrivateRec *rec, const XcfgLimitsRec &l)
{
    // A block that uses sync on green is usable only if the board can produce it; other blocks
    // pass.
    return l.syncConfiguration != XCFG_SYNC_G || (rec->board->capabilities & XCFG_CAP_SYNC_ON_GREEN);
}

void timingSize(const XcfgTimingRec *t, int &w, int &h, int &refresh)
{
    // The size and rate in the name, as in "1024x768@70", take precedence over the measured
    // fields. When the scan stops early, all three values are replaced, so nothing half-parsed
    // remains. The fallback rounds to whole Hz, turning 59940 into 60.
    if (!t->name || sscanf(t->name, "%d%*[xX]%d%*[ @]%d", &w, &h, &refresh) != 3) {
        w = t->horPixel;
        h = t->verPixel;
        refresh = (verticalMilliHz(t) + 500) / 1000;
    }
}

// Rounds to the nearest multiple of the character width, then limits the result to 16 bits. With a
// width of 8, 1057 pixels become 1056.
uint16_t toCharacters(long long pixels, int cw)
{
    long long v = (pixels + cw / 2) / cw * cw;
    return uint16_t(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

uint16_t clamp16(long long v)
{
    return uint16_t(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

// Fills in the hardware values of one mode. The caller must have set hDisplay and vDisplay, and
// the timing must have passed basicRules because its line time is used as a divisor.
void writeMode(DDXScreenPrivateRec *rec, DDXResolutionRec &r, const Candidate &c)
{
    const XcfgTimingRec *t = c.timing;
    const XcfgLimitsRec *l = c.limits;
    r.clockIndex = c.clockIndex;
    r.clock = uint32_t(c.clock);
    r.videoType = l->videoType;
    r.syncType = l->syncType;
    r.syncConfig = l->syncConfiguration;
    r.termination = l->terminationResistance;
    r.whiteLevel = l->whiteLevel;
    r.blackLevel = l->blackLevel;
    r.blankLevel = l->blankLevel;
    r.syncLevel = l->syncLevel;
    r.scanType = t->scanType;
    r.hSyncPolarity = t->horSyncPolarity;
    r.vSyncPolarity = t->verSyncPolarity;
    // A timing without a character width is treated as having 8 pixels per character.
    int cw = t->characterWidth ? t->characterWidth : 8;
    int32_t k = c.pixelClock;
    r.hTotal = toCharacters(pixelsOf(t->horTotalTime, k), cw);
    uint16_t blankStart = toCharacters(pixelsOf(t->horBlankStart, k), cw);
    // Rounding to characters could place the start of blanking inside the visible line, so it is
    // kept at hDisplay or later.
    r.hBlankStart = blankStart < r.hDisplay ? r.hDisplay : blankStart;
    r.hBlankTime = toCharacters(pixelsOf(t->horBlankTime, k), cw);
    // Only the gap between the end of the visible part and the sync pulse is converted and
    // rounded. It is then added to hDisplay, so the pulse stays in step with the real mode width.
    r.hSyncStart = clamp16(r.hDisplay + toCharacters(pixelsOf((long long)t->horSyncStart - t->horAddrTime, k), cw));
    r.hSyncWidth = toCharacters(pixelsOf(t->horSyncTime, k), cw);
    int32_t line = t->horTotalTime;
    r.vTotal = clamp16(linesOf(t->verTotalTime, line));
    r.vBlankStart = clamp16(linesOf(t->verBlankStart, line));
    r.vBlankTime = clamp16(linesOf(t->verBlankTime, line));
    r.vSyncStart = clamp16(linesOf(t->verSyncStart, line));
    r.vSyncWidth = clamp16(linesOf(t->verSyncTime, line));

    XcfgScreenRec *cfg = rec->screenConfig;
    // Fills in a physical screen size that the settings left at zero, first from the timing, then
    // from the limits block. Once both values are set, later modes leave them alone, so the first
    // mode with usable sizes decides.
    if (cfg->screenWidth == 0 || cfg->screenHeight == 0) {
        if (t->horAddrLength > cfg->screenWidth)
            cfg->screenWidth = t->horAddrLength;
        if (t->verAddrHeight > cfg->screenHeight)
            cfg->screenHeight = t->verAddrHeight;
        if (cfg->screenWidth == 0 || cfg->screenHeight == 0) {
            if (l->maxHorAddrLength > cfg->screenWidth)
                cfg->screenWidth = l->maxHorAddrLength;
            if (l->maxVerAddrHeight > cfg->screenHeight)
                cfg->screenHeight = l->maxVerAddrHeight;
        }
    }
    // The mode stores the lines of one field, so 768 becomes 384; ddxInitialViewport doubles it
    // again for the viewport.
    if (interlaced(t))
        r.vDisplay = uint16_t(r.vDisplay / 2);
    if (ddxDebug)
        ErrorF("%d: %d %d %d %d %d %d  -  %d %d %d %d %d %d\n", int(r.clock), r.hTotal / 8, r.hDisplay / 8,
               r.hBlankStart / 8, r.hBlankTime / 8, r.hSyncStart / 8, r.hSyncWidth / 8, r.vTotal, r.vDisplay,
               r.vBlankStart, r.vBlankTime, r.vSyncStart, r.vSyncWidth);
}

void printSummary(const DDXScreenPrivateRec *rec)
{
    const XcfgXQARec *b = rec->board;
    char chip[256];
    snprintf(chip, sizeof chip, "%s", b->graphicsChip ? b->graphicsChip : "");
    // The chip name is printed only up to its first backslash; the cut is made in a local copy so
    // the board's text is unchanged.
    if (char *slash = strchr(chip, '\\'))
        *slash = '\0';
    const char *name = rec->driverName ? rec->driverName : "";
    if (b->ramdac && *b->ramdac)
        ErrorF("%s,%d: %s,%s (%dk", name, int(rec->version), chip, b->ramdac, int(b->videoMemory));
    else
        ErrorF("%s,%d: %s (%dk", name, int(rec->version), chip, int(b->videoMemory));
    if (rec->fbBase)
        ErrorF(" @%08x", unsigned(rec->fbBase));
    // Without a clock table, which includes the count of -1, the line ends here with no list.
    if (b->numPixelClocks <= 0 || !b->pixelClocks) {
        ErrorF(")\n");
        return;
    }
    ErrorF(", [");
    for (int i = 0; i < b->numPixelClocks; i++)
        ErrorF("%s%.3f", i ? "," : "", b->pixelClocks[i] / 1000.0);
    ErrorF("MHz])\n");
}

} // namespace

// Gives each resolution of the record a timing from its monitor. One resolution without a usable
// timing makes the whole call return 0, even though modes before it have already been written.
extern "C" int XcfgSetupScreen(DDXScreenPrivateRec *rec, int clocksPerByte, int totalsPerByte)
{
    printSummary(rec);
    const XcfgVDIFRec *mon = rec->monitor;
    for (int ri = 0; ri < rec->numResolutions; ri++) {
        DDXResolutionRec &r = rec->resolutions[ri];
        int w = 0, h = 0, refresh = 0;
        // A name without a rate gives only two values, so the stored size is used and refresh 0
        // means that any rate will do.
        if (!r.name || sscanf(r.name, "%d%*[xX]%d%*[@]%d", &w, &h, &refresh) != 3) {
            w = r.hDisplay;
            h = r.vDisplay;
            refresh = 0;
        }
        Candidate best = {};
        int32_t bestFreq = -1;
        for (int li = 0; mon && li < mon->numLimits; li++) {
            const XcfgLimitsRec &l = mon->limits[li];
            if (!blockUsable(rec, l))
                continue;
            for (int ti = 0; ti < l.numTimings; ti++) {
                const XcfgTimingRec *t = &l.timings[ti];
                int tw = 0, th = 0, tr = 0;
                timingSize(t, tw, th, tr);
                // basicRules has to pass before the clock and total checks below, since those
                // divide by the line time it verifies.
                if (tw != w || th != h || (refresh != 0 && refresh != tr) || !basicRules(rec, t))
                    continue;
                Candidate c = {t, &l, 0, 0, 0};
                if (!chooseClock(rec, t, clocksPerByte, c) || !fitsTotals(rec, t, totalsPerByte))
                    continue;
                // The fastest usable timing wins, and the later one wins on a tie. The start value
                // of -1 lets even a timing with frequency 0 be chosen.
                if (verticalMilliHz(t) >= bestFreq) {
                    bestFreq = verticalMilliHz(t);
                    best = c;
                }
            }
        }
        // Declared outside the block that fills it because best may point to it until writeMode
        // has run.
        XcfgTimingRec generated = {};
        // A timing is calculated only as a last resort: the monitor lists none that fits, the name
        // asks for a definite rate, and the board's clock count is -1.
        if (!best.timing && refresh > 0 && rec->board->numPixelClocks == -1 && mon) {
            XcfgResolutionRec want = {w, h, refresh};
            if (XcfgCalculateTiming(&want, &generated)) {
                for (int li = 0; li < mon->numLimits && !best.timing; li++) {
                    const XcfgLimitsRec &l = mon->limits[li];
                    if (!blockUsable(rec, l))
                        continue;
                    // The calculated timing must lie within both frequency ranges of a limits
                    // block; the first block that also meets the board's limits supplies the
                    // levels and sync settings.
                    if (generated.horFrequency < l.minHorFrequency || generated.horFrequency > l.maxHorFrequency ||
                        generated.verFrequency < l.minVerFrequency || generated.verFrequency > l.maxVerFrequency)
                        continue;
                    if (!basicRules(rec, &generated) || !fitsTotals(rec, &generated, totalsPerByte))
                        continue;
                    best = {&generated, &l, generated.pixelClock, 1, generated.pixelClock};
                }
            }
        }
        if (!best.timing) {
            ErrorF("No such suitable \"%s\" mode in VDA-file.\n", r.name ? r.name : "");
            return 0;
        }
        writeMode(rec, r, best);
    }
    return 1;
}

// Turns measured counts into a clock table, using the known clock refClock at refIndex. Invalid
// arguments or a failed allocation leave the board's table as it was.
extern "C" void XcfgCalculateClocks(DDXScreenPrivateRec *rec, int count, const int *ratios, int refIndex,
                                    int refClock)
{
    XcfgXQARec *b = rec->board;
    if (count <= 0 || count > 4096 || refIndex < 0 || refIndex >= count || !ratios)
        return;
    auto *table = static_cast<int32_t *>(realloc(b->pixelClocks, sizeof(int32_t) * size_t(count)));
    if (!table)
        return;
    b->pixelClocks = table;
    for (int i = 0; i < count; i++) {
        long long v;
        if (i == refIndex)
            v = refClock;
        else
            v = ratios[i] ? (long long)refClock * ratios[refIndex] / ratios[i] : 0;
        // Entries of 14000 or less are marked 0 but keep their place, since the index is what
        // selects a clock.
        if (v <= 14000) {
            table[i] = 0;
            continue;
        }
        int nearest = -1;
        long long nd = 0;
        for (int s = 0; s < 35; s++) {
            long long d = llabs(kStandardClocks[s] - v);
            // The table ascends, so accepting equal distances picks the higher of two equally near
            // clocks.
            if (nearest < 0 || d <= nd) {
                nearest = s;
                nd = d;
            }
        }
        // A value within 1 percent of a standard clock takes that clock: 50350 becomes 50000.
        // Otherwise it is rounded to a multiple of 10, so 41958, which is too far from 40000,
        // becomes 41960.
        table[i] = nd <= v / 100 ? kStandardClocks[nearest] : int32_t((v + 5) / 10 * 10);
    }
    // When two entries hold the same clock, the one with the lower index keeps it and the later
    // one becomes 0.
    for (int i = 1; i < count; i++)
        for (int j = 0; j < i; j++)
            if (table[i] && table[i] == table[j]) {
                table[i] = 0;
                break;
            }
    b->numPixelClocks = count;
    for (int n = count / 2; n > 2; n /= 2) {
        if (memcmp(table, table + n, sizeof(int32_t) * size_t(n)) != 0) {
            b->numPixelClocks = 2 * n;
            break;
        }
    }
}

extern "C" int ddxConfigure(uint32_t)
{
    char looked[4096] = "";
    XcfgIniRec *config = nullptr;
    if (ddxInfo.flags & DDX_FROM_SETUP) {
        const char *tmp = XcfgResolvePathname(nullptr, "Vantor.ini", nullptr, "/tmp/%N");
        if (tmp && trustedTmpFile(tmp)) {
            snprintf(looked, sizeof looked, "%s", tmp);
            config = XcfgReadConfig(looked);
        } else if (tmp) {
            ErrorF("Ignoring %s: not owned by root or the user, or writable by others.\n", tmp);
        }
        if (!config)
            config = readSettings("/etc/%N", looked, sizeof looked);
        if (!config && !looked[0])
            snprintf(looked, sizeof looked, "/etc/Vantor.ini");
    } else if (ddxInfo.flags2 & DDX2_PROBE_MODE) {
        config = readSettings("%H/etc/%N", looked, sizeof looked);
        if (!config && !looked[0])
            snprintf(looked, sizeof looked, "%s/etc/Vantor.ini", ddxServerHome);
    } else {
        config = readSettings("/etc/%N", looked, sizeof looked);
        if (!config && !looked[0])
            snprintf(looked, sizeof looked, "/etc/Vantor.ini");
    }
    // If the first choice gives no settings, the copy under the server home is tried. Using it
    // turns on probe mode, so the generic board and monitor files are used further down.
    if (!config) {
        ErrorF("Failed to open %s.\n", looked[0] ? looked : "Vantor.ini");
        looked[0] = '\0';
        config = readSettings("%H/etc/%N", looked, sizeof looked);
        if (!config)
            return 0;
        ddxInfo.flags2 |= DDX2_PROBE_MODE;
    }

    // Values already set win over the settings file, so it fills in only what is still unset: null
    // for paths and -1 for limits. The switches after these can be turned on by the file but not
    // off.
    if (!defaultFontPath && config->fontPath)
        defaultFontPath = copyOf(config->fontPath);
    if (!rgbPath && config->rgbPath)
        rgbPath = copyOf(config->rgbPath);
    if (limitNoFile == -1)
        limitNoFile = config->fileLimit;
    if (limitStackSpace == -1)
        limitStackSpace = config->stackLimit;
    if (limitDataSpace == -1)
        limitDataSpace = config->dataLimit;
    if (!noShmExtensions && !config->sharedMemory)
        noShmExtensions = 1;
    if (!noTestExtensions && !config->testExtensions)
        noTestExtensions = 1;
    if (!terminateAtReset)
        terminateAtReset = config->terminateAtReset ? 1 : 0;
    if (!disableBackingStore && !config->backingStore)
        disableBackingStore = 1;
    if (!disableSaveUnders && !config->saveUnders)
        disableSaveUnders = 1;
    // Unlike the switches above, this flag follows the file in both directions, and an earlier
    // value is lost.
    if (config->lockMouse)
        ddxInfo.flags2 |= DDX2_LOCK_MOUSE;
    else
        ddxInfo.flags2 &= ~DDX2_LOCK_MOUSE;

    // Read only now because the fallback above may just have turned probe mode on.
    bool probeMode = ddxInfo.flags2 & DDX2_PROBE_MODE;
    ddxBindInputModule(config, probeMode ? 1 : 0);

    // In these two modes a single created screen replaces all configured ones. It is created
    // first, so if that fails the configured screens have not been freed yet.
    if (ddxStdVga || probeMode) {
        XcfgScreenRec *screen;
        if (probeMode) {
            char xqa[4096], vda[4096];
            snprintf(xqa, sizeof xqa, "%s/etc/generic.xqa", ddxServerHome);
            snprintf(vda, sizeof vda, "%s/etc/generic.vda", ddxServerHome);
            screen = XcfgCreateScreen(config, xqa, vda);
            if (screen)
                screen->softwareCursor = 1;
        } else {
            screen = XcfgCreateScreen(config, nullptr, nullptr);
        }
        if (!screen)
            return 0;
        for (int i = 0; i < config->numScreens; i++) {
            XcfgFreeScreen(config->screens[i]);
            config->screens[i] = nullptr;
        }
        config->screens[0] = screen;
        config->numScreens = 1;
        XcfgResolveScreen(config, screen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    for (int i = 0; i < config->numScreens; i++)
        if (!ddxAddScreenRecord(config, config->screens[i]))
            return 0;
    // Set only after each screen has its record. The records point into this configuration, so it
    // must not be freed while they are in use.
    ddxInfo.config = config;
    return 1;
}
