// Monitor descriptions (.vda) and the timing table (Xtimings).
#include <stdio.h>
#include <string.h>

#include "config/xcfg_desc.h"

namespace {

// In a template, %H stands for the configured home directory and %N for the name passed to
// XcfgOpenDescription, so a monitor file is looked up by its own name.
constexpr const char *kMonitorTemplate = "%H/monitors/%N";
constexpr const char *kTimingsTemplate = "%H/etc/Xtimings";

// Typed as const char * because getEnum reads its keywords with va_arg as that type; a plain 0
// would travel through the variable arguments as an int.
constexpr const char *kEnd = nullptr;

// Timing table shared by the whole process. XcfgReadTimings fills it on first use and
// XcfgDiscardTimings empties it, and it owns the name string in each record.
XcfgTimingRec *timingTable = nullptr;
int32_t timingCount = 0;
bool timingsLoaded = false;

uint16_t scaled16(XcfgFile *h, const char *key, const char *def)
{
    // Values arrive in thousandths, so "0.714" becomes 714 and the largest number that fits in 16
    // bits is 65.535. Unreadable text gives -1, which is stored here as 65535.
    return static_cast<uint16_t>(XcfgGetScaled(h, key, def));
}

uint16_t int16(XcfgFile *h, const char *key, const char *def)
{
    return static_cast<uint16_t>(XcfgGetInt(h, key, def));
}

int32_t videoType(XcfgFile *h, const char *key, const char *def)
{
    // Serves both VIDEOTYPE and SYNCTYPE. Text that matches no keyword records an error and takes
    // the value of the last pair, so OTHER has to stay last.
    return XcfgGetEnum(h, key, def, "TTL", 0, "ANALOG", 1, "ECL", 2, "DECL", 3, "OTHER", 4, kEnd);
}

// "%hi/%hi/%hi": fields the text does not give stay 0.
void readDate(XcfgFile *h, const char *key, int16_t out[3])
{
    out[0] = out[1] = out[2] = 0;
    const char *s = XcfgGetString(h, key, "0/0/0");
    if (!s)
        return;
    // A separate cursor walks the text, which lives in the token buffer of h and lasts only until
    // the next read from that handle.
    const char *p = s;
    for (int i = 0; i < 3; i++) {
        int32_t v;
        // Fields after the first need a slash in front. With "7/4" the third round finds the
        // terminating NUL instead, so the result is 7, 4, 0.
        if (i > 0 && *p++ != '/')
            return;
        if (!XcfgScanInteger(&p, &v))
            return;
        out[i] = static_cast<int16_t>(v);
    }
}

bool appendTiming(XcfgLimitsRec *l, const XcfgTimingRec &t)
{
    // The limits record gets its own copy, name included. freeLimits can then release it without
    // touching the shared table, and XcfgDiscardTimings can empty the table without harming
    // monitors already read.
    XcfgTimingRec copy;
    if (!XcfgCopyTiming(&t, &copy))
        return false;
    if (!XcfgAppend(&l->timings, &l->numTimings, copy)) {
        // A failed append has not taken over the copy, so its name must be released here.
        XcfgFreeTiming(&copy);
        return false;
    }
    return true;
}

// Low and high end of a frequency range widened by a twentieth, as the
// unsigned numbers the comparison uses.
uint32_t widenedLow(int32_t v)
{
    // A minimum of 30000 becomes 30000 - 1500 = 28500. A minimum of -1, left by unreadable text,
    // turns into 4294967295 and in practice matches no timing.
    return static_cast<uint32_t>(static_cast<int64_t>(v) - v / 20);
}

uint32_t widenedHigh(int32_t v)
{
    // A maximum of 70000 becomes 73500. Adding in 64 bits avoids signed overflow near the top of
    // the int32_t range, and the widened sum still fits in 32 unsigned bits.
    return static_cast<uint32_t>(static_cast<int64_t>(v) + v / 20);
}

// Fills a zeroed record from one limits section. Timings come from up to two sources, names looked
// up in the shared table and timings spelled out in the monitor file; only when both give nothing
// are they chosen by frequency.
void readLimits(XcfgFile *s, XcfgLimitsRec *l)
{
    l->maxHorPixel = int16(s, "MAXHORPIXEL", "0");
    l->maxVerPixel = int16(s, "MAXVERPIXEL", "0");
    l->maxHorAddrLength = int16(s, "MAXHORADDRLENGTH", "0");
    l->maxVerAddrHeight = int16(s, "MAXVERADDRHEIGHT", "0");
    l->videoType = static_cast<uint8_t>(videoType(s, "VIDEOTYPE", "ANALOG"));
    l->terminationResistance = int16(s, "TERMINATIONRESISTANCE", "75");
    l->whiteLevel = scaled16(s, "WHITELEVEL", "0.714");
    l->blackLevel = scaled16(s, "BLACKLEVEL", "0.054");
    l->blankLevel = scaled16(s, "BLANKLEVEL", "0.000");
    l->syncLevel = scaled16(s, "SYNCLEVEL", "0.000");
    l->syncType = static_cast<uint8_t>(videoType(s, "SYNCTYPE", "TTL"));
    l->syncConfiguration = static_cast<uint8_t>(XcfgGetEnum(s, "SYNCCONFIGURATION", "SEPARATE", "SEPARATE", 0,
                                                            "C", 1, "CP", 2, "G", 3, "GP", 4, "OTHER", 5, kEnd));
    l->maxPixelClock = XcfgGetScaled(s, "MAXPIXELCLOCK", "0.0");
    l->minHorFrequency = XcfgGetScaled(s, "MINHORFREQUENCY", "0.0");
    l->maxHorFrequency = XcfgGetScaled(s, "MAXHORFREQUENCY", "0.0");
    l->minVerFrequency = XcfgGetScaled(s, "MINVERFREQUENCY", "0.0");
    l->maxVerFrequency = XcfgGetScaled(s, "MAXVERFREQUENCY", "0.0");
    l->minHorRetrace = scaled16(s, "MINHORRETRACE", "0.0");
    l->minVerRetrace = scaled16(s, "MINVERRETRACE", "0.0");

    // table is borrowed from the shared cache. Only copies of its records may go into l, and
    // nothing here may discard the cache while the pointer is in use.
    XcfgTimingRec *table;
    int32_t count;
    XcfgReadTimings(&table, &count);

    // Passing no handle to reuse makes XcfgSection return a separate one, so s stays at the start
    // of its own section for later lookups.
    if (XcfgFile *e = XcfgSection(s, nullptr, "[ESTABLISHED_TIMINGS]")) {
        char **names;
        int32_t n = XcfgGetStringArray(e, &names);
        for (int32_t i = 0; i < n; i++) {
            int32_t k = 0;
            // Linear search for an exact, case-sensitive match. strcmp can rely on the names
            // because XcfgReadTimings keeps no record whose name is null.
            while (k < count && strcmp(table[k].name, names[i]) != 0)
                k++;
            if (k < count)
                appendTiming(l, table[k]);
            else
                XcfgError(e, "Unknown established timing\n");
            // The array and its strings are separate allocations owned by this function, so each
            // string goes first and the array after the loop.
            free(names[i]);
        }
        // A negative count means no array was handed over. A count of zero still leaves one to
        // free.
        if (n >= 0)
            free(names);
        XcfgDestroy(e);
    }

    XcfgFile *p = XcfgSection(s, nullptr, "[PREADJUSTED_TIMING]");
    while (p) {
        // Zeroed for each section, then filled. On a successful append the list takes over t.name,
        // so it is freed here only on failure.
        XcfgTimingRec t{};
        XcfgReadTiming(p, &t);
        if (!XcfgAppend(&l->timings, &l->numTimings, t))
            XcfgFreeTiming(&t);
        // Moves p in place to the next section of the same name. When there is none, XcfgSection
        // destroys the handle and sets p to null, which ends the loop without a separate
        // XcfgDestroy.
        XcfgSection(p, &p, nullptr);
    }

    // Runs last because it must see the final count. One explicit timing, whatever its source, is
    // enough to suppress the frequency match.
    if (l->numTimings == 0)
        XcfgMatchTimings(l);
}

void freeLimits(XcfgLimitsRec *l)
{
    // Names are released before the array that holds them. A record that never got a timing has a
    // count of 0 and a null array, so both steps do nothing.
    for (int32_t i = 0; i < l->numTimings; i++)
        XcfgFreeTiming(&l->timings[i]);
    free(l->timings);
}

void readColour(XcfgFile *d, XcfgVDIFRec *m)
{
    // Decay values keep the full 32-bit thousandths, while chromaticity and gamma are cut to 16
    // bits: the default "2.23" is stored as 2230.
    m->redPhosphorDecay = XcfgGetScaled(d, "REDPHOSPHORDECAY", "0");
    m->greenPhosphorDecay = XcfgGetScaled(d, "GREENPHOSPHORDECAY", "0");
    m->bluePhosphorDecay = XcfgGetScaled(d, "BLUEPHOSPHORDECAY", "0");
    m->borderRed = static_cast<uint8_t>(XcfgGetInt(d, "BORDERRED", "0"));
    m->borderGreen = static_cast<uint8_t>(XcfgGetInt(d, "BORDERGREEN", "0"));
    m->borderBlue = static_cast<uint8_t>(XcfgGetInt(d, "BORDERBLUE", "0"));
    m->redX = scaled16(d, "REDCHROMATICITYX", "0.628");
    m->redY = scaled16(d, "REDCHROMATICITYY", "0.346");
    m->greenX = scaled16(d, "GREENCHROMATICITYX", "0.268");
    m->greenY = scaled16(d, "GREENCHROMATICITYY", "0.588");
    m->blueX = scaled16(d, "BLUECHROMATICITYX", "0.150");
    m->blueY = scaled16(d, "BLUECHROMATICITYY", "0.070");
    m->redGamma = scaled16(d, "REDGAMMA", "2.23");
    m->greenGamma = scaled16(d, "GREENGAMMA", "2.23");
    m->blueGamma = scaled16(d, "BLUEGAMMA", "2.23");
}

void readMonochrome(XcfgFile *d, XcfgVDIFRec *m)
{
    // A monochrome monitor reuses the colour fields, with phosphors 1, 2 and 3 in red, green and
    // blue. The single border and gamma go into the red fields; the green and blue ones stay 0
    // from the calloc in XcfgReadVDIF.
    m->redPhosphorDecay = XcfgGetScaled(d, "PHOSPHOR1DECAY", "0");
    m->greenPhosphorDecay = XcfgGetScaled(d, "PHOSPHOR2DECAY", "0");
    m->bluePhosphorDecay = XcfgGetScaled(d, "PHOSPHOR3DECAY", "0");
    m->borderRed = static_cast<uint8_t>(XcfgGetInt(d, "BORDER", "0"));
    m->redX = scaled16(d, "PHOSP1CHROMATICITYX", "0");
    m->redY = scaled16(d, "PHOSP1CHROMATICITYY", "0");
    m->greenX = scaled16(d, "PHOSP2CHROMATICITYX", "0");
    m->greenY = scaled16(d, "PHOSP2CHROMATICITYY", "0");
    m->blueX = scaled16(d, "PHOSP3CHROMATICITYX", "0");
    m->blueY = scaled16(d, "PHOSP3CHROMATICITYY", "0");
    m->redGamma = scaled16(d, "GAMMA", "2.23");
}

// Builds a table whose entry 0 is a length and whose values start at entry 1. It reads
// m->monitorType, so that field must be set before the call. Without the section or any values,
// gammaTable stays null.
void readGammaTable(XcfgFile *file, XcfgVDIFRec *m)
{
    XcfgFile *g = XcfgSection(file, nullptr, "[GAMMA_TABLE]");
    if (!g)
        return;
    int32_t *values;
    int32_t n = XcfgGetIntArray(g, &values);
    // The handle can go already, since values is an allocation of its own and is freed separately
    // below.
    XcfgDestroy(g);
    if (n < 1) {
        if (n == 0)
            free(values);
        return;
    }
    // n comes from the file; the table holds n + 1 16-bit entries.
    if (static_cast<uint64_t>(n) + 1 <= SIZE_MAX / sizeof(uint16_t))
        m->gammaTable = static_cast<uint16_t *>(malloc((static_cast<size_t>(n) + 1) * sizeof(uint16_t)));
    if (m->gammaTable) {
        // A nonzero monitorType means the values cover three channels, so entry 0 holds the length
        // per channel: 768 values give 256. For monochrome the same 768 values would give 768.
        m->gammaTable[0] = static_cast<uint16_t>(m->monitorType ? n / 3 : n);
        for (int32_t i = 0; i < n; i++)
            m->gammaTable[i + 1] = static_cast<uint16_t>(values[i]);
    }
    free(values);
}

} // namespace

void XcfgFreeTiming(XcfgTimingRec *t)
{
    free(t->name);
    // Clearing the pointer makes a second call on the same record harmless, because free accepts
    // null.
    t->name = nullptr;
}

bool XcfgCopyTiming(const XcfgTimingRec *from, XcfgTimingRec *to)
{
    *to = *from;
    // The struct assignment left both records pointing at one string, so the name is replaced with
    // a duplicate. If that fails, to->name is null and the target owns nothing.
    to->name = XcfgCopyString(from->name);
    return to->name != nullptr;
}

void XcfgReadTiming(XcfgFile *s, XcfgTimingRec *t)
{
    // The name is a copy that the caller must release with XcfgFreeTiming. The other fields are
    // plain numbers, each with a default for a missing key.
    t->name = XcfgGetStringCopy(s, "PREADJUSTEDTIMINGNAME", "");
    t->horPixel = int16(s, "HORPIXEL", "0");
    t->verPixel = int16(s, "VERPIXEL", "0");
    t->horAddrLength = int16(s, "HORADDRLENGTH", "0");
    t->verAddrHeight = int16(s, "VERADDRHEIGHT", "0");
    t->pixelWidthRatio = static_cast<uint8_t>(XcfgGetInt(s, "PIXELWIDTHRATIO", "4"));
    t->pixelHeightRatio = static_cast<uint8_t>(XcfgGetInt(s, "PIXELHEIGHTRATIO", "3"));
    t->scanType = static_cast<uint8_t>(XcfgGetEnum(s, "SCANTYPE", "NONINTERLACED", "NONINTERLACED", 0,
                                                   "INTERLACED", 1, "OTHER", 2, kEnd));
    t->horSyncPolarity = static_cast<uint8_t>(XcfgGetEnum(s, "HORSYNCPOLARITY", "NEGATIVE", "NEGATIVE", 0,
                                                          "POSITIVE", 1, kEnd));
    t->verSyncPolarity = static_cast<uint8_t>(XcfgGetEnum(s, "VERSYNCPOLARITY", "NEGATIVE", "NEGATIVE", 0,
                                                          "POSITIVE", 1, kEnd));
    t->characterWidth = int16(s, "CHARACTERWIDTH", "8");
    // Clock, frequencies and total times keep 32 bits; the shorter times below are cut to 16. A
    // frequency of "31.5" is stored as 31500, the same scale as the limits it is compared with.
    t->pixelClock = XcfgGetScaled(s, "PIXELCLOCK", "0.0");
    t->horFrequency = XcfgGetScaled(s, "HORFREQUENCY", "0.0");
    t->verFrequency = XcfgGetScaled(s, "VERFREQUENCY", "0.0");
    t->horTotalTime = XcfgGetScaled(s, "HORTOTALTIME", "0.0");
    t->verTotalTime = XcfgGetScaled(s, "VERTOTALTIME", "0.0");
    t->horAddrTime = scaled16(s, "HORADDRTIME", "0.0");
    t->horBlankStart = scaled16(s, "HORBLANKSTART", "0.0");
    t->horBlankTime = scaled16(s, "HORBLANKTIME", "0.0");
    t->horSyncStart = scaled16(s, "HORSYNCSTART", "0.0");
    t->horSyncTime = scaled16(s, "HORSYNCTIME", "0.0");
    t->verAddrTime = scaled16(s, "VERADDRTIME", "0.0");
    t->verBlankStart = scaled16(s, "VERBLANKSTART", "0.0");
    t->verBlankTime = scaled16(s, "VERBLANKTIME", "0.0");
    t->verSyncStart = scaled16(s, "VERSYNCSTART", "0.0");
    t->verSyncTime = scaled16(s, "VERSYNCTIME", "0.0");
}

void XcfgReadTimings(XcfgTimingRec **table, int32_t *count)
{
    // The flag, not the count, decides whether to read, so a file without timings is read once
    // too. If the file cannot be opened the flag stays false and the next call tries again.
    if (!timingsLoaded) {
        XcfgFile *file = XcfgOpenDescription("Xtimings", kTimingsTemplate);
        if (file) {
            timingsLoaded = true;
            XcfgFile *s = XcfgSection(file, nullptr, "[PREADJUSTED_TIMING]");
            while (s) {
                XcfgTimingRec t{};
                XcfgReadTiming(s, &t);
                // Records without a name are dropped, which keeps every name in the table usable
                // for strcmp.
                if (!t.name || !XcfgAppend(&timingTable, &timingCount, t))
                    XcfgFreeTiming(&t);
                XcfgSection(s, &s, nullptr);
            }
            XcfgDestroy(file);
        }
    }
    // Either output may be null. The returned pointer belongs to the cache and is valid until
    // XcfgDiscardTimings.
    if (table)
        *table = timingTable;
    if (count)
        *count = timingCount;
}

// Returns the cache to its unread state, so the next XcfgReadTimings reads the file again. Table
// pointers handed out earlier become invalid; timings already copied into monitors do not.
void XcfgDiscardTimings()
{
    for (int32_t i = 0; i < timingCount; i++)
        XcfgFreeTiming(&timingTable[i]);
    free(timingTable);
    timingTable = nullptr;
    timingCount = 0;
    timingsLoaded = false;
}

void XcfgMatchTimings(XcfgLimitsRec *l)
{
    XcfgTimingRec *table;
    int32_t count;
    XcfgReadTimings(&table, &count);
    uint32_t hLow = widenedLow(l->minHorFrequency), hHigh = widenedHigh(l->maxHorFrequency);
    uint32_t vLow = widenedLow(l->minVerFrequency), vHigh = widenedHigh(l->maxVerFrequency);
    for (int32_t i = 0; i < count; i++) {
        auto h = static_cast<uint32_t>(table[i].horFrequency);
        auto v = static_cast<uint32_t>(table[i].verFrequency);
        // Both frequencies must lie inside their widened ranges, ends included. With limits 30000
        // to 70000, a timing at 28500 is accepted and one at 28499 is not.
        if (h >= hLow && h <= hHigh && v >= vLow && v <= vHigh)
            appendTiming(l, table[i]);
    }
}

// Returns a record the caller frees with XcfgFreeVDIF, or null if the file, its description
// section or the memory is not available. A missing gamma table or limits section is no failure.
XcfgVDIFRec *XcfgReadVDIF(const char *name)
{
    XcfgFile *file = XcfgOpenDescription(name, kMonitorTemplate);
    if (!file)
        return nullptr;
    // d is a second handle on the same mapped text and needs its own XcfgDestroy; the mapping
    // lasts until the last handle is gone.
    XcfgFile *d = XcfgSection(file, nullptr, "[MONITOR_DESCRIPTION]");
    if (!d) {
        XcfgDestroy(file);
        return nullptr;
    }
    // Zeroed memory matters: list pointers, counts and gammaTable must start empty for the appends
    // below and for XcfgFreeVDIF.
    auto *m = static_cast<XcfgVDIFRec *>(calloc(1, sizeof(XcfgVDIFRec)));
    if (!m) {
        XcfgDestroy(d);
        XcfgDestroy(file);
        return nullptr;
    }
    int32_t major, minor;
    XcfgGetVersion(file, &major, &minor);
    m->versionMajor = static_cast<int16_t>(major);
    m->versionMinor = static_cast<int16_t>(minor);

    // Set early because it selects the colour or monochrome keys and later the gamma length. Both
    // spellings map to 1, and since COLOUR is the last pair, unknown text gives 1 as well.
    m->monitorType = static_cast<uint8_t>(XcfgGetEnum(d, "MONITORTYPE", "COLOR", "MONOCHROME", 0, "COLOR", 1,
                                                      "COLOUR", 1, kEnd));
    readDate(d, "DATE", m->date);
    readDate(d, "DATEMANUCATURED", m->dateManufactured);
    m->fileRevision = XcfgGetStringCopy(d, "FILEREVISION", "");
    m->manufacturer = XcfgGetStringCopy(d, "MANUFACTURER", "");
    m->modelNumber = XcfgGetStringCopy(d, "MODELNUMBER", "");
    m->minVDIFIndex = XcfgGetStringCopy(d, "MINVDIFINDEX", "");
    m->version = XcfgGetStringCopy(d, "VERSION", "");
    m->serialNumber = XcfgGetStringCopy(d, "SERIALNUMBER", "");
    m->pnpId = XcfgGetStringCopy(d, "PNPID", "");
    m->crtSize = static_cast<uint8_t>(XcfgGetInt(d, "CRTSIZE", "0"));
    m->whitePointX = scaled16(d, "WHITEPOINTX", "0.313");
    m->whitePointY = scaled16(d, "WHITEPOINTY", "0.329");
    m->whitePointCapY = scaled16(d, "WHITEPOINTCAPY", "1.000");
    if (m->monitorType)
        readColour(d, m);
    else
        readMonochrome(d, m);
    XcfgDestroy(d);

    readGammaTable(file, m);

    XcfgFile *s = XcfgSection(file, nullptr, "[OPERATIONAL_LIMITS]");
    while (s) {
        XcfgLimitsRec l{};
        readLimits(s, &l);
        // On success the list takes over the timings array inside l, so only a failed append may
        // free it.
        if (!XcfgAppend(&m->limits, &m->numLimits, l))
            freeLimits(&l);
        XcfgSection(s, &s, nullptr);
    }
    XcfgDestroy(file);
    return m;
}

void XcfgFreeVDIF(XcfgVDIFRec *m)
{
    if (!m)
        return;
    // A string whose copy failed is null, which free accepts. Limits are emptied one by one before
    // the array that holds them.
    free(m->fileRevision);
    free(m->manufacturer);
    free(m->modelNumber);
    free(m->minVDIFIndex);
    free(m->version);
    free(m->serialNumber);
    free(m->pnpId);
    for (int32_t i = 0; i < m->numLimits; i++)
        freeLimits(&m->limits[i]);
    free(m->limits);
    free(m->gammaTable);
    free(m);
}

char *XcfgCvtVDIFToString(const XcfgVDIFRec *m)
{
    // Even the empty result is allocated, so the caller can free whatever comes back. Null is
    // returned when memory runs out.
    if (!m)
        return strdup("");
    const char *a = m->manufacturer ? m->manufacturer : "";
    const char *b = m->modelNumber ? m->modelNumber : "";
    // The extra 2 bytes are the space and the terminating NUL: "AB" and "C1" need 2 + 2 + 2 = 6.
    size_t n = strlen(a) + strlen(b) + 2;
    auto *text = static_cast<char *>(malloc(n));
    if (text)
        snprintf(text, n, "%s %s", a, b);
    return text;
}
