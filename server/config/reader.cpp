// Opening, tokens, sections and keyed lookup of configuration text files.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>

#include "config/xcfg_reader.h"

namespace {

// Decides how the scanner treats each byte. EndOfLine and Separator are skipped, while Quote,
// Punctuation, Slash and Word can begin a token.
enum class CharClass : unsigned char {
    Illegal,
    EndOfLine,
    Separator,
    Quote,
    Punctuation,
    Slash,
    Word,
};

constexpr std::array<CharClass, 256> makeClassTable()
{
    std::array<CharClass, 256> t{};
    for (auto &c : t)
        c = CharClass::Illegal; // also every byte from 128 to 255
    // A NUL byte counts as a line end, so it also ends a comment and advances the line number.
    t[0] = t['\n'] = CharClass::EndOfLine;
    // Brackets and commas only separate, so "(640,480)" reads as the two tokens 640 and 480.
    for (unsigned char c : {'\t', '\r', '\x1a', ' ', '(', ')', ',', '{', '}'})
        t[c] = CharClass::Separator;
    t['"'] = CharClass::Quote;
    t[';'] = t['='] = CharClass::Punctuation;
    t['/'] = CharClass::Slash;
    for (unsigned char c : {'-', '.', '@', '[', ']', '_'})
        t[c] = CharClass::Word;
    for (int c = '0'; c <= '9'; c++)
        t[c] = CharClass::Word;
    for (int c = 'A'; c <= 'Z'; c++)
        t[c] = t[c + ('a' - 'A')] = CharClass::Word;
    return t;
}

constexpr auto kClass = makeClassTable();

CharClass classOf(char c)
{
    // Plain char may be signed; without the cast a byte above 127 could become a negative index.
    return kClass[static_cast<unsigned char>(c)];
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Holds only the latest message, as each XcfgError overwrites it. errorCount records whether one
// is waiting to be fetched.
char messageBuffer[kXcfgMessageSize];
int errorCount = 0;

void releasePath(XcfgFile *h)
{
    for (int i = 0; i < h->depth; i++)
        free(h->path[i]);
    h->depth = 0;
}

// Expects the path of the target to be empty already, since old names would be overwritten
// unfreed. If a copy fails, the names copied so far are released and the depth returns to 0.
bool copyPath(XcfgFile *to, const XcfgFile *from)
{
    for (int i = 0; i < from->depth; i++) {
        to->path[i] = strdup(from->path[i]);
        if (!to->path[i]) {
            to->depth = i;
            releasePath(to);
            return false;
        }
    }
    to->depth = from->depth;
    return true;
}

bool pushPath(XcfgFile *h, const char *name)
{
    if (h->depth >= kXcfgMaxDepth) {
        XcfgError(h, "section path deeper than %d names at \"%s\"\n", kXcfgMaxDepth, name);
        return false;
    }
    // Callers may pass a name that sits in the token buffer, which the next read overwrites, so
    // the path keeps its own copy.
    char *copy = strdup(name);
    if (!copy)
        return false;
    h->path[h->depth++] = copy;
    return true;
}

void releaseText(XcfgText *t)
{
    // Handles share one mapped text. The mapping, descriptor and name go only when the last handle
    // lets go.
    if (--t->refCount > 0)
        return;
    munmap(const_cast<char *>(t->text), t->length);
    close(t->fd);
    free(t->name);
    free(t);
}

// A new handle on t at its start; t gains a reference.
XcfgFile *newHandle(XcfgText *t)
{
    auto *h = static_cast<XcfgFile *>(malloc(sizeof(XcfgFile)));
    if (!h)
        return nullptr;
    // malloc leaves the fields undefined, so they are set by hand. depth must be 0 before
    // releasePath could run on the handle.
    h->text = t;
    h->pos = t->text;
    h->line = 1;
    h->depth = 0;
    h->token[0] = '\0';
    t->refCount++;
    return h;
}

// Makes r stand where h stands, with a copy of h's section path.
bool takePosition(XcfgFile *r, const XcfgFile *h)
{
    if (r->text != h->text) {
        // The new reference is taken before the old one is dropped, so the counts stay right while
        // the handle changes texts.
        h->text->refCount++;
        releaseText(r->text);
        r->text = h->text;
    }
    r->pos = h->pos;
    r->line = h->line;
    return copyPath(r, h);
}

bool isHeader(const char *token)
{
    return token && token[0] == '[';
}

} // namespace

// Maps the file read-only and returns the first handle on it, or null on failure. The descriptor
// stays open with the mapping until releaseText closes it.
XcfgFile *XcfgOpen(const char *path)
{
    if (!path)
        return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    off_t length = lseek(fd, 0, SEEK_END);
    // An empty file is refused because mmap cannot map zero bytes. The size test matters where
    // off_t is wider than size_t.
    if (length <= 0 || lseek(fd, 0, SEEK_SET) < 0 || static_cast<unsigned long long>(length) > SIZE_MAX) {
        close(fd);
        return nullptr;
    }
    void *map = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto *t = static_cast<XcfgText *>(malloc(sizeof(XcfgText)));
    char *name = strdup(path);
    if (!t || !name)
        goto fail_unmap;
    // Starts at 0 because newHandle adds the reference of the first handle.
    t->refCount = 0;
    t->length = static_cast<size_t>(length);
    t->text = static_cast<const char *>(map);
    t->end = t->text + t->length;
    t->name = name;
    t->fd = fd;
    if (XcfgFile *h = newHandle(t))
        return h;
// Reached with the mapping and descriptor open. t or name may be null here, which free accepts.
fail_unmap:
    free(name);
    free(t);
    munmap(map, static_cast<size_t>(length));
    close(fd);
    return nullptr;
}

void XcfgDestroy(XcfgFile *h)
{
    if (!h)
        return;
    releasePath(h);
    releaseText(h->text);
    free(h);
}

void XcfgError(XcfgFile *h, const char *format, ...)
{
    // The prefix shows the file name and the line reading has reached, for example "[name:12] ". A
    // null handle gives "?" and 0.
    int n = snprintf(messageBuffer, sizeof messageBuffer, "[%s:%d] ",
                     h && h->text ? h->text->name : "?", h ? h->line : 0);
    if (n < 0)
        n = 0;
    // snprintf returns the length it wanted, not what it wrote, so a long file name can push n
    // past the buffer. The message is then left out.
    if (n < kXcfgMessageSize) {
        va_list args;
        va_start(args, format);
        vsnprintf(messageBuffer + n, sizeof messageBuffer - static_cast<size_t>(n), format, args);
        va_end(args);
    }
    errorCount++;
}

const char *XcfgGetErrorMessage()
{
    if (errorCount == 0)
        return nullptr;
    // Fetching clears the count, so a second call returns null until another error occurs. The
    // text stays in the shared buffer until the next XcfgError.
    errorCount = 0;
    return messageBuffer;
}

// Skips separators and comments, then reads one token into the buffer of the handle, where the
// next call overwrites it. Null means end of text, an illegal character or an oversized token; an
// empty quoted string gives an empty token instead.
const char *XcfgNextToken(XcfgFile *h)
{
    const char *p = h->pos;
    const char *end = h->text->end;
    char *out = h->token;
    size_t n = 0;
    // Counts every character but stores only those that fit, so the whole token is consumed before
    // its length is judged.
    auto put = [&](char c) {
        if (n < static_cast<size_t>(kXcfgTokenSize - 1))
            out[n] = c;
        n++;
    };

    h->token[0] = '\0';
    for (;;) {
        if (p >= end) {
            h->pos = p;
            return nullptr;
        }
        char c = *p;
        switch (classOf(c)) {
        case CharClass::EndOfLine:
            h->line++;
            p++;
            continue;
        case CharClass::Separator:
            p++;
            continue;
        case CharClass::Slash:
            // Two slashes start a comment. A single slash falls through and begins a word.
            if (p + 1 < end && p[1] == '/') {
                // The line end itself is read as an end of line next round.
                while (p < end && *p != '\n' && *p != '\0')
                    p++;
                continue;
            }
            break;
        case CharClass::Illegal:
            // The position stays on the character, so every scan stops here.
            h->pos = p;
            XcfgError(h, "illegal character %d\n", static_cast<unsigned char>(c));
            return nullptr;
        default:
            break;
        }
        break;
    }

    char c = *p;
    switch (classOf(c)) {
    case CharClass::Quote:
        p++;
        // A quote after a backslash does not close the string, and both characters stay in the
        // token. Quoted text keeps its case.
        while (p < end && !(*p == '"' && p[-1] != '\\')) {
            if (*p == '\n')
                h->line++;
            put(*p++);
        }
        if (p < end)
            p++; // the closing quote
        break;
    case CharClass::Punctuation:
        put(*p++);
        break;
    default: // a word, or a single '/' that starts one
        while (p < end) {
            CharClass k = classOf(*p);
            // A slash inside a word belongs to it unless another follows, so 12/25/94 is one token
            // while a//b gives A and then a comment.
            if (k == CharClass::Word || (k == CharClass::Slash && !(p + 1 < end && p[1] == '/')))
                put(upper(*p++));
            else
                break;
        }
        break;
    }
    // Stored before the length check, so after an oversized token the next call continues behind
    // it.
    h->pos = p;
    if (n >= static_cast<size_t>(kXcfgTokenSize)) {
        h->token[0] = '\0';
        XcfgError(h, "token longer than %d characters\n", kXcfgTokenSize - 1);
        return nullptr;
    }
    out[n] = '\0';
    return out;
}

// Finds the next token equal to name, searching forward from h. With no handle in where it makes a
// new one, with another handle it reuses that one, and with h itself it moves h in place. A null
// name repeats the innermost name of the path, which is how callers step through sections of the
// same name.
XcfgFile *XcfgSection(XcfgFile *h, XcfgFile **where, const char *name)
{
    if (!h)
        return nullptr;
    XcfgFile *r;
    if (!where || !*where) {
        r = newHandle(h->text);
        if (!r)
            return nullptr;
        if (where)
            *where = r;
        if (!takePosition(r, h))
            goto fail;
    } else if (*where != h) {
        r = *where;
        // The old names must go first, as takePosition copies the path of h over them.
        releasePath(r);
        if (!takePosition(r, h))
            goto fail;
    } else {
        r = h;
    }

    {
        int k;
        if (name) {
            k = r->depth;
            if (!pushPath(r, name))
                goto fail;
        } else {
            if (r->depth == 0)
                goto fail;
            // This points into the path, not the token buffer, so it stays valid while the search
            // reads tokens.
            name = r->path[r->depth - 1];
            k = r->depth - 1;
        }
        const char *t;
        while ((t = XcfgNextToken(r)) != nullptr) {
            // The comparison is case-sensitive and unquoted words arrive in upper case, so callers
            // pass names in upper case.
            if (strcmp(t, name) != 0)
                continue;
            if (name[0] == '[')
                for (int i = 0; i < k; i++)
                    if (strcmp(r->path[i], name) == 0)
                        goto fail;
            return r;
        }
    }
fail:
    // In the in-place case this destroys h as well. The caller must go by the pointer in where,
    // which is set to null.
    XcfgDestroy(r);
    if (where)
        *where = nullptr;
    return nullptr;
}

// Like XcfgSection, but stops at the next header whatever its name. h does not move, and the new
// handle carries its path plus that header.
XcfgFile *XcfgNextSection(XcfgFile *h)
{
    XcfgFile *r = newHandle(h->text);
    if (!r)
        return nullptr;
    if (takePosition(r, h)) {
        const char *t;
        while ((t = XcfgNextToken(r)) != nullptr)
            if (isHeader(t)) {
                if (!pushPath(r, t))
                    break;
                return r;
            }
    }
    XcfgDestroy(r);
    return nullptr;
}

const char *XcfgSectionName(XcfgFile *h)
{
    return h->depth > 0 ? h->path[h->depth - 1] : nullptr;
}

// Searches the current section from the position of h and returns the first value for key, else
// def. The result sits in the token buffer, so it must be used or copied before the next read from
// h.
const char *XcfgGetString(XcfgFile *h, const char *key, const char *def)
{
    const char *savedPos = h->pos;
    int32_t savedLine = h->line;
    bool found = false;

    for (;;) {
        const char *t = XcfgNextToken(h);
        if (!t || isHeader(t))
            break;
        if (strcmp(t, key) == 0) {
            t = XcfgNextToken(h);
            if (t && strcmp(t, "=") == 0) {
                t = XcfgNextToken(h);
                if (t && !isHeader(t)) {
                    found = true;
                    break;
                }
            }
            // Reached when the key is not followed by an equals sign and a value. The error is
            // recorded and the caller still gets the default.
            XcfgError(h, "synatx error\n");
            break;
        }
        // An entry is four tokens: key, equals sign, value and semicolon. After a key that does
        // not match, the other three are skipped; a header or the end stops the search.
        int i = 0;
        for (; i < 3; i++) {
            t = XcfgNextToken(h);
            if (!t || isHeader(t))
                break;
        }
        if (i < 3)
            break;
    }
    // Putting the position back lets keys be read in any order and repeatedly, and leaves h in
    // front of its section for later searches.
    h->pos = savedPos;
    h->line = savedLine;
    if (found)
        return h->token;
    if (!def)
        return nullptr;
    snprintf(h->token, sizeof h->token, "%s", def);
    return h->token;
}

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than any base in use, so a character that is no digit, the NUL included, ends the
    // loop in readDigits.
    return 99;
}

// Reads digits of base from s; the magnitude saturates at 2^32 - 1.
bool readDigits(const char *s, unsigned base, uint32_t *value, const char **end)
{
    uint64_t v = 0;
    const char *p = s;
    while (static_cast<unsigned>(digitValue(*p)) < base) {
        // v is at most 2^32 - 1 on entry, so multiplying by 16 and adding a digit cannot overflow
        // 64 bits.
        v = v * base + static_cast<unsigned>(digitValue(*p));
        if (v > UINT32_MAX)
            v = UINT32_MAX;
        p++;
    }
    if (end)
        *end = p;
    *value = static_cast<uint32_t>(v);
    return p != s;
}

} // namespace

bool XcfgParseInt(const char *s, uint32_t *value, const char **end)
{
    *value = 0;
    // A lone "0" is left to the decimal path. Otherwise 0x1F gives 31 and 017 gives 15, while 08
    // fails because 8 is no octal digit.
    if (s[0] == '0' && s[1] != '\0') {
        if (s[1] == 'x' || s[1] == 'X')
            return readDigits(s + 2, 16, value, end);
        return readDigits(s + 1, 8, value, end);
    }
    bool negative = s[0] == '-';
    const char *digits = negative ? s + 1 : s;
    if (!readDigits(digits, 10, value, end))
        return false;
    // Negation wraps in unsigned arithmetic, so -5 is stored as 4294967291 and becomes -5 again
    // when cast to int32_t.
    if (negative)
        *value = 0u - *value;
    return true;
}

// Converts a decimal number to thousandths without floating point: "2.23" gives 2230 and "-1.5"
// gives -1500. On failure the value is -1.
bool XcfgParseScaled(const char *s, int32_t *value)
{
    *value = -1;
    bool negative = s[0] == '-';
    const char *p = negative ? s + 1 : s;
    if (digitValue(*p) > 9)
        return false;
    const char *point = p;
    while (digitValue(*point) <= 9)
        point++;
    uint32_t whole;
    if (*point == '.' && digitValue(point[1]) <= 9) {
        readDigits(p, 10, &whole, nullptr);
        int digits = 0;
        uint32_t frac = 0;
        for (const char *f = point + 1; digitValue(*f) <= 9; f++, digits++)
            if (digits < 9)
                frac = frac * 10 + static_cast<uint32_t>(*f - '0');
        // Indexed by the number of fraction digits to fill up to three: in "31.5" the 5 is
        // multiplied by 100, giving 31500.
        static constexpr uint32_t kScale[] = {0, 100, 10, 1};
        uint32_t part;
        if (digits <= 3)
            part = frac * kScale[digits];
        else if (digits <= 9) {
            // Digits past the third are cut, not rounded: "0.12345" gives 12345, divided by 10
            // twice, so 123.
            part = frac;
            for (int i = 3; i < digits; i++)
                part /= 10;
        } else
            part = 0;
        uint32_t v = whole * 1000u + part;
        *value = static_cast<int32_t>(negative ? 0u - v : v);
        return true;
    }
    // Without a fraction the integer rules apply, so hexadecimal works too: 0x10 gives 16000.
    if (!XcfgParseInt(s, &whole))
        return false;
    *value = static_cast<int32_t>(whole * 1000u);
    return true;
}

namespace {

int32_t getInteger(XcfgFile *h, const char *key, const char *def, const char *message)
{
    const char *s = XcfgGetString(h, key, def);
    if (!s)
        return 0;
    uint32_t v;
    if (!XcfgParseInt(s, &v)) {
        // message must hold two %s, for the key and the offending text. A bad value returns 0, not
        // the default.
        XcfgError(h, message, key, s);
        return 0;
    }
    return static_cast<int32_t>(v);
}

int32_t getEnum(XcfgFile *h, const char *key, const char *def, va_list pairs)
{
    const char *s = XcfgGetString(h, key, def);
    if (!s)
        return 0;
    int32_t last = 0;
    // Reads keyword and value pairs up to the null keyword. Without that terminator the loop would
    // read past the arguments.
    while (const char *keyword = va_arg(pairs, const char *)) {
        int value = va_arg(pairs, int);
        if (strcmp(s, keyword) == 0)
            return value;
        last = value;
    }
    // Unknown text takes the value of the last pair, so the order of pairs in a call matters.
    XcfgError(h, "Invalid value\n");
    return last;
}

int32_t enumOf(XcfgFile *h, const char *key, const char *def, ...)
{
    va_list pairs;
    va_start(pairs, def);
    int32_t v = getEnum(h, key, def, pairs);
    va_end(pairs);
    return v;
}

} // namespace

int32_t XcfgGetInt(XcfgFile *h, const char *key, const char *def)
{
    return getInteger(h, key, def, "integer number expected (%s %s)\n");
}

int32_t XcfgGetSignedInt(XcfgFile *h, const char *key, const char *def)
{
    return getInteger(h, key, def, "signed integer number expected (%s %s)\n");
}

int32_t XcfgGetScaled(XcfgFile *h, const char *key, const char *def)
{
    const char *s = XcfgGetString(h, key, def);
    if (!s)
        return 0;
    int32_t v;
    if (!XcfgParseScaled(s, &v)) {
        XcfgError(h, "Invalid value\n");
        // Unreadable text gives -1, while a missing key without a default gives 0.
        return -1;
    }
    return v;
}

// The pairs are a const char * and an int each, closed by a null const char *. Keywords must be in
// upper case to match unquoted text.
int32_t XcfgGetEnum(XcfgFile *h, const char *key, const char *def, ...)
{
    va_list pairs;
    va_start(pairs, def);
    int32_t v = getEnum(h, key, def, pairs);
    va_end(pairs);
    return v;
}

int32_t XcfgGetBool(XcfgFile *h, const char *key, const char *def)
{
    // Unquoted text is already in upper case, so yes in a file matches YES. The cast gives the
    // terminator the pointer type getEnum reads.
    return enumOf(h, key, def, "NO", 0, "FALSE", 0, "YES", 1, "TRUE", 1, static_cast<const char *>(nullptr));
}
