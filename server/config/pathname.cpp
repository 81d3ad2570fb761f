// Path templates, the configuration environment and typed-value lookup.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "config/xcfg_reader.h"
#include "platform/syspath.h"

namespace {

constexpr size_t kResultSize = 4095; // with its terminating NUL

// Indexed by the XCFG_ENV_ constants, so the order must match them. Entries are borrowed pointers,
// at first string literals.
const char *environment[XCFG_ENV_COUNT] = {
    "/usr/X11R6/lib/X11/Lumenor",
    "/usr/X11R6/lib/X11",
    "/usr/X11R6/bin",
    "i386",
    "AT386",
    "LINUX",
};

// Allocated on first use and then reused, so a path returned by XcfgResolvePathname is overwritten
// by later calls.
char *resultBuffer = nullptr;

int slotOfLetter(char c)
{
    switch (c) {
    case 'H': return XCFG_ENV_HOME;
    case 'L': return XCFG_ENV_LIBDIR;
    case 'B': return XCFG_ENV_BINDIR;
    case 'C': return XCFG_ENV_CPU;
    case 'A': return XCFG_ENV_MACHINE;
    case 'O': return XCFG_ENV_OS;
    default: return -1;
    }
}

// Appends s to the alternative being built; false when it does not fit.
bool append(char *buf, size_t *n, const char *s, size_t len)
{
    // Keeps one byte free for the NUL. With 4000 characters used, 95 bytes remain and at most 94
    // more characters fit.
    if (len >= kResultSize - *n)
        return false;
    memcpy(buf + *n, s, len);
    *n += len;
    return true;
}

} // namespace

// Tries the colon-separated alternatives from left to right and returns the first that names a
// readable file. T, N and S replace %T, %N and %S; a null one expands to nothing.
const char *XcfgResolvePathname(const char *T, const char *N, const char *S, const char *tmpl)
{
    if (!tmpl || !*tmpl)
        return nullptr;
    if (!resultBuffer) {
        resultBuffer = static_cast<char *>(malloc(kResultSize));
        if (!resultBuffer)
            return nullptr;
    }
    char expanded[kResultSize];
    const char *p = tmpl;
    for (;;) {
        size_t n = 0;
        bool fits = true;
        // Only colons in the template separate alternatives; one inside a substituted value is
        // copied as text.
        for (; *p && *p != ':'; p++) {
            const char *value = nullptr;
            // A percent sign at the very end of the template is copied literally. An unknown
            // letter is consumed and adds nothing.
            if (*p == '%' && p[1] != '\0') {
                char letter = *++p;
                int slot = slotOfLetter(letter);
                if (slot >= 0)
                    value = environment[slot];
                else if (letter == 'N')
                    value = N;
                else if (letter == 'S')
                    value = S;
                else if (letter == 'T')
                    value = T;
                // Once something does not fit, nothing more is added, but scanning goes on to
                // reach the next colon.
                if (value && fits)
                    fits = append(expanded, &n, value, strlen(value));
                continue;
            }
            if (fits)
                fits = append(expanded, &n, p, 1);
        }
        expanded[n] = '\0';
        // An alternative that does not fit names no file; an empty one neither.
        if (fits && n > 0 && platformSystemPath(expanded, resultBuffer, kResultSize) &&
            access(resultBuffer, R_OK) == 0)
            return resultBuffer;
        if (*p == '\0')
            return nullptr;
        p++;
    }
}

const char *XcfgQueryEnvironment(int32_t slot)
{
    if (slot < 0 || slot >= XCFG_ENV_COUNT)
        return nullptr;
    return environment[slot];
}

const char *XcfgSetEnvironment(int32_t slot, const char *value)
{
    // Stores the pointer itself, so the string must outlive its use here. The value is returned
    // even when the slot is out of range.
    if (slot >= 0 && slot < XCFG_ENV_COUNT)
        environment[slot] = value;
    return value;
}

// Scans in order and returns the first entry whose kind matches and whose name matches regardless
// of case. The result carries an integer or a string pointer that still belongs to the entry.
intptr_t XcfgHashLookup(const char *name, int32_t kind, XcfgValue **values, int32_t count, int32_t *missing)
{
    if (name && values && count > 0 && kind >= XCFG_INTEGER && kind <= XCFG_BOOLEAN) {
        for (int32_t i = 0; i < count; i++) {
            const XcfgValue *v = values[i];
            if (!v || !v->name || v->kind != kind || strcasecmp(v->name, name) != 0)
                continue;
            if (missing)
                *missing = 0;
            if (kind == XCFG_STRING)
                return reinterpret_cast<intptr_t>(v->value.string);
            return v->value.integer;
        }
    }
    // A stored 0 and a failed lookup both return 0; only this flag tells them apart.
    if (missing)
        *missing = 1;
    return 0;
}
