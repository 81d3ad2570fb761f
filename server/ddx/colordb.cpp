// The colour database: the names clients may give in AllocNamedColor,
// StoreNamedColor and LookupColor, read once from the text file rgbPath
// ("R G B name" a line) into a hash table that lives for the process.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ddx/ddx.h"
#include "platform/syspath.h"
#include "vantor/os.h"
#include "vantor/xdefs.h"

namespace {

constexpr int kBuckets = 511;
// Lines are read up to this many characters; no stored name is longer.
constexpr int kLineLimit = 8192;

struct ColorName {
    ColorName *next;
    uint16_t red, green, blue;
    char name[1]; // lower case, zero-terminated; the record is allocated to fit
};

ColorName *table[kBuckets];
bool loaded = false;
size_t longestName = 0;

// Latin-1 lower case: A-Z, and 0xC0-0xDE except the multiplication sign.
unsigned char lowered(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

unsigned hashOf(const char *name)
{
    unsigned h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = (h << 5) + h + *p;
    return h % kBuckets;
}

// Copies length bytes lowered into out (room for length + 1) and ends it.
void lowerCopy(char *out, const char *name, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(lowered(static_cast<unsigned char>(name[i])));
    out[length] = '\0';
}

ColorName *find(const char *lower, unsigned bucket)
{
    for (ColorName *e = table[bucket]; e; e = e->next)
        if (strcmp(e->name, lower) == 0)
            return e;
    return nullptr;
}

// Stores the entry under its lowered name; a second line for the same name
// overwrites the values. Memory failure skips the line.
void store(const char *name, size_t length, int r, int g, int b)
{
    char lower[kLineLimit + 1];
    lowerCopy(lower, name, length);
    unsigned bucket = hashOf(lower);
    ColorName *e = find(lower, bucket);
    if (!e) {
        e = static_cast<ColorName *>(Xalloc(static_cast<long>(sizeof(ColorName) + length)));
        if (!e)
            return;
        memcpy(e->name, lower, length + 1);
        e->next = table[bucket];
        table[bucket] = e;
        if (length > longestName)
            longestName = length;
    }
    e->red = static_cast<uint16_t>(r * 257);
    e->green = static_cast<uint16_t>(g * 257);
    e->blue = static_cast<uint16_t>(b * 257);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the line as "%d %d %d %[^\n]" does; returns the number of items
// read. Numbers saturate instead of overflowing.
int scanLine(const char *p, long values[3], const char **name, size_t *nameLength)
{
    for (int i = 0; i < 3; ++i) {
        while (isSpace(*p))
            ++p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        if (*p < '0' || *p > '9')
            return i;
        long v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (v < 100000)
                v = v * 10 + (*p - '0');
        values[i] = negative ? -v : v;
    }
    while (isSpace(*p))
        ++p;
    const char *end = strchr(p, '\n');
    size_t n = end ? size_t(end - p) : strlen(p);
    if (n == 0)
        return 3;
    *name = p;
    *nameLength = n;
    return 4;
}

FILE *openDatabase(const char *path)
{
    char mapped[4096];
    if (!platformSystemPath(path, mapped, sizeof mapped))
        return nullptr;
    return fopen(mapped, "r");
}

} // namespace

extern "C" {

int OsLoadColors(void)
{
    if (loaded)
        return TRUE;
    const char *path = rgbPath ? rgbPath : "";
    char withSuffix[4096];
    FILE *f = openDatabase(path);
    if (!f && snprintf(withSuffix, sizeof withSuffix, "%s.txt", path) < int(sizeof withSuffix)) {
        f = openDatabase(withSuffix);
        if (f)
            path = withSuffix;
    }
    if (!f) {
        ErrorF("Couldn't open RGB_DB '%s'\n", rgbPath ? rgbPath : "");
        return FALSE;
    }
    static char line[kLineLimit + 1];
    int lineNumber = 0;
    while (fgets(line, sizeof line, f)) {
        ++lineNumber;
        size_t length = strlen(line);
        // A line longer than the limit is reported and skipped whole, so
        // its tail is never read as a line of its own.
        if (length == kLineLimit && line[length - 1] != '\n') {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            ErrorF("Syntax Error: %s:%d\n", path, lineNumber);
            continue;
        }
        if (line[0] == '\0' || line[0] == '\n' || line[0] == '#' || line[0] == '!')
            continue;
        long v[3];
        const char *name = nullptr;
        size_t nameLength = 0;
        if (scanLine(line, v, &name, &nameLength) < 4) {
            ErrorF("Syntax Error: %s:%d\n", path, lineNumber);
            continue;
        }
        if (v[0] < 0 || v[0] > 255 || v[1] < 0 || v[1] > 255 || v[2] < 0 || v[2] > 255) {
            ErrorF("Value for \"%.*s\" out of range: %s:%d\n", int(nameLength), name, path, lineNumber);
            continue;
        }
        store(name, nameLength, int(v[0]), int(v[1]), int(v[2]));
    }
    fclose(f);
    loaded = true;
    return TRUE;
}

int OsLookupColor(int, const char *name, unsigned len, uint16_t *pred, uint16_t *pgreen, uint16_t *pblue)
{
    // Client names run up to 65535 bytes: one longer than every stored
    // name cannot match, so the lowered copy always fits its buffer.
    if (!name || len > longestName || len > size_t(kLineLimit))
        return FALSE;
    char lower[kLineLimit + 1];
    lowerCopy(lower, name, len);
    // A zero byte inside the client's name ends it, as it would in the file.
    const ColorName *e = find(lower, hashOf(lower));
    if (!e)
        return FALSE;
    *pred = e->red;
    *pgreen = e->green;
    *pblue = e->blue;
    return TRUE;
}

void ddxDiscardColors(void)
{
    for (ColorName *&head : table) {
        while (head) {
            ColorName *next = head->next;
            Xfree(head);
            head = next;
        }
    }
    loaded = false;
    longestName = 0;
}

} // extern "C"
