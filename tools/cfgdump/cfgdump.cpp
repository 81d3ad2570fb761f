// vantor-cfgdump: prints what a settings file and the descriptions it names
// resolve to, and after each file it reads the reader's last message.
//
//   vantor-cfgdump [-home DIR] [SETTINGS-FILE]
//   vantor-cfgdump [-home DIR] -xqa NAME | -vda NAME | -xic NAME | -timings
//
// Without a settings file the installation root's etc/Vantor.ini is read;
// when no file can be read the built-in default configuration is shown.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/xcfg_reader.h"
#include "vantor/xcfg_records.h"

namespace {

// Any non-zero value counts as yes, so a masked bit can be passed in directly, whatever its
// position.
const char *yesNo(uint32_t v)
{
    return v ? "yes" : "no";
}

// The reader keeps only its latest message; it is printed after each file.
void printMessage()
{
    if (const char *m = XcfgGetErrorMessage()) {
        // One trailing newline is cut because the format adds its own: "bad\n" has n = 4 and
        // prints 3 characters. Testing n first keeps an empty message from reading m[-1].
        size_t n = strlen(m);
        printf("message: %.*s\n", static_cast<int>(n && m[n - 1] == '\n' ? n - 1 : n), m);
    }
}

// Takes ownership of text, which must come from malloc since free releases it here; callers hand
// over a converter's result and keep no pointer. A null text prints the label alone.
void printText(const char *label, char *text)
{
    printf("%s%s\n", label, text ? text : "");
    free(text);
}

// Bounds the lookup on both sides, so a record value outside the table prints as "?" instead of
// reading past the array.
const char *pick(const char *const *names, int32_t count, int32_t v)
{
    return v >= 0 && v < count ? names[v] : "?";
}

// From here down the position of a word is the value it stands for: 2 prints as "vertical" in this
// table. A new value needs its word at the matching position.
constexpr const char *kWrap[] = {"none", "horizontal", "vertical", "unrestricted"};
constexpr const char *kDeviceType[] = {"null", "keyboard", "mouse", "tablet", "spaceball",
                                       "touchscreen", "joystick", "apm", "hybrid"};
constexpr const char *kMode[] = {"keyboard", "pointer", "extended"};
constexpr const char *kMotion[] = {"relative", "absolute"};
constexpr const char *kChannel[] = {"null", "serial", "ps2", "kbd", "apm", "usb", "joystick", "bytestream", "xqueue"};
constexpr const char *kParity[] = {"default", "none", "even", "odd"};
constexpr const char *kButtonType[] = {"normal", "emulate", "proximity", "pressure"};
constexpr const char *kColorModel[] = {"gray", "indexed", "direct"};
constexpr const char *kVideo[] = {"TTL", "analog", "ECL", "DECL", "other"};
constexpr const char *kSync[] = {"separate", "C", "CP", "G", "GP", "other"};
constexpr const char *kSecCRTC[] = {"off", "zoom", "dualview"};

// N is deduced from the array, so the bound follows the table when words are added. With the three
// words of kMode, 2 gives "extended" and 3 gives "?".
template <size_t N>
const char *name(const char *const (&names)[N], int32_t v)
{
    return pick(names, static_cast<int32_t>(N), v);
}

// Writes four spaces of its own; a nested caller prints its indent first, without a newline. With
// n = 0 the label still appears, followed by nothing.
void printSizes(const char *label, int32_t n, const XcfgSizeRec *sizes)
{
    printf("    %s:", label);
    for (int32_t i = 0; i < n; i++)
        printf(" %dx%d", sizes[i].width, sizes[i].height);
    printf("\n");
}

void printBoard(const XcfgXQARec *b, const char *indent)
{
    // The indent serves as printText's label, and printText frees the string that the converter
    // returns.
    printText(indent, XcfgCvtXQAToString(b));
    printf("%s  module %s, chip \"%s\", RAMDAC \"%s\", clock \"%s\", physical base 0x%08x\n", indent, b->module,
           b->graphicsChip, b->ramdac, b->clock, b->physBase);
    printf("%s  pixel clocks (%d):", indent, b->numPixelClocks);
    for (int32_t i = 0; i < b->numPixelClocks; i++)
        printf(" %d", b->pixelClocks[i]);
    printf("\n%s  memory clock %d, engine clock %d, reference clock %d kHz; max totals %d x %d\n", indent,
           b->memoryClock, b->engineClock, b->referenceClock, b->maxHorTotal, b->maxVerTotal);
    printf("%s  interlace %s, sync on green %s, composite sync %s\n", indent,
           yesNo(b->capabilities & XCFG_CAP_INTERLACE), yesNo(b->capabilities & XCFG_CAP_SYNC_ON_GREEN),
           yesNo(b->capabilities & XCFG_CAP_COMPOSITE_SYNC));
    for (int32_t i = 0; i < b->numVisuals; i++) {
        const XcfgXQAVisualRec &v = b->visuals[i];
        // Each colour prints as size@position: a 5-6-5 layout with blue lowest reads 5@11 6@5 5@0.
        printf("%s  visual %d: %d bpp %s, %d colours, bits/RGB %d, RGB %d@%d %d@%d %d@%d, overlay %d, "
               "max pixel clock %d kHz, secondary CRTC %s\n",
               indent, i, v.bitsPerPixel, name(kColorModel, v.colorModel), v.numberOfColors, v.bitsRGB, v.redSize,
               v.redPosition, v.greenSize, v.greenPosition, v.blueSize, v.bluePosition, v.overlaySize,
               v.maxPixelClock, name(kSecCRTC, v.secCRTC));
        // printSizes takes no indent, so it is written first on the same line. The list then lands
        // two columns deeper than the visual it belongs to.
        printf("%s", indent);
        printSizes("resolutions", v.numResolutions, v.resolutions);
        printf("%s", indent);
        printSizes("desktops", v.numDesktops, v.desktops);
        if (v.numLcdResolutions > 0) {
            printf("%s", indent);
            printSizes("LCD resolutions", v.numLcdResolutions, v.lcdResolutions);
        }
    }
    for (int32_t i = 0; i < b->numPrivates; i++) {
        const XcfgValue *v = b->privates[i];
        // kind decides which member of value is read; whatever is not a string prints as an
        // integer. printConfig follows the same rule for the settings' own values.
        if (v->kind == XCFG_STRING)
            printf("%s  private %s = \"%s\"\n", indent, v->name, v->value.string);
        else
            printf("%s  private %s = %d\n", indent, v->name, v->value.integer);
    }
}

void printTiming(const XcfgTimingRec &t, const char *indent)
{
    // The horizontal rate is in Hz but the vertical one in thousandths of a hertz, so 60 Hz
    // appears as 60000. A non-zero polarity prints as +, zero as -, horizontal first.
    printf("%s%s: %ux%u%s, clock %d kHz, h %d Hz, v %d mHz, sync %c%c\n", indent, t.name, t.horPixel, t.verPixel,
           t.scanType == XCFG_INTERLACED ? " interlaced" : "", t.pixelClock, t.horFrequency, t.verFrequency,
           t.horSyncPolarity ? '+' : '-', t.verSyncPolarity ? '+' : '-');
}

void printMonitor(const XcfgVDIFRec *m, const char *indent)
{
    printText(indent, XcfgCvtVDIFToString(m));
    printf("%s  VDIF version %d.%d, %s, date %d/%d/%d, manufactured %d/%d/%d\n", indent, m->versionMajor,
           m->versionMinor, m->monitorType ? "colour" : "monochrome", m->date[0], m->date[1], m->date[2],
           m->dateManufactured[0], m->dateManufactured[1], m->dateManufactured[2]);
    printf("%s  gamma %u/%u/%u, white point %u,%u%s\n", indent, m->redGamma, m->greenGamma, m->blueGamma,
           m->whitePointX, m->whitePointY, m->gammaTable ? ", gamma table" : "");
    for (int32_t i = 0; i < m->numLimits; i++) {
        const XcfgLimitsRec &l = m->limits[i];
        printf("%s  limits %d: %s video, %s sync, max %ux%u, pixel clock %d kHz, h %d-%d Hz, v %d-%d mHz, "
               "%d timings\n",
               indent, i, name(kVideo, l.videoType), name(kSync, l.syncConfiguration), l.maxHorPixel, l.maxVerPixel,
               l.maxPixelClock, l.minHorFrequency, l.maxHorFrequency, l.minVerFrequency, l.maxVerFrequency,
               l.numTimings);
        // Callers pass an indent of two or four spaces, which makes six or eight here. An indent
        // too long for the buffer would be cut by snprintf, not overflow it.
        char deeper[32];
        snprintf(deeper, sizeof deeper, "%s    ", indent);
        for (int32_t j = 0; j < l.numTimings; j++)
            printTiming(l.timings[j], deeper);
    }
}

void printXic(const XcfgXICRec *x, const char *indent)
{
    printf("%smodule %s, vendor \"%s\", model \"%s\", type %s, mode %s, motion %s\n", indent, x->module, x->vendor,
           x->model, name(kDeviceType, x->deviceType), name(kMode, x->mode), name(kMotion, x->motion));
    printf("%schannel %s, device %s, baud %d, parity %s, data bits %d, stop bits %d, async %s\n", indent,
           name(kChannel, x->channelType), x->channelDevice ? x->channelDevice : "(none)", x->baudRate,
           name(kParity, x->parity), x->dataBits, x->stopBits, yesNo(x->async));
    // The keyboard part is optional; when its pointer is null the line is left out.
    if (x->keyboard)
        printf("%skeyboard: keymap \"%s\", caps lock %s, num lock %s, scroll lock %s\n", indent, x->keyboard->keymap,
               yesNo(x->keyboard->capsLock), yesNo(x->keyboard->numLock), yesNo(x->keyboard->scrollLock));
    for (int32_t i = 0; i < x->numButtons; i++) {
        const XcfgXICButtonRec &b = x->buttons[i];
        // The line is built in pieces, and its newline waits until the type has added its own
        // fields: the two buttons and the delay for an emulated button, the threshold for a
        // pressure button.
        printf("%sbutton %d: map %u, %s", indent, i, b.map, name(kButtonType, b.type));
        if (b.type == XCFG_BUTTON_EMULATE)
            printf(" %u+%u after %d ms", b.emulButton1, b.emulButton2, b.emulTimeout);
        if (b.type == XCFG_BUTTON_PRESSURE)
            printf(" threshold %d", b.pressureThreshold);
        printf("\n");
    }
    for (int32_t i = 0; i < x->numValuators; i++) {
        const XcfgXICValuatorRec &v = x->valuators[i];
        printf("%svaluator %d: %d..%d, resolution %d (%d..%d)\n", indent, i, v.minValue, v.maxValue, v.resolution,
               v.minResolution, v.maxResolution);
    }
    for (int32_t i = 0; i < x->numKbdFeedbacks; i++) {
        const XcfgXICKbdFeedbackRec &k = x->kbdFeedbacks[i];
        printf("%skeyboard feedback: click %d, bell %d %d Hz %d ms, LEDs 0x%x, repeat %d\n", indent, k.clickVolume,
               k.bellVolume, k.bellPitch, k.bellDuration, k.ledMask, k.globalRepeat);
    }
    for (int32_t i = 0; i < x->numPtrFeedbacks; i++) {
        const XcfgXICPtrFeedbackRec &p = x->ptrFeedbacks[i];
        printf("%spointer feedback: acceleration %d/%d, threshold %d\n", indent, p.accelNum, p.accelDen, p.threshold);
    }
    for (int32_t i = 0; i < x->numScales; i++) {
        const XcfgXICScaleRec &s = x->scales[i];
        printf("%sscale %d: x %d %d %d %d, y %d %d %d %d, shear %d %d, screen %d, flags 0x%x\n", indent, i,
               s.xCoeffs[0], s.xCoeffs[1], s.xCoeffs[2], s.xCoeffs[3], s.yCoeffs[0], s.yCoeffs[1], s.yCoeffs[2],
               s.yCoeffs[3], s.xShear, s.yShear, s.screen, s.flags);
    }
    // These kinds are reported as counts only, so a difference inside one of them does not show in
    // the output.
    printf("%sfeedbacks: %d integer, %d string, %d bell, %d LED; %d controls, %d private values\n", indent,
           x->numIntFeedbacks, x->numStringFeedbacks, x->numBellFeedbacks, x->numLedFeedbacks, x->numControls,
           x->numPrivates);
}

// The settings reader reads the descriptions inside one call, so only the
// last message of all survives it; each description is read once more on
// its own to show the message that belongs to it.
void recheckBoard(const char *name)
{
    // The result is ignored: the call takes whatever message is pending before the file is read
    // again, so that printMessage below speaks of this read. The next two functions keep the same
    // order.
    XcfgGetErrorMessage();
    // The record is released at once, since only the message matters here; the details printed
    // come from the record the settings reader attached.
    XcfgFreeXQA(XcfgReadXQA(name));
    printMessage();
}

void recheckMonitor(const char *name)
{
    XcfgGetErrorMessage();
    XcfgFreeVDIF(XcfgReadVDIF(name));
    printMessage();
}

void recheckInput(const char *name)
{
    XcfgGetErrorMessage();
    XcfgFreeXIC(XcfgReadXIC(name));
    printMessage();
}

// c is needed only to resolve the offered lists at the end. A board or monitor that was not read
// has a null pointer: its name and message are still printed, its details skipped.
void printScreen(XcfgIniRec *c, int32_t index, const XcfgScreenRec *s)
{
    printf("screen %d:\n", index);
    printf("  board %s%s\n", s->boardName, s->board ? "" : " (not read)");
    recheckBoard(s->boardName);
    if (s->board)
        printBoard(s->board, "    ");
    printf("  monitor %s%s\n", s->monitorName, s->monitor ? "" : " (not read)");
    recheckMonitor(s->monitorName);
    if (s->monitor)
        printMonitor(s->monitor, "    ");
    // Both records are filled by position, so their field order matters here. The last value of
    // cls is a flag: a gammaCorrection of 3 gives 1, zero or less gives 0.
    XcfgVisualClassRec cls{s->visualClass, s->depth, s->layer, s->gammaCorrection > 0 ? 1u : 0u};
    XcfgDepthRec fmt{s->baseDepth, s->overlayDepth, s->overlays, s->packed24, static_cast<int32_t>(s->secCRTC)};
    // Both strings belong to this function and may be null, which prints as empty. They sit inside
    // longer lines, where printText cannot be used, so they are freed by hand afterwards.
    char *visual = XcfgCvtVisualToString(&cls);
    char *depth = XcfgCvtDepthToString(&fmt);
    printf("  visual %s, depth %d, layer %d, gamma correction %d\n", visual ? visual : "", s->depth, s->layer,
           s->gammaCorrection);
    printf("  pixel format %s (base depth %d, overlay depth %d, overlays %s, packed 24 %s, secondary CRTC %s)\n",
           depth ? depth : "", s->baseDepth, s->overlayDepth, yesNo(s->overlays), yesNo(s->packed24),
           name(kSecCRTC, static_cast<int32_t>(s->secCRTC)));
    free(visual);
    free(depth);
    printf("  resolutions:");
    for (int32_t i = 0; i < s->numResolutions; i++) {
        // A refresh of 0 prints the size alone, as 1024x768; a rate of 75 makes it 1024x768@75.
        if (s->resolutions[i].refresh)
            printf(" %dx%d@%d", s->resolutions[i].width, s->resolutions[i].height, s->resolutions[i].refresh);
        else
            printf(" %dx%d", s->resolutions[i].width, s->resolutions[i].height);
    }
    printf("\n  desktop %dx%d, screen size %dx%d mm, display gamma %d, secondary refresh %d\n", s->desktopWidth,
           s->desktopHeight, s->screenWidth, s->screenHeight, s->displayGamma, s->secondaryRefresh);
    printf("  energy star %s (standby %d, suspend %d, off %d s), software cursor %s, fb only %s\n",
           yesNo(s->energyStar), s->standbyTime, s->suspendTime, s->offTime, yesNo(s->softwareCursor),
           yesNo(s->fbOnly));

    // The lists offered, from a copy so that the printed entry stays as read.
    if (XcfgScreenRec *copy = XcfgDupScreen(s)) {
        // With zero counts and null pointers to start from, a resolver that fills in nothing
        // leaves loops that do not run and free calls that do nothing.
        int32_t nModes = 0, nDesks = 0;
        XcfgResolutionRec *modes = nullptr;
        XcfgDesktopRec *desks = nullptr;
        XcfgResolveScreen(c, copy, &nModes, &modes, &nDesks, &desks, nullptr, nullptr, nullptr, nullptr);
        printf("  modes offered:");
        for (int32_t i = 0; i < nModes; i++)
            printf(" %dx%d@%d", modes[i].width, modes[i].height, modes[i].refresh);
        printf("\n  desktops offered:");
        for (int32_t i = 0; i < nDesks; i++)
            printf(" %dx%d", desks[i].width, desks[i].height);
        printf("\n");
        // The two lists are plain blocks for free, while the copy is a library record and goes
        // through XcfgFreeScreen. s stays with the configuration, which main releases.
        free(modes);
        free(desks);
        XcfgFreeScreen(copy);
    }
}

void printConfig(XcfgIniRec *c)
{
    printf("font path: %s\n", c->fontPath);
    printf("colour database: %s\n", c->rgbPath);
    printf("limits: files %d, data %d, stack %d\n", c->fileLimit, c->dataLimit, c->stackLimit);
    printf("terminate at reset %s, shared memory %s, test extensions %s, backing store %s, save unders %s\n",
           yesNo(c->terminateAtReset), yesNo(c->sharedMemory), yesNo(c->testExtensions), yesNo(c->backingStore),
           yesNo(c->saveUnders));
    printf("hot keys: exit %s, vt %s, zoom %s, apm %s; xkb hot keys disabled %s, lock mouse %s, dead keys %s\n",
           yesNo(c->hotKeyExit), yesNo(c->hotKeyVT), yesNo(c->hotKeyZoom), yesNo(c->hotKeyAPM),
           yesNo(c->xkbHotKeyDisable), yesNo(c->lockMouse), yesNo(c->deadKeys));
    printf("screen grid %dx%d, wrap %s\n", c->screenGridColumns, c->screenGridRows,
           name(kWrap, static_cast<int32_t>(c->screenWrap)));
    for (int32_t i = 0; i < c->numInputs; i++) {
        printf("input %d: %s\n", i, c->inputs[i]->name);
        // The second read goes by name, so its message appears just before the details of the
        // record already held in c.
        recheckInput(c->inputs[i]->name);
        printXic(c->inputs[i]->xic, "  ");
    }
    printf("screens: %d\n", c->numScreens);
    for (int32_t i = 0; i < c->numScreens; i++)
        printScreen(c, i, c->screens[i]);
    for (int32_t i = 0; i < c->numValues; i++) {
        const XcfgValue *v = c->values[i];
        if (v->kind == XCFG_STRING)
            printf("hash %s = \"%s\"\n", v->name, v->value.string);
        else
            printf("hash %s = %d\n", v->name, v->value.integer);
    }
}

int usage()
{
    fprintf(stderr, "usage: vantor-cfgdump [-home DIR] [SETTINGS-FILE]\n"
                    "       vantor-cfgdump [-home DIR] -xqa NAME | -vda NAME | -xic NAME | -timings\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *root = getenv("VANTORHOME");
    const char *file = nullptr;
    const char *kind = nullptr;
    const char *item = nullptr;
    // An option without its value, a second item option and a second settings file match no branch
    // and reach usage. For example, "-xqa" as the last argument fails i + 1 < argc and, starting
    // with a dash, is not taken as a file.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-home") == 0 && i + 1 < argc)
            root = argv[++i];
        else if ((strcmp(argv[i], "-xqa") == 0 || strcmp(argv[i], "-vda") == 0 || strcmp(argv[i], "-xic") == 0) &&
                 i + 1 < argc && !kind) {
            kind = argv[i];
            item = argv[++i];
        } else if (strcmp(argv[i], "-timings") == 0 && !kind)
            kind = argv[i];
        else if (argv[i][0] != '-' && !file && !kind)
            file = argv[i];
        else
            return usage();
    }
    // An unset or empty root leaves the library's own choice in place. This comes before the
    // reads, which depend on the root; the next line asks the library, so it shows the value in
    // effect.
    if (root && *root)
        XcfgSetEnvironment(XCFG_ENV_HOME, root);
    printf("installation root: %s\n", XcfgQueryEnvironment(XCFG_ENV_HOME));

    if (kind && strcmp(kind, "-timings") == 0) {
        XcfgTimingRec *table;
        int32_t count;
        XcfgReadTimings(&table, &count);
        printf("timing table: %d timings\n", count);
        printMessage();
        for (int32_t i = 0; i < count; i++)
            printTiming(table[i], "  ");
        // An empty timing table counts as a failure.
        return count > 0 ? 0 : 1;
    }
    if (kind) {
        printf("%s %s\n", kind + 1, item);
        int status = 0;
        if (strcmp(kind, "-xqa") == 0) {
            XcfgXQARec *b = XcfgReadXQA(item);
            // Printed right after the read, also when it failed, and before printBoard calls the
            // library again.
            printMessage();
            if (b)
                printBoard(b, "  ");
            status = b ? 0 : 1;
            XcfgFreeXQA(b);
        } else if (strcmp(kind, "-vda") == 0) {
            XcfgVDIFRec *m = XcfgReadVDIF(item);
            printMessage();
            if (m)
                printMonitor(m, "  ");
            status = m ? 0 : 1;
            XcfgFreeVDIF(m);
        } else {
            XcfgXICRec *x = XcfgReadXIC(item);
            printMessage();
            if (x)
                printXic(x, "  ");
            status = x ? 0 : 1;
            XcfgFreeXIC(x);
        }
        if (status)
            printf("not read\n");
        return status;
    }

    // Declared outside the block because file keeps pointing into it. The path found is copied
    // here; without one the plain name is used, relative to the current directory.
    char fallback[4096];
    if (!file) {
        const char *found = XcfgResolvePathname(nullptr, "Vantor.ini", nullptr, "%H/etc/%N");
        snprintf(fallback, sizeof fallback, "%s", found ? found : "Vantor.ini");
        file = fallback;
    }
    printf("settings: %s\n", file);
    XcfgIniRec *c = XcfgReadConfig(file);
    // Falling back to the defaults is no failure: the configuration is printed as usual and the
    // status stays 0.
    if (!c) {
        printf("Failed to open %s.\n", file);
        printf("using the default configuration\n");
        c = XcfgCreateDefaultConfig();
    }
    // Comes before the null test so that the message is shown even when there is no configuration
    // to print.
    printMessage();
    if (!c)
        return 1;
    printConfig(c);
    XcfgFreeConfig(c);
    return 0;
}
