// Locating descriptions, sscanf-style word scanners, typed value lists.
#include <string.h>

#include "config/xcfg_desc.h"
#include "platform/syspath.h"

// Opens description files by name or path and supplies the text scanners and value-list helpers
// used on their contents. The scanners work on a caller's cursor: each reads through a local copy
// and moves the cursor on success, so a failed scan can be followed by another attempt at the same
// place. XcfgScanSize and XcfgScanMode chain these steps and return how many numbers they got. The
// copy helpers return heap memory that the caller frees.
XcfgFile *XcfgOpenDescription(const char *name, const char *tmpl)
{
    if (!name || !*name)
        return nullptr;
    if (name[0] == '.' || name[0] == '/') {
        char path[4096];
        if (!platformSystemPath(name, path, sizeof path))
            return nullptr;
        return XcfgOpen(path);
    }
    const char *path = XcfgResolvePathname(nullptr, name, nullptr, tmpl);
    return path ? XcfgOpen(path) : nullptr;
}

// Null becomes an empty string, so a null result can mean nothing but a failed allocation;
// XcfgDupXIC relies on that.
char *XcfgCopyString(const char *s)
{
    return strdup(s ? s : "");
}

char *XcfgGetStringCopy(XcfgFile *h, const char *key, const char *def)
{
    const char *s = XcfgGetString(h, key, def);
    return s ? strdup(s) : nullptr;
}

bool XcfgHasKey(XcfgFile *h, const char *key)
{
    return XcfgGetString(h, key, nullptr) != nullptr;
}

namespace {

// Gives -1 for a digit outside the base, such as '8' in base 8, and for the terminating NUL, which
// is what stops scanDigits.
int digitOf(char c, unsigned base)
{
    unsigned d;
    if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
    else
        return -1;
    return d < base ? static_cast<int>(d) : -1;
}

// Digits of base at *p; the magnitude saturates above 2^31.
bool scanDigits(const char **p, unsigned base, bool negative, int32_t *value)
{
    const char *s = *p;
    uint64_t v = 0;
    int d;
    while ((d = digitOf(*s, base)) >= 0) {
        v = v * base + static_cast<unsigned>(d);
        // Clamping at each step keeps v * base far below the 64-bit limit however many digits
        // follow.
        if (v > 0x80000000ull)
            v = 0x80000000ull;
        s++;
    }
    if (s == *p)
        return false;
    *p = s;
    // -2147483648 has magnitude 2^31, which int32_t cannot hold before negation, hence the
    // separate case; a positive 4294967295 ends as INT32_MAX.
    if (negative)
        *value = v >= 0x80000000ull ? INT32_MIN : -static_cast<int32_t>(v);
    else
        *value = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    return true;
}

// Moves past blanks and a sign even when no digit follows, so callers pass a local cursor.
bool scanSign(const char **p)
{
    while (**p == ' ' || **p == '\t' || **p == '\n')
        (*p)++;
    bool negative = **p == '-';
    if (**p == '-' || **p == '+')
        (*p)++;
    return negative;
}

} // namespace

bool XcfgScanDecimal(const char **p, int32_t *value)
{
    const char *s = *p;
    bool negative = scanSign(&s);
    if (!scanDigits(&s, 10, negative, value))
        return false;
    *p = s;
    return true;
}

bool XcfgScanInteger(const char **p, int32_t *value)
{
    const char *s = *p;
    bool negative = scanSign(&s);
    bool ok;
    // "0x1F" gives 31 and "017" gives 15. Without a hex digit after the x, "0x" is read as octal 0
    // and the cursor stops at the x.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digitOf(s[2], 16) >= 0) {
        s += 2;
        ok = scanDigits(&s, 16, negative, value);
    } else if (s[0] == '0') {
        ok = scanDigits(&s, 8, negative, value);
    } else {
        ok = scanDigits(&s, 10, negative, value);
    }
    if (ok)
        *p = s;
    return ok;
}

bool XcfgSkipSet(const char **p, const char *set)
{
    const char *s = *p;
    // The test for NUL is needed because strchr also finds the terminator of set.
    while (*s && strchr(set, *s))
        s++;
    if (s == *p)
        return false;
    *p = s;
    return true;
}

// Outputs are written as far as the scan got: "1024x768" returns 2, while "1024" returns 1 and
// leaves *height alone.
int XcfgScanSize(const char *word, int32_t *width, int32_t *height)
{
    const char *p = word;
    int32_t w, h;
    if (!XcfgScanDecimal(&p, &w))
        return 0;
    *width = w;
    if (!XcfgSkipSet(&p, "xX") || !XcfgScanDecimal(&p, &h))
        return 1;
    *height = h;
    return 2;
}

int XcfgScanMode(const char *word, const char *sep, int32_t *width, int32_t *height, int32_t *refresh)
{
    const char *p = word;
    int32_t w, h, r;
    if (!XcfgScanDecimal(&p, &w))
        return 0;
    *width = w;
    if (!XcfgSkipSet(&p, "xX") || !XcfgScanDecimal(&p, &h))
        return 1;
    *height = h;
    if (!XcfgSkipSet(&p, sep) || !XcfgScanDecimal(&p, &r))
        return 2;
    *refresh = r;
    return 3;
}

// Appends to what *values and *count already hold, so both must be initialised beforehand.
void XcfgReadPrivates(XcfgFile *file, int32_t *count, XcfgValue ***values)
{
    XcfgFile *s = XcfgSection(file, nullptr, "[DEVICE_PRIVATE]");
    while (s) {
        if (XcfgValue *v = XcfgReadValue(s)) {
            if (!XcfgAppend(values, count, v))
                XcfgFreeValue(v);
        }
        XcfgSection(s, &s, nullptr);
    }
}

void XcfgFreeValues(int32_t count, XcfgValue **values)
{
    for (int32_t i = 0; i < count; i++)
        XcfgFreeValue(values[i]);
    free(values);
}

bool XcfgCopyValues(int32_t count, XcfgValue *const *from, int32_t *outCount, XcfgValue ***out)
{
    *outCount = 0;
    *out = nullptr;
    for (int32_t i = 0; i < count; i++) {
        XcfgValue *v = XcfgCopyValue(from[i]);
        // On failure the entries copied so far stay in *out with a matching count, for the caller
        // to free.
        if (!v || !XcfgAppend(out, outCount, v)) {
            XcfgFreeValue(v);
            return false;
        }
    }
    return true;
}
