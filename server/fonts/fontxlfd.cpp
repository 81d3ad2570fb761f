// XLFD names: reading the size fields of a name and writing them back, and
// completing the sizes of a scalable request from the other size and the
// resolution. Names come from font directories and clients: every field is
// bounded, and a name whose fields do not read is not an XLFD name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantor/font.h"

namespace {

constexpr double kPointsPerInch = 72.27;
constexpr int kFieldCount = 14;

// Positions of the 14 fields: start[i] is the first character after the
// i-th dash, end[i] the position of the next dash (or the name's end).
struct Fields {
    const char *start[kFieldCount];
    const char *end[kFieldCount];
};

bool splitFields(const char *name, Fields &f)
{
    if (name[0] != '-')
        return false;
    int n = 0;
    for (const char *p = name; *p; ++p) {
        if (*p != '-')
            continue;
        if (n == kFieldCount)
            return false;
        if (n > 0)
            f.end[n - 1] = p;
        f.start[n++] = p + 1;
    }
    if (n != kFieldCount)
        return false;
    f.end[n - 1] = name + strlen(name);
    return true;
}

bool isWild(const char *s, const char *e)
{
    return e - s == 1 && (*s == '*' || *s == '?');
}

// A number of at most 9 digits, "~" standing for a minus sign.
bool readInt(const char *s, const char *e, int &out)
{
    bool neg = false;
    if (s < e && (*s == '~' || *s == '-')) {
        neg = true;
        ++s;
    }
    if (s == e || e - s > 9)
        return false;
    int v = 0;
    for (; s < e; ++s) {
        if (*s < '0' || *s > '9')
            return false;
        v = v * 10 + (*s - '0');
    }
    out = neg ? -v : v;
    return true;
}

// "[a b c d]": four numbers, "~" for minus.
bool readMatrix(const char *s, const char *e, double m[4])
{
    if (e - s < 2 || *s != '[' || e[-1] != ']' || e - s > 200)
        return false;
    char buf[256];
    size_t n = static_cast<size_t>(e - s - 2);
    memcpy(buf, s + 1, n);
    buf[n] = 0;
    for (char *p = buf; *p; ++p)
        if (*p == '~')
            *p = '-';
    char *p = buf;
    for (int i = 0; i < 4; ++i) {
        char *next;
        m[i] = strtod(p, &next);
        if (next == p)
            return false;
        p = next;
    }
    while (*p == ' ')
        ++p;
    return *p == 0;
}

// One size field: sets the scalar or array bits (shift 0 pixel, 2 point).
bool readSize(const char *s, const char *e, int shift, double scale, FontScalablePtr vals, double m[4])
{
    if (s == e || isWild(s, e)) {
        if (s != e)
            vals->values_supplied |= shift == 0 ? PIXELSIZE_WILDCARD : POINTSIZE_WILDCARD;
        return true;
    }
    if (*s == '[') {
        if (!readMatrix(s, e, m))
            return false;
        vals->values_supplied |= 2 << shift;
        return true;
    }
    int v;
    if (!readInt(s, e, v))
        return false;
    m[0] = m[3] = v / scale;
    m[1] = m[2] = 0.0;
    // A size of 0 is the scalable form: no size is given.
    if (v != 0)
        vals->values_supplied |= 1 << shift;
    return true;
}

int writeNumber(char *out, size_t room, double v)
{
    long r = static_cast<long>(v >= 0 ? v + 0.5 : v - 0.5);
    return snprintf(out, room, r < 0 ? "~%ld" : "%ld", r < 0 ? -r : r);
}

} // namespace

extern "C" {

int FontParseXLFDName(char *name, FontScalablePtr vals, int subst)
{
    Fields f;
    if (!splitFields(name, f))
        return FALSE;
    FontScalableRec v{};
    v.x = v.y = v.width = -1;
    if (!readSize(f.start[6], f.end[6], 0, 1.0, &v, v.pixel_matrix) ||
        !readSize(f.start[7], f.end[7], 2, 10.0, &v, v.point_matrix))
        return FALSE;
    int n;
    if (f.start[8] != f.end[8] && !isWild(f.start[8], f.end[8])) {
        if (!readInt(f.start[8], f.end[8], n) || n < 0)
            return FALSE;
        v.x = n;
    }
    if (f.start[9] != f.end[9] && !isWild(f.start[9], f.end[9])) {
        if (!readInt(f.start[9], f.end[9], n) || n < 0)
            return FALSE;
        v.y = n;
    }
    if (f.start[11] != f.end[11] && !isWild(f.start[11], f.end[11])) {
        if (!readInt(f.start[11], f.end[11], n))
            return FALSE;
        v.width = n;
    }
    // A character subset follows the encoding in brackets.
    if (memchr(f.start[13], '[', static_cast<size_t>(f.end[13] - f.start[13])))
        v.values_supplied |= CHARSUBSET_SPECIFIED;
    if (subst == FONT_XLFD_REPLACE_NONE) {
        *vals = v;
        return TRUE;
    }
    // Rewrites fields 7, 8 and 12; the rewritten name is never longer than
    // the original for REPLACE_ZERO, and is bounded by 1024 bytes otherwise.
    char out[1100];
    size_t len = 0;
    auto append = [&](const char *s, size_t n) {
        if (len + n < sizeof(out)) {
            memcpy(out + len, s, n);
            len += n;
        }
    };
    auto appendNum = [&](double value) {
        char num[32];
        int k = writeNumber(num, sizeof(num), value);
        append(num, static_cast<size_t>(k));
    };
    for (int i = 0; i < kFieldCount; ++i) {
        append("-", 1);
        bool zero = subst == FONT_XLFD_REPLACE_ZERO;
        if (i == 6)
            zero ? append("0", 1) : appendNum(vals->pixel_matrix[3]);
        else if (i == 7)
            zero ? append("0", 1) : appendNum(vals->point_matrix[3] * 10.0);
        else if (i == 11)
            zero ? append("0", 1) : appendNum(vals->width);
        else
            append(f.start[i], static_cast<size_t>(f.end[i] - f.start[i]));
    }
    if (len > strlen(name) && subst == FONT_XLFD_REPLACE_ZERO)
        return FALSE;
    memcpy(name, out, len);
    name[len] = 0;
    return TRUE;
}

int FontFileCompleteXLFD(FontScalablePtr vals, FontScalablePtr def)
{
    if (vals->x <= 0 || vals->y <= 0) {
        int num = 0;
        FontResolutionPtr res = GetClientResolutions(&num);
        int rx = def && def->x > 0 ? def->x : (num > 0 && res ? res[0].x_resolution : 75);
        int ry = def && def->y > 0 ? def->y : (num > 0 && res ? res[0].y_resolution : 75);
        if (vals->x <= 0)
            vals->x = rx;
        if (vals->y <= 0)
            vals->y = ry;
    }
    double sx = vals->x / kPointsPerInch, sy = vals->y / kPointsPerInch;
    int pixel = vals->values_supplied & PIXELSIZE_MASK;
    int point = vals->values_supplied & POINTSIZE_MASK;
    if (!pixel && !point) {
        if (def && (def->values_supplied & POINTSIZE_MASK)) {
            memcpy(vals->point_matrix, def->point_matrix, sizeof(vals->point_matrix));
        } else {
            vals->point_matrix[0] = vals->point_matrix[3] = 12.0;
            vals->point_matrix[1] = vals->point_matrix[2] = 0.0;
        }
        point = POINTSIZE_SCALAR;
        vals->values_supplied |= POINTSIZE_SCALAR;
    }
    if (point && !pixel) {
        vals->pixel_matrix[0] = vals->point_matrix[0] * sx;
        vals->pixel_matrix[1] = vals->point_matrix[1] * sy;
        vals->pixel_matrix[2] = vals->point_matrix[2] * sx;
        vals->pixel_matrix[3] = vals->point_matrix[3] * sy;
        vals->values_supplied |= point == POINTSIZE_SCALAR ? PIXELSIZE_SCALAR : PIXELSIZE_ARRAY;
    } else if (pixel && !point) {
        vals->point_matrix[0] = vals->pixel_matrix[0] / sx;
        vals->point_matrix[1] = vals->pixel_matrix[1] / sy;
        vals->point_matrix[2] = vals->pixel_matrix[2] / sx;
        vals->point_matrix[3] = vals->pixel_matrix[3] / sy;
        vals->values_supplied |= pixel == PIXELSIZE_ARRAY ? POINTSIZE_ARRAY : POINTSIZE_SCALAR;
    }
    // Sizes beyond what a font can be are refused.
    for (double m : vals->pixel_matrix)
        if (m > 10000.0 || m < -10000.0)
            return FALSE;
    return TRUE;
}

} // extern "C"
