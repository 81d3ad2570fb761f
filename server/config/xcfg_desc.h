// Helpers shared by the readers of the settings file and the descriptions.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "config/xcfg_reader.h"
#include "vantor/xcfg_records.h"

// Opens a description: a name starting with "." or "/" is a path (system
// paths are relocated like every other), any other name is resolved
// through tmpl. Null when it names no readable file.
XcfgFile *XcfgOpenDescription(const char *name, const char *tmpl);

// A malloc'd copy; an empty string for null.
char *XcfgCopyString(const char *s);
// A malloc'd copy of the key's string value, or of def; null when neither.
char *XcfgGetStringCopy(XcfgFile *h, const char *key, const char *def);
// True when the key is written in the section.
bool XcfgHasKey(XcfgFile *h, const char *key);

// Scanners in the manner of sscanf conversions, advancing *p past what they
// read. Numbers saturate at the 32-bit range.
bool XcfgScanDecimal(const char **p, int32_t *value);  // %d
bool XcfgScanInteger(const char **p, int32_t *value);  // %i
bool XcfgSkipSet(const char **p, const char *set);     // %*[set], one or more
// "%d%*[xX]%d": the number of values read (0 to 2); unread ones keep their value.
int XcfgScanSize(const char *word, int32_t *width, int32_t *height);
// "%d%*[xX]%d%*[<sep>]%d" with sep "@" or " @": the number of values read.
int XcfgScanMode(const char *word, const char *sep, int32_t *width, int32_t *height, int32_t *refresh);

// Appends v to a malloc'd array; false (nothing changed) when the count or
// the size would overflow or memory runs out.
template <class T>
bool XcfgAppend(T **array, int32_t *count, const T &v)
{
    if (*count < 0)
        *count = 0;
    if (*count >= INT32_MAX || static_cast<uint64_t>(*count + 1) * sizeof(T) > SIZE_MAX)
        return false;
    void *grown = realloc(*array, static_cast<size_t>(*count + 1) * sizeof(T));
    if (!grown)
        return false;
    *array = static_cast<T *>(grown);
    (*array)[(*count)++] = v;
    return true;
}

// Reads every [DEVICE_PRIVATE] of a description into a value list.
void XcfgReadPrivates(XcfgFile *file, int32_t *count, XcfgValue ***values);
void XcfgFreeValues(int32_t count, XcfgValue **values);
bool XcfgCopyValues(int32_t count, XcfgValue *const *from, int32_t *outCount, XcfgValue ***out);

// A deep copy of an input device description.
XcfgXICRec *XcfgDupXIC(const XcfgXICRec *xic);
void XcfgFreeTiming(XcfgTimingRec *timing);
bool XcfgCopyTiming(const XcfgTimingRec *from, XcfgTimingRec *to);

// Forgets the timing table so that the next XcfgReadTimings loads it again
// (for the setup tool and tests that change the installation root).
void XcfgDiscardTimings();
