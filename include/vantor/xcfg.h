// The configuration reader: tokens, sections and typed getters over a
// mapped text file, path templates and the configuration environment.
// Every name here is exported to modules.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A reader handle on an opened configuration file. XcfgSectionRec is the
// same record returned by XcfgSection, positioned behind a header.
typedef struct XcfgFile XcfgFile;
typedef XcfgFile XcfgSectionRec;

// Kinds of a typed value.
enum { XCFG_INTEGER = 0, XCFG_STRING = 1, XCFG_BOOLEAN = 2 };

// One typed value of a [HASH] or [DEVICE_PRIVATE] section.
typedef struct XcfgValue {
    char *name;         // private copy
    int32_t kind;       // XCFG_INTEGER, XCFG_STRING or XCFG_BOOLEAN
    union {
        int32_t integer; // INTEGER: the number; BOOLEAN: 0 or 1
        char *string;    // STRING: private copy
    } value;
} XcfgValue;

// Releases a handle (null is ignored); the last handle on a file unmaps it.
void XcfgDestroy(XcfgFile *handle);

// Finds a section header. With where null the result is a new handle; with
// *where the handle variable to reuse (h itself continues the search where
// h stands). With name null the next section of the innermost name is
// found. Null when the search fails; a reused handle is then released and
// *where cleared.
XcfgFile *XcfgSection(XcfgFile *handle, XcfgFile **where, const char *name);

// Keyed getters: each searches the section from its start for
// "key = value ;" and falls back to the default text when the key is
// absent. Keys are upper case. The string belongs to the handle and stays
// valid until the next token is read through it.
const char *XcfgGetString(XcfgFile *handle, const char *key, const char *def);
int32_t XcfgGetInt(XcfgFile *handle, const char *key, const char *def);
// Fixed point in thousandths: 25.175 gives 25175.
int32_t XcfgGetScaled(XcfgFile *handle, const char *key, const char *def);
int32_t XcfgGetBool(XcfgFile *handle, const char *key, const char *def);
// Pairs (const char *keyword, int value) follow, ended by a null keyword.
int32_t XcfgGetEnum(XcfgFile *handle, const char *key, const char *def, ...);
// The tokens after key up to ";" joined; caller frees with free().
char *XcfgGetText(XcfgFile *handle, const char *key);
// The raw text of the [COMMENT] section; caller frees with free().
char *XcfgGetComment(XcfgFile *handle);
// The [VERSION] token "major.minor"; both -1 when absent or malformed.
void XcfgGetVersion(XcfgFile *handle, int32_t *major, int32_t *minor);

// Lists from the handle's position up to ";", a header or the end. The
// array is allocated with malloc and belongs to the caller (so do the
// strings of a string array). Result: the count, or -1 on an invalid
// element or when memory runs out (nothing is then returned).
int32_t XcfgGetIntArray(XcfgFile *handle, int32_t **out);
int32_t XcfgGetScaledArray(XcfgFile *handle, int32_t **out);
int32_t XcfgGetStringArray(XcfgFile *handle, char ***out);
// Pairs (low, high) of every "key elements ;" statement up to the next
// header; out receives 2 * count values.
int32_t XcfgGetIntRange(XcfgFile *handle, const char *key, int32_t **out);

// Compiles a register-level command program from the handle's position.
// The words end with 0; caller frees with free(). Null on any error.
uint32_t *XcfgGetCommand(XcfgFile *handle, int32_t pointersAllowed);
// The system compiles command programs but never runs them.
void XcfgExecuteCommand(void);

// Slots of the configuration environment.
enum {
    XCFG_ENV_HOME = 0,    // %H installation root
    XCFG_ENV_LIBDIR = 1,  // %L X11 library directory
    XCFG_ENV_BINDIR = 2,  // %B X11 program directory
    XCFG_ENV_CPU = 3,     // %C processor
    XCFG_ENV_MACHINE = 4, // %A machine type
    XCFG_ENV_OS = 5,      // %O operating system
    XCFG_ENV_COUNT = 6,
};

// The first alternative of the ':'-separated template that names a
// readable file, in a buffer shared by every call; null when none does.
const char *XcfgResolvePathname(const char *T, const char *N, const char *S, const char *tmpl);
// A slot's string; null outside 0 to 5.
const char *XcfgQueryEnvironment(int32_t slot);
// Stores the pointer (not a copy) in the slot and returns it.
const char *XcfgSetEnvironment(int32_t slot, const char *value);
// The value of the first entry whose name matches without regard to case
// and whose kind is kind; 0 with *missing = 1 when there is none.
intptr_t XcfgHashLookup(const char *name, int32_t kind, XcfgValue **values, int32_t count, int32_t *missing);

#ifdef __cplusplus
}
#endif
