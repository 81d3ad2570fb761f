// The loader's own records and operations. Only the loader and its tests
// see them; modules know a handle only as an opaque pointer.
#pragma once

#include <stdint.h>

#include "loader/module_list.h"
#include "vantor/loader.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { XDL_BUCKETS = 511 };

// One entry of a bucket chain. For a module read from a file the node, its
// symbol and the copy of the name are one allocation; the built-in module's
// nodes point at the static tables.
typedef struct LoaderSymbolNode {
    struct LoaderSymbolNode *next;
    LoaderSymbol *symbol;
} LoaderSymbolNode;

typedef struct LoaderModule {
    struct LoaderModule *next; // circular list: built-in, newest, ..., oldest
    struct LoaderModule *prev;
    char *name;                // as given to XdlOpen; "*gobals*" for the server
    int32_t refCount;          // one per handle entry (built-in: one extra)
    LoaderSymbolNode *buckets[XDL_BUCKETS];
    unsigned char *data;       // placed sections, then the common symbols
    uint32_t dataSize;         // bytes in use at data
    uint32_t dataMapped;       // bytes mapped at data (whole pages), 0 if none
} LoaderModule;

struct LoaderHandle {
    struct LoaderHandle *next; // circular list of handles
    struct LoaderHandle *prev;
    int32_t count;             // entries in use
    LoaderModule **entries;    // entry 0 is the built-in module
};

// The bucket of name.
uint32_t XdlHash(const char *name);
// Appends a symbol to module's table; name is copied. FALSE when memory
// runs out.
int XdlAddSymbol(LoaderModule *module, void *value, const char *name);
// The first definition of name in module, or null.
LoaderSymbol *XdlLookupModule(const LoaderModule *module, const char *name);
// A module record with a zeroed data area of dataSize bytes, inserted
// directly after the built-in module. Null when memory runs out.
LoaderModule *XdlCreateModule(const char *name, uint32_t dataSize);
// Removes module from every handle and the module list and frees it.
void XdlDestroyModule(LoaderModule *module);
// Destroys module and every module loaded after it, which were loaded on
// its behalf while it was read and may be bound to its addresses (new
// modules go in right after the built-in one).
void XdlDiscardModule(LoaderModule *module);
// The body of XdlClose.
void XdlUnload(LoaderHandle *handle);
// Reads, places, binds and relocates one object file.
LoaderModule *XdlReadELF(LoaderHandle *resolveHandle, const char *file);
// Makes a module's data area executable once it is relocated.
int XdlSealModule(LoaderModule *module);

// Prints through the message procedure given to XdlInit, if any.
void XdlMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The colon-separated module directories given to XdlInit (never null
// after XdlInit).
const char *XdlDirectories(void);

// Binds the library table entries whose values are only known at run time
// (errno of the main thread).
void XdlBindLibraryTable(void);

// Loader state, visible for the tests.
extern LoaderModule *xdlModules;      // the built-in module heads the list
extern LoaderHandle *xdlHandles;      // any member of the handle list
extern LoaderHandle *xdlGlobalHandle;
// Releases every module and handle so that XdlInit may run again. Only
// tests call it; the server never unloads.
void XdlShutdown(void);

#ifdef __cplusplus
}
#endif
