// Free text, comment blocks, versions, lists, ranges and typed values.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config/xcfg_reader.h"

namespace {

// Turns the token stream of a configuration section into C values: text, comment blocks, version
// pairs, lists, ranges and named typed values. XcfgGetText, XcfgGetComment and XcfgGetVersion open
// their own section from the caller's handle and destroy it before returning, while the list,
// range and value readers take tokens from the handle they are given, starting where it stands.
// Lists grow in a ListBuffer, which frees itself on an early return and gives its array away on
// success. Strings, arrays and values that are returned belong to the caller.
bool isHeader(const char *token)
{
    return token && token[0] == '[';
}

// A growable array of T that starts with room for 16 elements and grows
// by 16; elements go to the caller with release().
template <class T>
class ListBuffer {
public:
    // Lets the readers return early without cleanup. It frees only the array, so a list of strings
    // must free its elements first.
    ~ListBuffer() { free(items_); }

    bool reserve()
    {
        // After release() the capacity is still set but items_ is null, so both have to be tested.
        if (items_ && count_ < capacity_)
            return true;
        size_t want = capacity_ + 16;
        if (want > SIZE_MAX / sizeof(T))
            return false;
        // If realloc fails the old block stays valid and is still held by items_ for the
        // destructor.
        void *grown = realloc(items_, want * sizeof(T));
        if (!grown)
            return false;
        items_ = static_cast<T *>(grown);
        capacity_ = want;
        return true;
    }

    bool push(T v)
    {
        // The count is capped because release() returns it as an int32_t.
        if (count_ >= INT32_MAX || !reserve())
            return false;
        items_[count_++] = v;
        return true;
    }

    size_t count() const { return count_; }
    T *items() { return items_; }

    int32_t release(T **out)
    {
        *out = items_;
        items_ = nullptr;
        return static_cast<int32_t>(count_);
    }

private:
    T *items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

// Reads elements until ";", a section header or the end of input. Reserving before the first token
// means that an empty list gives a count of 0 with a non-null array, which the caller still has to
// free. On -1, *out is null and the numbers read so far are dropped.
template <class Parse>
int32_t readNumberList(XcfgFile *h, int32_t **out, Parse parse)
{
    ListBuffer<int32_t> list;
    *out = nullptr;
    if (!list.reserve())
        return -1;
    const char *t;
    while ((t = XcfgNextToken(h)) != nullptr && strcmp(t, ";") != 0 && !isHeader(t)) {
        int32_t v;
        if (!parse(t, &v)) {
            XcfgError(h, "Invalid value\n");
            return -1;
        }
        if (!list.push(v))
            return -1;
    }
    return list.release(out);
}

bool parseIntElement(const char *t, int32_t *v)
{
    uint32_t u;
    if (!XcfgParseInt(t, &u))
        return false;
    *v = static_cast<int32_t>(u);
    return true;
}

// Text between two positions with line ends removed from both ends.
char *trimmedCopy(const char *from, const char *to)
{
    while (from < to && (*from == '\n' || *from == '\r'))
        from++;
    while (to > from && (to[-1] == '\n' || to[-1] == '\r'))
        to--;
    size_t n = static_cast<size_t>(to - from);
    auto *s = static_cast<char *>(malloc(n + 1));
    if (!s)
        return nullptr;
    memcpy(s, from, n);
    s[n] = '\0';
    return s;
}

// sscanf's %i without a sign: 0x hexadecimal, a leading 0 octal, else decimal.
bool scanVersionPart(const char *s, int32_t *v, const char **end)
{
    uint32_t u;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (!XcfgParseInt(s, &u, end))
            return false;
    } else if (s[0] == '0') {
        XcfgParseInt(s, &u, end);
        if (*end == s + 1)
            u = 0; // a lone 0
    } else if (s[0] >= '0' && s[0] <= '9') {
        XcfgParseInt(s, &u, end);
    } else {
        return false;
    }
    *v = static_cast<int32_t>(u);
    return true;
}

} // namespace

// Joins the tokens up to ";" with nothing between them, so the tokens "ab" and "cd" give "abcd".
// Text that does not fit the buffer is reported and gives null, not a shortened string.
char *XcfgGetText(XcfgFile *h, const char *key)
{
    XcfgFile *r = XcfgSection(h, nullptr, key);
    if (!r)
        return nullptr;
    char text[kXcfgTokenSize];
    size_t n = 0;
    bool tooLong = false;
    const char *t;
    while ((t = XcfgNextToken(r)) != nullptr && strcmp(t, ";") != 0) {
        size_t len = strlen(t);
        // n never exceeds sizeof text - 1, so the subtraction cannot wrap, and one byte stays free
        // for the terminator.
        if (len > sizeof text - 1 - n) {
            tooLong = true;
            break;
        }
        memcpy(text + n, t, len);
        n += len;
    }
    text[n] = '\0';
    if (tooLong)
        XcfgError(r, "text of %s longer than %d characters\n", key, kXcfgTokenSize - 1);
    XcfgDestroy(r);
    return tooLong ? nullptr : strdup(text);
}

// Works on the raw characters, not on tokens, so spacing and inner line breaks survive. The rest
// of the header line is skipped, and the text runs to the next '[', so a comment cannot contain
// that character. Without a following '[' the result is null.
char *XcfgGetComment(XcfgFile *h)
{
    XcfgFile *r = XcfgSection(h, nullptr, "[COMMENT]");
    if (!r)
        return nullptr;
    const char *end = r->text->end;
    const char *p = r->pos;
    while (p < end && *p != '\n')
        p++;
    char *result = nullptr;
    if (p < end) {
        const char *start = p + 1;
        const char *stop = static_cast<const char *>(memchr(start, '[', static_cast<size_t>(end - start)));
        if (stop)
            result = trimmedCopy(start, stop);
    }
    XcfgDestroy(r);
    return result;
}

// Both results stay -1 unless major, ".", minor and a closing ";" were all read, so a caller never
// sees half a version. The parts are separate integers: "1.10" gives 1 and 10.
void XcfgGetVersion(XcfgFile *h, int32_t *major, int32_t *minor)
{
    *major = -1;
    *minor = -1;
    XcfgFile *r = XcfgSection(h, nullptr, "[VERSION]");
    if (!r)
        return;
    const char *t = XcfgNextToken(r);
    int32_t a, b;
    const char *p;
    if (t && scanVersionPart(t, &a, &p) && *p == '.' && scanVersionPart(p + 1, &b, &p)) {
        t = XcfgNextToken(r);
        if (t && strcmp(t, ";") == 0) {
            *major = a;
            *minor = b;
        }
    }
    XcfgDestroy(r);
}

int32_t XcfgGetIntArray(XcfgFile *h, int32_t **out)
{
    return readNumberList(h, out, parseIntElement);
}

int32_t XcfgGetScaledArray(XcfgFile *h, int32_t **out)
{
    return readNumberList(h, out, XcfgParseScaled);
}

int32_t XcfgGetStringArray(XcfgFile *h, char ***out)
{
    ListBuffer<char *> list;
    *out = nullptr;
    bool ok = list.reserve();
    const char *t;
    while (ok && (t = XcfgNextToken(h)) != nullptr && strcmp(t, ";") != 0 && !isHeader(t)) {
        char *copy = strdup(t);
        // When push fails the list does not own the copy yet, so it is freed here; the elements
        // already stored are freed after the loop.
        ok = copy && list.push(copy);
        if (!ok)
            free(copy);
    }
    if (!ok) {
        for (size_t i = 0; i < list.count(); i++)
            free(list.items()[i]);
        return -1;
    }
    return list.release(out);
}

// Collects the ranges of every statement that starts with key, up to the next header, and returns
// the number of pairs, not of integers. A single number becomes a pair with equal bounds: "3 5 - 9
// 12 ;" gives (3,3), (5,9), (12,12) and returns 3. The "-" must arrive as a token of its own.
int32_t XcfgGetIntRange(XcfgFile *h, const char *key, int32_t **out)
{
    ListBuffer<int32_t> pairs;
    *out = nullptr;
    if (!pairs.reserve())
        return -1;
    const char *t;
    while ((t = XcfgNextToken(h)) != nullptr && !isHeader(t)) {
        if (strcmp(t, key) != 0) {
            // Skips the statement of another key up to its ";".
            while ((t = XcfgNextToken(h)) != nullptr && strcmp(t, ";") != 0 && !isHeader(t)) {
            }
            if (!t || isHeader(t))
                break;
            continue;
        }
        // Elements up to ";": a number, or a number, "-" and a number.
        bool pending = false; // a low bound waits for a possible "-"
        int32_t low = 0;
        while ((t = XcfgNextToken(h)) != nullptr && strcmp(t, ";") != 0 && !isHeader(t)) {
            int32_t v;
            if (pending && strcmp(t, "-") == 0) {
                t = XcfgNextToken(h);
                if (!t || !parseIntElement(t, &v)) {
                    XcfgError(h, "Invalid value\n");
                    return -1;
                }
                if (!pairs.push(low) || !pairs.push(v))
                    return -1;
                pending = false;
                continue;
            }
            if (!parseIntElement(t, &v)) {
                XcfgError(h, "Invalid value\n");
                return -1;
            }
            // A second number without "-" shows that the waiting one stood alone, so that one is
            // stored before low is overwritten.
            if (pending && (!pairs.push(low) || !pairs.push(low)))
                return -1;
            low = v;
            pending = true;
        }
        if (pending && (!pairs.push(low) || !pairs.push(low)))
            return -1;
        if (!t || isHeader(t))
            break;
    }
    int32_t values = pairs.release(out);
    return values / 2;
}

// Expects a name, a kind and a value, in that order, with the kind in either case. An unknown kind
// or a missing token gives null. The fail path frees just name and v, because no branch reaches it
// with a string already stored.
XcfgValue *XcfgReadValue(XcfgFile *h)
{
    const char *t = XcfgNextToken(h);
    if (!t)
        return nullptr;
    char *name = strdup(t);
    if (!name)
        return nullptr;
    auto *v = static_cast<XcfgValue *>(calloc(1, sizeof(XcfgValue)));
    const char *kind = v ? XcfgNextToken(h) : nullptr;
    if (!kind)
        goto fail;
    v->name = name;
    if (strcasecmp(kind, "INTEGER") == 0) {
        v->kind = XCFG_INTEGER;
        const char *value = XcfgNextToken(h);
        uint32_t u;
        if (!value)
            goto fail;
        if (!XcfgParseInt(value, &u)) {
            XcfgError(h, "Invalid value\n");
            goto fail;
        }
        v->value.integer = static_cast<int32_t>(u);
    } else if (strcasecmp(kind, "STRING") == 0) {
        v->kind = XCFG_STRING;
        const char *value = XcfgNextToken(h);
        if (!value || !(v->value.string = strdup(value)))
            goto fail;
    } else if (strcasecmp(kind, "BOOLEAN") == 0) {
        v->kind = XCFG_BOOLEAN;
        const char *value = XcfgNextToken(h);
        if (!value)
            goto fail;
        // Words other than YES and TRUE count as false, without an error.
        v->value.integer = strcasecmp(value, "YES") == 0 || strcasecmp(value, "TRUE") == 0;
    } else {
        goto fail;
    }
    return v;
fail:
    free(name);
    free(v);
    return nullptr;
}

XcfgValue *XcfgCopyValue(const XcfgValue *value)
{
    if (!value)
        return nullptr;
    auto *v = static_cast<XcfgValue *>(calloc(1, sizeof(XcfgValue)));
    if (!v)
        return nullptr;
    // The kind is set before the copies are checked, because XcfgFreeValue uses it to decide
    // whether there is a string to free.
    v->kind = value->kind;
    v->name = value->name ? strdup(value->name) : nullptr;
    if (value->kind == XCFG_STRING)
        v->value.string = value->value.string ? strdup(value->value.string) : nullptr;
    else
        v->value.integer = value->value.integer;
    if ((value->name && !v->name) || (value->kind == XCFG_STRING && value->value.string && !v->value.string)) {
        XcfgFreeValue(v);
        return nullptr;
    }
    return v;
}

void XcfgFreeValue(XcfgValue *value)
{
    if (!value)
        return;
    if (value->kind == XCFG_STRING)
        free(value->value.string);
    free(value->name);
    free(value);
}
