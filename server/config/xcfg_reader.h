// The configuration reader's records and its operations that stay inside
// the configuration library and the server.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vantor/xcfg.h"

// Limits of the reader's fixed buffers.
inline constexpr int kXcfgTokenSize = 8192;    // token buffer, with its NUL
inline constexpr int kXcfgMaxDepth = 16;       // names on a section path
inline constexpr int kXcfgMessageSize = 8192;  // message buffer, with its NUL
inline constexpr int kXcfgMaxCommandWords = 8192; // words of a command program

// One opened file, shared by every handle on it.
struct XcfgText {
    int32_t refCount;   // one per handle
    size_t length;      // bytes in the file
    const char *text;   // private read-only mapping of the whole file
    const char *end;    // text + length; nothing at or beyond it is read
    char *name;         // the path as given to XcfgOpen, for messages
    int fd;
};

struct XcfgFile {
    XcfgText *text;
    const char *pos;    // next character to read
    int32_t line;       // current line, 1 at the start of the file
    int32_t depth;      // names on the section path
    char *path[kXcfgMaxDepth]; // section names, outermost first; private copies
    char token[kXcfgTokenSize]; // the last token read, NUL-terminated
};

// Opens and maps path; null when it cannot be opened, is empty or cannot
// be mapped.
XcfgFile *XcfgOpen(const char *path);
// The next token in handle->token, or null at the end of the text, after an
// illegal character or after a token too long for the buffer.
const char *XcfgNextToken(XcfgFile *handle);
// A new handle behind the next header of any name, or null.
XcfgFile *XcfgNextSection(XcfgFile *handle);
// The innermost section name, or null at depth 0.
const char *XcfgSectionName(XcfgFile *handle);
int32_t XcfgGetSignedInt(XcfgFile *handle, const char *key, const char *def);

// Typed values: three tokens name, kind word, value.
XcfgValue *XcfgReadValue(XcfgFile *handle);
XcfgValue *XcfgCopyValue(const XcfgValue *value);
void XcfgFreeValue(XcfgValue *value);

// Records "[file:line] " and the formatted text as the latest message.
void XcfgError(XcfgFile *handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The latest message once (the counter is cleared), or null.
const char *XcfgGetErrorMessage();

// Number rules shared by the getters. Each returns false when the text
// does not start with a digit of its base; *end (when given) receives the
// first character not read.
bool XcfgParseInt(const char *text, uint32_t *value, const char **end = nullptr);
bool XcfgParseScaled(const char *text, int32_t *value);
