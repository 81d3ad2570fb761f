// The settings file (Vantor.ini): paths, server settings, input devices,
// screens and typed values; the default configuration and screen; copies.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "config/xcfg_desc.h"

namespace {

// Builds a complete configuration record from a settings file or from built-in values, and
// duplicates, assigns and frees such records. XcfgReadConfig starts from newConfig() and lets each
// section overwrite its part: paths and settings first, then inputs, screens and typed values.
// Screens come after the settings and inputs because XcfgResolveScreen is handed the record as
// filled so far. A screen whose board or monitor description cannot be read is replaced by the one
// XcfgCreateScreen picks. Each record owns its strings, arrays and descriptions, so copying
// duplicates or rereads them and assignment frees the old contents only once the copy exists.
constexpr const char *kEnd = nullptr;
constexpr const char *kDefaultBoard = "ibm/vga.xqa";
constexpr const char *kDefaultMonitor = "ibm/vga.vda";

// Never returns null, because format() calls strlen on its argument.
const char *home()
{
    const char *h = XcfgQueryEnvironment(XCFG_ENV_HOME);
    return h ? h : "";
}

// fmt must hold exactly one conversion, a %s. The size counts those two characters as well, so it
// is always enough: "%s/etc/Xrgb" with "/x" allocates 11 + 2 + 1 = 14 bytes for a result that
// needs 12.
char *format(const char *fmt, const char *arg)
{
    size_t n = strlen(fmt) + strlen(arg) + 1;
    auto *s = static_cast<char *>(malloc(n));
    if (s)
        snprintf(s, n, fmt, arg);
    return s;
}

// The built-in settings, without any screen.
XcfgIniRec *newConfig()
{
    // Zeroed memory gives null pointers and zero counts, which lets XcfgFreeConfig clean up below
    // when only one of the paths could be built.
    auto *c = static_cast<XcfgIniRec *>(calloc(1, sizeof(XcfgIniRec)));
    if (!c)
        return nullptr;
    const char *lib = XcfgQueryEnvironment(XCFG_ENV_LIBDIR);
    c->fontPath = format("%s/fonts/misc", lib ? lib : "");
    c->rgbPath = format("%s/etc/Xrgb", home());
    // These values, and the zeros from calloc, equal the key defaults in readSettings, so a file
    // without [SETTINGS] behaves like one with an empty section. Change both places together.
    c->fileLimit = c->dataLimit = c->stackLimit = -1;
    c->sharedMemory = c->testExtensions = 1;
    c->hotKeyExit = c->hotKeyVT = c->hotKeyZoom = c->hotKeyAPM = 1;
    c->xkbHotKeyDisable = c->deadKeys = 1;
    c->screenGridColumns = 8;
    c->screenGridRows = 1;
    if (!c->fontPath || !c->rgbPath) {
        XcfgFreeConfig(c);
        return nullptr;
    }
    return c;
}

// The built-in screen before any description is read.
XcfgScreenRec *newScreen()
{
    // XcfgCreateScreen keeps most of these values, while readScreen overwrites them with its own
    // key defaults. The two sets are not identical: a described screen without ENERGYSTAR gets 0,
    // a built-in one keeps 1.
    auto *s = static_cast<XcfgScreenRec *>(calloc(1, sizeof(XcfgScreenRec)));
    if (!s)
        return nullptr;
    s->visualClass = -1;
    s->depth = s->layer = s->baseDepth = s->overlayDepth = -1;
    s->gammaCorrection = 0;
    s->displayGamma = 1000;
    s->energyStar = 1;
    s->standbyTime = 300;
    s->suspendTime = 600;
    s->offTime = 1800;
    s->fontCache = s->stippleCache = s->tileCache = s->patternCache = s->pixmapCache = 1;
    return s;
}

// Leaves the record itself in place with stale pointers, so the caller must free or overwrite it
// at once.
void freeScreenContents(XcfgScreenRec *s)
{
    free(s->boardName);
    free(s->monitorName);
    free(s->resolutions);
    XcfgFreeXQA(s->board);
    XcfgFreeVDIF(s->monitor);
}

// The old list is freed first, so list must not point into s->resolutions. On failure the modes
// appended so far stay in s.
bool setResolution(XcfgScreenRec *s, const XcfgResolutionRec *list, int32_t n)
{
    free(s->resolutions);
    s->resolutions = nullptr;
    s->numResolutions = 0;
    for (int32_t i = 0; i < n; i++)
        if (!XcfgAppend(&s->resolutions, &s->numResolutions, list[i]))
            return false;
    return true;
}

// Takes ownership of value, which may be null; the field is then simply cleared.
void replace(char **field, char *value)
{
    free(*field);
    *field = value;
}

// ---- [FONTPATH] and [RGBPATH] ----

bool appendText(char **path, size_t *len, const char *a, const char *b)
{
    // len excludes the terminator, and a comma is counted from the second element on. With "a/"
    // stored (len 2), adding "b/" gives add = 3, a block of 6 bytes and the text "a/,b/". On
    // failure the old path and length remain usable.
    size_t add = (*len ? 1 : 0) + strlen(a) + strlen(b);
    auto *grown = static_cast<char *>(realloc(*path, *len + add + 1));
    if (!grown)
        return false;
    *path = grown;
    snprintf(grown + *len, add + 1, "%s%s%s", *len ? "," : "", a, b);
    *len += add;
    return true;
}

// Without a [FONTPATH] section the built-in path stays. With one, the path is rebuilt from the
// elements that prove usable, and if none is left it becomes fonts/misc/ below home().
void readFontPath(XcfgFile *file, XcfgIniRec *c)
{
    XcfgFile *s = XcfgSection(file, nullptr, "[FONTPATH]");
    if (!s)
        return;
    char **elements;
    int32_t n = XcfgGetStringArray(s, &elements);
    XcfgDestroy(s);
    char *path = nullptr;
    size_t len = 0;
    for (int32_t i = 0; i < n; i++) {
        char *e = elements[i];
        const char *suffix = "";
        char suffixCopy[kXcfgTokenSize];
        // The part from the first ';' on is not part of the directory name. It is copied before
        // the cut, since writing the terminator over ';' changes the element, and is put back
        // behind the resolved directory.
        if (char *semi = strchr(e, ';')) {
            snprintf(suffixCopy, sizeof suffixCopy, "%s", semi);
            suffix = suffixCopy;
            *semi = '\0';
        }
        // These elements name font servers, not directories, so there is no path to resolve or
        // fonts.dir to look for.
        if (strncmp(e, "tcp/", 4) == 0 || strncmp(e, "unix/", 5) == 0) {
            appendText(&path, &len, e, "");
        } else if (const char *dir = XcfgResolvePathname(nullptr, e, nullptr, "%N:%H/fonts/%N:%L/fonts/%N")) {
            char resolved[4096 + 16];
            size_t dl = strlen(dir);
            // Ends the directory in exactly one added slash if it has none, so that fonts.dir can
            // be joined on directly.
            snprintf(resolved, sizeof resolved, "%s%s", dir, dl && dir[dl - 1] == '/' ? "" : "/");
            char fontsDir[sizeof resolved + 16];
            snprintf(fontsDir, sizeof fontsDir, "%sfonts.dir", resolved);
            // A directory without a readable fonts.dir index is left out of the path.
            if (access(fontsDir, R_OK) == 0)
                appendText(&path, &len, resolved, suffix);
        }
        free(e);
    }
    if (n >= 0)
        free(elements);
    if (!path)
        path = format("%s/fonts/misc/", home());
    if (path)
        replace(&c->fontPath, path);
}

void readRgbPath(XcfgFile *file, XcfgIniRec *c)
{
    char *text = XcfgGetText(file, "[RGBPATH]");
    if (!text)
        return;
    const char *p = XcfgResolvePathname(nullptr, text, nullptr, "%N:%H/%N:%L/%N");
    // The built-in path is replaced only after both the lookup and the copy succeeded.
    if (p)
        if (char *copy = strdup(p))
            replace(&c->rgbPath, copy);
    free(text);
}

// ---- [SETTINGS] ----

int32_t kilobytes(XcfgFile *s, const char *key)
{
    // Values below 1 pass through unscaled, so the default -1 stays -1. The product is formed in
    // 64 bits and capped: 2097151 gives 2147482624, while 2097152 would give 2147483648 and
    // becomes INT32_MAX.
    int32_t v = XcfgGetInt(s, key, "-1");
    if (v < 1)
        return v;
    int64_t bytes = static_cast<int64_t>(v) * 1024;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

uint32_t flag(XcfgFile *s, const char *key, const char *def)
{
    return static_cast<uint32_t>(XcfgGetBool(s, key, def));
}

void readSettings(XcfgFile *file, XcfgIniRec *c)
{
    XcfgFile *s = XcfgSection(file, nullptr, "[SETTINGS]");
    if (!s)
        return;
    c->fileLimit = XcfgGetInt(s, "FILELIMIT", "-1");
    c->dataLimit = kilobytes(s, "DATALIMIT");
    c->stackLimit = kilobytes(s, "STACKLIMIT");
    c->terminateAtReset = flag(s, "TERMINATEATRESET", "FALSE");
    c->sharedMemory = flag(s, "SHAREDMEMORY", "TRUE");
    c->testExtensions = flag(s, "TESTEXTENSIONS", "TRUE");
    c->backingStore = flag(s, "BACKINGSTORE", "FALSE");
    c->saveUnders = flag(s, "SAVEUNDERS", "FALSE");
    c->hotKeyExit = flag(s, "HOTKEYEXIT", "YES");
    c->hotKeyVT = flag(s, "HOTKEYVT", "YES");
    c->hotKeyZoom = flag(s, "HOTKEYZOOM", "YES");
    c->hotKeyAPM = flag(s, "HOTKEYAPM", "YES");
    c->xkbHotKeyDisable = flag(s, "XKBHOTKEYDISABLE", "YES");
    c->lockMouse = flag(s, "LOCKMOUSE", "FALSE");
    c->deadKeys = flag(s, "DEADKEYS", "TRUE");
    if (const char *grid = XcfgGetString(s, "SCREENGRID", "8X1"))
        XcfgScanSize(grid, &c->screenGridColumns, &c->screenGridRows);
    // The names and numbers form a list of varying length that kEnd closes. Every call of this
    // kind needs it as the last argument.
    c->screenWrap = static_cast<uint32_t>(XcfgGetEnum(s, "SCREENWRAP", "NONE", "NONE", 0, "HORIZONTAL", 1,
                                                      "VERTICAL", 2, "UNRESTRICTED", 3, kEnd));
    XcfgDestroy(s);
}

// ---- [INPUT] and its overrides ----

// The integer value of a key that is written, or false.
bool presentInt(XcfgFile *s, const char *key, int32_t *value)
{
    // A null default tells a missing key from a written one. *value is left alone on false, so an
    // override changes only what the file states.
    const char *t = XcfgGetString(s, key, nullptr);
    if (!t)
        return false;
    uint32_t u;
    if (!XcfgParseInt(t, &u)) {
        XcfgError(s, "integer number expected (%s %s)\n", key, t);
        return false;
    }
    *value = static_cast<int32_t>(u);
    return true;
}

// The ID of an override subsection when it selects one of count entries.
bool selectedId(XcfgFile *s, int32_t count, int32_t *id)
{
    // The order of the tests matters: *id is set only when presentInt succeeds. The range check is
    // what allows applyOverride to index buttons and scales directly.
    return presentInt(s, "ID", id) && *id >= 0 && *id < count;
}

void coefficients(XcfgFile *s, const char *name, int32_t out[4])
{
    XcfgFile *c = XcfgSection(s, nullptr, name);
    if (!c)
        return;
    int32_t *values;
    int32_t n = XcfgGetIntArray(c, &values);
    XcfgDestroy(c);
    if (n < 0)
        return;
    // Fewer than four numbers leave the remaining coefficients as the device description set them;
    // extra ones are ignored.
    for (int32_t i = 0; i < n && i < 4; i++)
        out[i] = values[i];
    free(values);
}

// One override subsection; false ends the visit.
bool applyOverride(XcfgFile *s, XcfgXICRec *x)
{
    // An unknown subsection, or a [BUTTON] or [SCALE] without a valid ID, returns false, and
    // readInput then ignores all overrides that follow it. Within a valid subsection, keys that
    // are not written keep the values from the device description.
    const char *name = XcfgSectionName(s);
    int32_t v;
    if (strcmp(name, "[CHANNEL]") == 0) {
        if (XcfgHasKey(s, "DEVICE"))
            if (char *dev = XcfgGetStringCopy(s, "DEVICE", nullptr))
                replace(&x->channelDevice, dev);
        if (XcfgHasKey(s, "ASYNC"))
            x->async = flag(s, "ASYNC", nullptr);
        return true;
    }
    if (strcmp(name, "[BUTTON]") == 0) {
        int32_t id;
        if (!selectedId(s, x->numButtons, &id))
            return false;
        if (presentInt(s, "MAP", &v))
            x->buttons[id].map = static_cast<uint8_t>(v);
        if (presentInt(s, "PRESSURETHRESHOLD", &v))
            x->buttons[id].pressureThreshold = v;
        return true;
    }
    if (strcmp(name, "[SCALE]") == 0) {
        int32_t id;
        if (!selectedId(s, x->numScales, &id))
            return false;
        XcfgXICScaleRec &c = x->scales[id];
        if (XcfgHasKey(s, "XSHEAR"))
            c.xShear = XcfgGetSignedInt(s, "XSHEAR", nullptr);
        if (XcfgHasKey(s, "YSHEAR"))
            c.yShear = XcfgGetSignedInt(s, "YSHEAR", nullptr);
        if (presentInt(s, "SCREEN", &v))
            c.screen = v;
        // The bit is cleared before it is set again, so a written NO turns it off and the other
        // flags survive.
        if (XcfgHasKey(s, "SWAPAXES"))
            c.flags = static_cast<uint8_t>((c.flags & ~XCFG_SCALE_SWAP_AXES) |
                                           (flag(s, "SWAPAXES", nullptr) ? XCFG_SCALE_SWAP_AXES : 0));
        if (XcfgHasKey(s, "SCALEEXTENDED"))
            c.flags = static_cast<uint8_t>((c.flags & ~XCFG_SCALE_EXTENDED) |
                                           (flag(s, "SCALEEXTENDED", nullptr) ? XCFG_SCALE_EXTENDED : 0));
        coefficients(s, "[XCOEFFS]", c.xCoeffs);
        coefficients(s, "[YCOEFFS]", c.yCoeffs);
        return true;
    }
    return false;
}

// The caller must make sure that a slot is free in c->inputs, since the entry is stored without a
// check. If the device description cannot be read, the section adds no entry. DEVICE and MODE are
// read before the loop below moves the handle's position.
void readInput(XcfgFile *in, XcfgIniRec *c)
{
    char *name = XcfgGetStringCopy(in, "DEVICE", "null.xic");
    bool hasMode = XcfgHasKey(in, "MODE");
    int32_t mode = hasMode ? XcfgGetEnum(in, "MODE", nullptr, "KEYBOARD", 0, "POINTER", 1, "EXTENDED", 2, kEnd) : 0;
    XcfgXICRec *xic = name ? XcfgReadXIC(name) : nullptr;
    auto *entry = static_cast<XcfgInputRec *>(malloc(sizeof(XcfgInputRec)));
    if (!xic || !entry) {
        free(name);
        XcfgFreeXIC(xic);
        free(entry);
        return;
    }
    // The mode from the device description holds unless MODE is written.
    if (hasMode)
        xic->mode = mode;
    // Each subsection is found from the entry's handle, moved behind the
    // previous one, so the section path stays two names deep however many
    // overrides follow.
    XcfgFile *s = XcfgNextSection(in);
    while (s) {
        if (!applyOverride(s, xic)) {
            XcfgDestroy(s);
            break;
        }
        // Position and line have to be taken over before s is destroyed; without the step the same
        // subsection would be found again.
        in->pos = s->pos;
        in->line = s->line;
        XcfgDestroy(s);
        s = XcfgNextSection(in);
    }
    // From here on the entry owns name and xic, and freeConfigContents releases them.
    entry->name = name;
    entry->xic = xic;
    c->inputs[c->numInputs++] = entry;
}

// ---- [SCREEN] ----

void readResolutions(XcfgFile *screen, XcfgScreenRec *s)
{
    if (XcfgFile *r = XcfgSection(screen, nullptr, "[RESOLUTIONS]")) {
        char **words;
        int32_t n = XcfgGetStringArray(r, &words);
        XcfgDestroy(r);
        for (int32_t i = 0; i < n; i++) {
            XcfgResolutionRec res{};
            int got = XcfgScanMode(words[i], "@", &res.width, &res.height, &res.refresh);
            // Two numbers mean a size without a rate, as in "1024X768", and the rate is set to 0.
            // Words that yield fewer than two are skipped.
            if (got == 2)
                res.refresh = 0;
            if (got >= 2)
                XcfgAppend(&s->resolutions, &s->numResolutions, res);
            free(words[i]);
        }
        if (n >= 0)
            free(words);
    }
    // Also reached when the section exists but none of its words could be used, so the resolver
    // gets a mode to work with.
    if (s->numResolutions == 0) {
        XcfgResolutionRec vga{640, 480, 0};
        setResolution(s, &vga, 1);
    }
}

// Reads the keys first, then the resolutions, then the two descriptions, because XcfgResolveScreen
// works on the finished record. When a description cannot be read, the whole section is discarded,
// including its valid keys, and a default screen takes its place.
XcfgScreenRec *readScreen(XcfgFile *h, XcfgIniRec *c)
{
    XcfgScreenRec *s = newScreen();
    if (!s)
        return nullptr;
    s->boardName = XcfgGetStringCopy(h, "BOARD", kDefaultBoard);
    s->monitorName = XcfgGetStringCopy(h, "MONITOR", kDefaultMonitor);
    s->visualClass = XcfgGetEnum(h, "VISUAL", "DEFAULT", "DEFAULT", -1, "STATICGRAY", 0, "GRAYSCALE", 1,
                                 "STATICCOLOR", 2, "PSEUDOCOLOR", 3, "TRUECOLOR", 4, "DIRECTCOLOR", 5, kEnd);
    s->depth = XcfgGetInt(h, "DEPTH", "-1");
    s->layer = XcfgGetInt(h, "LAYER", "-1");
    s->gammaCorrection = XcfgGetEnum(h, "GAMMACORRECTION", "DEFAULT", "DEFAULT", -1, "NO", 0, "YES", 1, "FALSE", 0,
                                     "TRUE", 1, kEnd);
    s->overlays = flag(h, "OVERLAYS", "NO");
    s->packed24 = flag(h, "PACKED24", "NO");
    s->secCRTC = static_cast<uint32_t>(XcfgGetEnum(h, "SECCRTC", "OFF", "OFF", 0, "ZOOM", 1, "DUALVIEW", 2, kEnd));
    if (const char *size = XcfgGetString(h, "SCREENSIZE", "0X0"))
        XcfgScanSize(size, &s->screenWidth, &s->screenHeight);
    s->physBase = static_cast<uint32_t>(XcfgGetInt(h, "PHYSBASE", "0"));
    s->displayGamma = XcfgGetScaled(h, "DISPLAYGAMMA", "1.0");
    s->colorTemperature = XcfgGetInt(h, "COLORTEMPERATURE", "0");
    s->energyStar = flag(h, "ENERGYSTAR", "NO");
    s->standbyTime = XcfgGetInt(h, "STANDBYTIME", "300");
    s->suspendTime = XcfgGetInt(h, "SUSPENDTIME", "600");
    s->offTime = XcfgGetInt(h, "OFFTIME", "1800");
    s->softwareCursor = flag(h, "SOFTWARECURSOR", "NO");
    s->fbOnly = flag(h, "FBONLY", "NO");
    s->fontCache = flag(h, "FONTCACHE", "YES");
    s->stippleCache = flag(h, "STIPPLECACHE", "YES");
    s->tileCache = flag(h, "TILECACHE", "YES");
    s->patternCache = flag(h, "PATTERNCACHE", "YES");
    s->pixmapCache = flag(h, "PIXMAPCACHE", "YES");
    s->countTransparency = flag(h, "COUNTTRANSPARENCY", "YES");
    s->secondaryRefresh = XcfgGetInt(h, "SECONDARYREFRESH", "0");
    if (const char *desk = XcfgGetString(h, "DESKTOP", "0X0"))
        XcfgScanSize(desk, &s->desktopWidth, &s->desktopHeight);
    if (s->depth != -1) {
        // With overlays on, DEPTH describes the overlay unless LAYER is 0. An omitted LAYER is -1
        // and so counts as overlay: OVERLAYS YES with DEPTH 8 gives overlayDepth 8 and leaves
        // baseDepth at -1.
        if (s->overlays && s->layer != 0)
            s->overlayDepth = s->depth;
        else
            s->baseDepth = s->depth;
    }
    readResolutions(h, s);

    s->board = s->boardName ? XcfgReadXQA(s->boardName) : nullptr;
    s->monitor = s->monitorName ? XcfgReadVDIF(s->monitorName) : nullptr;
    if (s->board && s->monitor) {
        XcfgResolveScreen(c, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return s;
    }
    XcfgFreeScreen(s);
    return XcfgCreateScreen(c, nullptr, nullptr);
}

// Candidates of the default-screen rule, tried in order.
struct Candidate {
    int32_t width, height, depth;
    bool packed;
};
// The order is the preference: the first entry that the board and monitor can satisfy wins, so
// 1024x768 at depth 16 is preferred to 1280x1024 at depth 8.
constexpr Candidate kCandidates[] = {
    {1280, 1024, 24, true}, {1280, 1024, 16, false}, {1024, 768, 16, false},
    {1280, 1024, 8, false}, {1024, 768, 8, false},
};

// Resets the mode, depth and overlay fields before each attempt, because resolving the previous
// candidate may have changed them.
void prepareCandidate(XcfgScreenRec *s, int32_t w, int32_t h, int32_t refresh, int32_t depth, bool packed)
{
    XcfgResolutionRec r{w, h, refresh};
    setResolution(s, &r, 1);
    s->visualClass = -1;
    s->depth = s->baseDepth = depth;
    s->layer = s->gammaCorrection = s->overlayDepth = -1;
    s->overlays = 0;
    s->secCRTC = 0;
    s->packed24 = packed;
}

// The board and monitor are read again from their files by name, not copied from memory. A failed
// read leaves a null pointer without failing the copy; only the names and the resolution list
// decide success.
XcfgScreenRec *copyScreen(const XcfgScreenRec *from)
{
    auto *s = static_cast<XcfgScreenRec *>(malloc(sizeof(XcfgScreenRec)));
    if (!s)
        return nullptr;
    *s = *from;
    // The plain assignment above shares all pointers with from. Each one that freeScreenContents
    // releases is replaced before the first failure exit, otherwise XcfgFreeScreen would free
    // memory of the source.
    s->boardName = from->boardName ? strdup(from->boardName) : nullptr;
    s->monitorName = from->monitorName ? strdup(from->monitorName) : nullptr;
    s->resolutions = nullptr;
    s->numResolutions = 0;
    s->board = s->boardName ? XcfgReadXQA(s->boardName) : nullptr;
    s->monitor = s->monitorName ? XcfgReadVDIF(s->monitorName) : nullptr;
    if ((from->boardName && !s->boardName) || (from->monitorName && !s->monitorName) ||
        !setResolution(s, from->resolutions, from->numResolutions)) {
        XcfgFreeScreen(s);
        return nullptr;
    }
    return s;
}

// Frees what the record owns but not the record, so that XcfgAssignConfig can refill it in place.
// The loops stop at the array sizes as well as at the counts.
void freeConfigContents(XcfgIniRec *c)
{
    free(c->fontPath);
    free(c->rgbPath);
    for (int32_t i = 0; i < c->numInputs && i < XCFG_MAX_INPUTS; i++) {
        if (c->inputs[i]) {
            free(c->inputs[i]->name);
            XcfgFreeXIC(c->inputs[i]->xic);
            free(c->inputs[i]);
        }
    }
    for (int32_t i = 0; i < c->numScreens && i < XCFG_MAX_SCREENS; i++)
        XcfgFreeScreen(c->screens[i]);
    XcfgFreeValues(c->numValues, c->values);
}

} // namespace

// Null names select the defaults. Null is returned only when the record cannot be allocated, so
// callers must expect a screen without a board or monitor.
XcfgScreenRec *XcfgCreateScreen(XcfgIniRec *config, const char *boardName, const char *monitorName)
{
    XcfgScreenRec *s = newScreen();
    if (!s)
        return nullptr;
    s->boardName = strdup(boardName ? boardName : kDefaultBoard);
    s->monitorName = strdup(monitorName ? monitorName : kDefaultMonitor);
    // A named description that cannot be read is replaced by the default one, and boardName
    // changes with it so that name and contents still match. The monitor is treated the same way.
    if (s->boardName && !(s->board = XcfgReadXQA(s->boardName))) {
        replace(&s->boardName, strdup(kDefaultBoard));
        s->board = s->boardName ? XcfgReadXQA(s->boardName) : nullptr;
    }
    if (s->monitorName && !(s->monitor = XcfgReadVDIF(s->monitorName))) {
        replace(&s->monitorName, strdup(kDefaultMonitor));
        s->monitor = s->monitorName ? XcfgReadVDIF(s->monitorName) : nullptr;
    }
    // Without both descriptions there is nothing to resolve, and the screen goes back with its
    // initial values and no resolutions.
    if (!s->board || !s->monitor)
        return s;

    // When the first limit has this video type, the candidate rule with its 75 Hz demand is
    // skipped. Three sizes are offered without a rate and the depth is left at -1.
    if (s->monitor->numLimits > 0 && s->monitor->limits[0].videoType == XCFG_VIDEO_OTHER) {
        static constexpr XcfgResolutionRec kPanel[] = {{1024, 768, 0}, {800, 600, 0}, {640, 480, 0}};
        setResolution(s, kPanel, 3);
        XcfgResolveScreen(config, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return s;
    }
    for (const Candidate &c : kCandidates) {
        prepareCandidate(s, c.width, c.height, 75, c.depth, c.packed);
        XcfgResolveScreen(config, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The resolver may alter the request, so the candidate counts only if depth and size came
        // back unchanged with a rate of at least 75. If 1280x1024 at depth 24 returns with 60, the
        // loop goes on to depth 16.
        if (s->depth == c.depth && s->numResolutions > 0 && s->resolutions[0].width == c.width &&
            s->resolutions[0].height == c.height && s->resolutions[0].refresh >= 75) {
            // The 75 was needed only for the test; 0 is the value a mode without a written rate
            // has.
            s->resolutions[0].refresh = 0;
            return s;
        }
    }
    // Last resort: the smallest candidate again, now without a rate, and the outcome is accepted
    // unchecked.
    prepareCandidate(s, 1024, 768, 0, 8, false);
    XcfgResolveScreen(config, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return s;
}

void XcfgFreeScreen(XcfgScreenRec *s)
{
    if (!s)
        return;
    freeScreenContents(s);
    free(s);
}

XcfgIniRec *XcfgCreateDefaultConfig(void)
{
    XcfgIniRec *c = newConfig();
    if (!c)
        return nullptr;
    // If no screen could be allocated, the configuration is still returned, with numScreens at 0.
    if (XcfgScreenRec *s = XcfgCreateScreen(c, nullptr, nullptr))
        c->screens[c->numScreens++] = s;
    return c;
}

// Returns null only when the file cannot be opened or the record cannot be allocated. Missing
// sections leave the built-in values, but no screen is added for a file without [SCREEN]. The
// caller releases the result with XcfgFreeConfig.
XcfgIniRec *XcfgReadConfig(const char *path)
{
    XcfgFile *file = XcfgOpen(path);
    if (!file)
        return nullptr;
    XcfgIniRec *c = newConfig();
    if (!c) {
        XcfgDestroy(file);
        return nullptr;
    }
    readFontPath(file, c);
    readRgbPath(file, c);
    readSettings(file, c);

    XcfgFile *s = XcfgSection(file, nullptr, "[INPUT]");
    while (s) {
        // Guards the store in readInput. Sections that produced no entry do not count towards the
        // limit.
        if (c->numInputs >= XCFG_MAX_INPUTS) {
            XcfgError(s, "more than %d [INPUT] sections; the rest are ignored\n", XCFG_MAX_INPUTS);
            XcfgDestroy(s);
            break;
        }
        readInput(s, c);
        // Moves s on to the next section, and a null ends the loop. The body does not destroy s
        // itself; only the early exit above does, because it skips this call.
        XcfgSection(s, &s, nullptr);
    }

    s = XcfgSection(file, nullptr, "[SCREEN]");
    while (s) {
        // The count must be below the limit before readScreen runs, since its result goes straight
        // into the next slot.
        if (c->numScreens >= XCFG_MAX_SCREENS) {
            XcfgError(s, "more than %d [SCREEN] sections; the rest are ignored\n", XCFG_MAX_SCREENS);
            XcfgDestroy(s);
            break;
        }
        if (XcfgScreenRec *screen = readScreen(s, c))
            c->screens[c->numScreens++] = screen;
        XcfgSection(s, &s, nullptr);
    }

    s = XcfgSection(file, nullptr, "[HASH]");
    while (s) {
        // An entry that cannot be read is skipped, and one that cannot be appended is freed here
        // because the list did not take it.
        if (XcfgValue *v = XcfgReadValue(s))
            if (!XcfgAppend(&c->values, &c->numValues, v))
                XcfgFreeValue(v);
        XcfgSection(s, &s, nullptr);
    }
    XcfgDestroy(file);
    return c;
}

void XcfgFreeConfig(XcfgIniRec *c)
{
    if (!c)
        return;
    freeConfigContents(c);
    free(c);
}

XcfgScreenRec *XcfgDupScreen(const XcfgScreenRec *s)
{
    return s ? copyScreen(s) : nullptr;
}

void XcfgAssignScreen(XcfgScreenRec *to, const XcfgScreenRec *from)
{
    if (!to || !from)
        return;
    // Copying before freeing keeps the destination intact on failure and also makes it possible to
    // assign a screen to itself.
    XcfgScreenRec *copy = copyScreen(from);
    if (!copy)
        return; // the destination stays as it was
    freeScreenContents(to);
    *to = *copy;
    // Only the outer record is freed; its pointers now belong to the destination.
    free(copy);
}

XcfgIniRec *XcfgDupConfig(const XcfgIniRec *from)
{
    if (!from)
        return nullptr;
    auto *c = static_cast<XcfgIniRec *>(malloc(sizeof(XcfgIniRec)));
    if (!c)
        return nullptr;
    *c = *from;
    c->fontPath = from->fontPath ? strdup(from->fontPath) : nullptr;
    c->rgbPath = from->rgbPath ? strdup(from->rgbPath) : nullptr;
    // Counts and slots are cleared before anything can fail, so XcfgFreeConfig on the half-built
    // copy cannot reach the inputs, screens or values of the source.
    c->numInputs = c->numScreens = c->numValues = 0;
    c->values = nullptr;
    for (auto &p : c->inputs)
        p = nullptr;
    for (auto &p : c->screens)
        p = nullptr;
    bool ok = (!from->fontPath || c->fontPath) && (!from->rgbPath || c->rgbPath);
    for (int32_t i = 0; ok && i < from->numInputs && i < XCFG_MAX_INPUTS; i++) {
        const XcfgInputRec *in = from->inputs[i];
        auto *copy = static_cast<XcfgInputRec *>(calloc(1, sizeof(XcfgInputRec)));
        ok = copy != nullptr;
        if (ok) {
            // The entry is stored before its members are filled, so a failed name or device copy
            // is still released with the configuration.
            c->inputs[c->numInputs++] = copy;
            copy->name = in->name ? strdup(in->name) : nullptr;
            copy->xic = XcfgDupXIC(in->xic);
            ok = (!in->name || copy->name) && (!in->xic || copy->xic);
        }
    }
    for (int32_t i = 0; ok && i < from->numScreens && i < XCFG_MAX_SCREENS; i++) {
        XcfgScreenRec *copy = copyScreen(from->screens[i]);
        ok = copy != nullptr;
        if (ok)
            c->screens[c->numScreens++] = copy;
    }
    // Runs only if everything before it succeeded; a single failure discards the whole copy.
    ok = ok && XcfgCopyValues(from->numValues, from->values, &c->numValues, &c->values);
    if (!ok) {
        XcfgFreeConfig(c);
        return nullptr;
    }
    return c;
}

void XcfgAssignConfig(XcfgIniRec *to, const XcfgIniRec *from)
{
    if (!to || !from)
        return;
    // Works like XcfgAssignScreen: the full copy comes first, then the old contents go, so a
    // failure changes nothing. Pointers the caller took from the old contents are invalid
    // afterwards.
    XcfgIniRec *copy = XcfgDupConfig(from);
    if (!copy)
        return; // the destination stays as it was
    freeConfigContents(to);
    *to = *copy;
    free(copy);
}
