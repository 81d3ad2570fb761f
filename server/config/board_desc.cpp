// Board descriptions (.xqa): driver module, memory, clocks and visuals.
#include <stdio.h>
#include <string.h>

#include "config/xcfg_desc.h"

namespace {

constexpr const char *kBoardTemplate = "%H/boards/%N";

// Gives 1 or 0 for a capability word. The null that ends the list is cast because a bare 0 passed
// through variable arguments need not be as wide as a pointer.
int32_t supported(XcfgFile *h, const char *key, const char *def)
{
    return XcfgGetEnum(h, key, def, "SUPPORTED", 1, "UNSUPPORTED", 0, static_cast<const char *>(nullptr));
}

// A nested size list; a word that does not give two numbers is 0 by 0.
void readSizes(XcfgFile *visual, const char *name, int32_t *count, XcfgSizeRec **sizes)
{
    *count = 0;
    *sizes = nullptr;
    XcfgFile *s = XcfgSection(visual, nullptr, name);
    if (!s)
        return;
    char **words;
    int32_t n = XcfgGetStringArray(s, &words);
    XcfgDestroy(s);
    if (n <= 0) {
        // A count of 0 still leaves an array to free; with a negative count words is not touched.
        if (n == 0)
            free(words);
        return;
    }
    *sizes = static_cast<XcfgSizeRec *>(calloc(static_cast<size_t>(n), sizeof(XcfgSizeRec)));
    // The count is set only once the array exists. When allocation fails the loop below still
    // runs, because each word has to be freed.
    if (*sizes)
        *count = n;
    for (int32_t i = 0; i < n; i++) {
        int32_t w = 0, h = 0;
        if (*sizes && XcfgScanSize(words[i], &w, &h) == 2) {
            (*sizes)[i].width = static_cast<int16_t>(w);
            (*sizes)[i].height = static_cast<int16_t>(h);
        }
        free(words[i]);
    }
    free(words);
}

void readVisual(XcfgFile *s, XcfgXQAVisualRec *v)
{
    // Values are cut to 8 bits, so 256 would be stored as 0.
    auto byte = [&](const char *key, const char *def) {
        return static_cast<uint8_t>(XcfgGetInt(s, key, def));
    };
    v->bitsPerPixel = byte("BITSPERPIXEL", "0");
    v->colorModel = static_cast<uint8_t>(XcfgGetEnum(s, "COLORMODEL", "INDEXED", "GRAY", XCFG_GRAY, "INDEXED",
                                                     XCFG_INDEXED, "DIRECT", XCFG_DIRECT,
                                                     static_cast<const char *>(nullptr)));
    v->bitsRGB = byte("BITSRGB", "0");
    v->redSize = byte("REDSIZE", "0");
    v->redPosition = byte("REDPOSITION", "0");
    v->greenSize = byte("GREENSIZE", "0");
    v->greenPosition = byte("GREENPOSITION", "0");
    v->blueSize = byte("BLUESIZE", "0");
    v->bluePosition = byte("BLUEPOSITION", "0");
    v->alphaSize = byte("ALPHASIZE", "0");
    v->alphaPosition = byte("ALPHAPOSITION", "0");
    v->blackPixel = XcfgGetInt(s, "BLACKPIXEL", "0");
    v->whitePixel = XcfgGetInt(s, "WHITEPIXEL", "1");
    v->numberOfColors = XcfgGetInt(s, "NUMBEROFCOLORS", "0");
    v->overlayColorModel = static_cast<uint8_t>(XcfgGetEnum(s, "OVERLAYCOLORMODEL", "INDEXED", "GRAY", XCFG_GRAY,
                                                            "INDEXED", XCFG_INDEXED,
                                                            static_cast<const char *>(nullptr)));
    v->overlayBitsRGB = byte("OVERLAYBITSRGB", "0");
    v->overlaySize = byte("OVERLAYSIZE", "0");
    v->overlayPosition = byte("OVERLAYPOSITION", "0");
    v->transparentPixel = XcfgGetInt(s, "TRANSPARENTPIXEL", "255");
    v->secCRTC = XcfgGetEnum(s, "SECCRTC", "OFF", "OFF", 0, "ZOOM", 1, "DUALVIEW", 2,
                             static_cast<const char *>(nullptr));
    v->maxPixelClock = XcfgGetScaled(s, "MAXPIXELCLOCK", "0.0");
    // The three lists are heap arrays owned by the visual and released by freeVisual.
    readSizes(s, "[LCD_RESOLUTIONS]", &v->numLcdResolutions, &v->lcdResolutions);
    readSizes(s, "[RESOLUTIONS]", &v->numResolutions, &v->resolutions);
    readSizes(s, "[DESKTOPS]", &v->numDesktops, &v->desktops);
}

// Frees the lists but not the record itself, which is a local of XcfgReadXQA or an element of the
// visuals array.
void freeVisual(XcfgXQAVisualRec *v)
{
    free(v->lcdResolutions);
    free(v->resolutions);
    free(v->desktops);
}

} // namespace

// Reads the adapter section, then the visuals, then the private values. The caller owns the record
// and releases it with XcfgFreeXQA; null means the file did not open, had no adapter section or
// memory ran out.
XcfgXQARec *XcfgReadXQA(const char *name)
{
    XcfgFile *file = XcfgOpenDescription(name, kBoardTemplate);
    if (!file)
        return nullptr;
    XcfgFile *a = XcfgSection(file, nullptr, "[ADAPTER_INFO]");
    if (!a) {
        XcfgError(file, "missing/invalid %s section\n", "[ADAPTER_INFO]");
        XcfgDestroy(file);
        return nullptr;
    }
    auto *b = static_cast<XcfgXQARec *>(calloc(1, sizeof(XcfgXQARec)));
    if (!b) {
        XcfgDestroy(a);
        XcfgDestroy(file);
        return nullptr;
    }
    b->module = XcfgGetStringCopy(a, "MODULE", "vga.ddx");
    b->vendor = XcfgGetStringCopy(a, "VENDOR", "");
    b->board = XcfgGetStringCopy(a, "BOARD", "");
    b->graphicsChip = XcfgGetStringCopy(a, "GRAPHICSCHIP", "");
    b->ramdac = XcfgGetStringCopy(a, "RAMDAC", "");
    b->clock = XcfgGetStringCopy(a, "CLOCK", "");
    b->physBase = static_cast<uint32_t>(XcfgGetInt(a, "PHYSBASE", "0"));
    b->videoMemory = XcfgGetInt(a, "VIDEOMEMORY", "0");
    b->memoryClock = XcfgGetScaled(a, "MEMORYCLOCK", "0");
    b->engineClock = XcfgGetScaled(a, "ENGINECLOCK", "0");
    b->referenceClock = XcfgGetScaled(a, "REFERENCECLOCK", "0");
    b->maxHorTotal = XcfgGetInt(a, "MAXHORTOTAL", "65535");
    b->maxVerTotal = XcfgGetInt(a, "MAXVERTOTAL", "65535");
    // Interlace counts as supported unless the file says otherwise; the other two must be claimed.
    uint8_t caps = 0;
    if (supported(a, "INTERLACED", "SUPPORTED"))
        caps |= XCFG_CAP_INTERLACE;
    if (supported(a, "SYNCONGREEN", "UNSUPPORTED"))
        caps |= XCFG_CAP_SYNC_ON_GREEN;
    if (supported(a, "COMPOSITESYNC", "UNSUPPORTED"))
        caps |= XCFG_CAP_COMPOSITE_SYNC;
    b->capabilities = caps;

    // With a [PCLK_TABLE] section the count comes from the table; -1 stays when there is none.
    b->numPixelClocks = -1;
    if (XcfgFile *p = XcfgSection(a, nullptr, "[PCLK_TABLE]")) {
        b->numPixelClocks = XcfgGetScaledArray(p, &b->pixelClocks);
        XcfgDestroy(p);
    }
    XcfgDestroy(a);

    XcfgFile *v = XcfgSection(file, nullptr, "[VISUAL]");
    while (v) {
        XcfgXQAVisualRec visual{};
        readVisual(v, &visual);
        // On success the copy in b->visuals takes over the three lists. On failure nothing else
        // holds them, so they are freed here and the visual is left out.
        if (!XcfgAppend(&b->visuals, &b->numVisuals, visual))
            freeVisual(&visual);
        // Replaces v with the next visual; the loop ends when none is left.
        XcfgSection(v, &v, nullptr);
    }
    // Reads from the file itself, so it has to come before file is destroyed.
    XcfgReadPrivates(file, &b->numPrivates, &b->privates);
    XcfgDestroy(file);
    return b;
}

void XcfgFreeXQA(XcfgXQARec *b)
{
    if (!b)
        return;
    free(b->module);
    free(b->vendor);
    free(b->board);
    free(b->graphicsChip);
    free(b->ramdac);
    free(b->clock);
    free(b->pixelClocks);
    // The lists inside each visual go first, while the array that points to them still exists.
    for (int32_t i = 0; i < b->numVisuals; i++)
        freeVisual(&b->visuals[i]);
    free(b->visuals);
    XcfgFreeValues(b->numPrivates, b->privates);
    free(b);
}

// Builds a line such as "Vendor Board, 4MB". The result is heap memory for the caller to free,
// also for a null record, and null when memory runs out.
char *XcfgCvtXQAToString(const XcfgXQARec *b)
{
    if (!b)
        return strdup("");
    char memory[48];
    int32_t m = b->videoMemory;
    // The size is in kB. 512 gives 512kB; 1280 has bit 0x100 set and gives 1.25MB, from 256 * 100
    // / 1024 = 25; 2560 has bit 0x200 set and gives 2.5MB; 4096 gives 4MB.
    if (m <= 1023)
        snprintf(memory, sizeof memory, "%dkB", m);
    else if (m & 0x100)
        snprintf(memory, sizeof memory, "%d.%2dMB", m / 1024, (m % 1024) * 100 / 1024);
    else if (m & 0x200)
        snprintf(memory, sizeof memory, "%d.%1dMB", m / 1024, (m % 1024) * 10 / 1024);
    else
        snprintf(memory, sizeof memory, "%dMB", m / 1024);
    const char *vendor = b->vendor ? b->vendor : "";
    const char *board = b->board ? b->board : "";
    // The 4 covers two spaces, the comma and the terminating zero.
    size_t n = strlen(vendor) + strlen(board) + strlen(memory) + 4;
    auto *text = static_cast<char *>(malloc(n));
    if (text)
        snprintf(text, n, "%s %s, %s", vendor, board, memory);
    return text;
}
