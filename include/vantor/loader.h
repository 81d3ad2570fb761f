// The module loader: the records and entry points that the server and the
// loaded modules share. Modules reach every entry point through the
// library table; the server passes a null handle, which is the global one.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One named value: an entry of the two static tables and of every symbol a
// module defines. A value of 0 ends a static table.
typedef struct LoaderSymbol {
    void *value;      // address of a function or a variable
    const char *name; // NUL-terminated
} LoaderSymbol;

// One entry of the module list file, in file order; an array of them ends
// with an entry whose pattern is null.
typedef struct ModulePattern {
    char *pattern; // POSIX basic regular expression, matched anywhere
    char *file;    // module file name under the modules directory
    int load;      // non-zero: loaded at start-up
} ModulePattern;

// The set of modules a lookup sees. Its layout is the loader's own.
typedef struct LoaderHandle LoaderHandle;

// printf-style message procedure; the server passes ErrorF.
typedef void (*LoaderMessageProc)(const char *format, ...);

// Starts the loader once: builds the module "*gobals*" from exports and the
// library table, keeps patterns (may be null) and a copy of directories (a
// ':'-separated list searched for module files) and loads the modules
// whose load flag is set. Every message goes through messageProc; when it
// is null nothing is printed. errorProc is kept but never called.
void XdlInit(LoaderMessageProc errorProc, LoaderMessageProc messageProc, const LoaderSymbol *exports,
    ModulePattern *patterns, const char *directories);
// Loads file unless a module of that exact name is loaded, and enters it
// in handle (null: the global handle). Returns the handle, or null when
// the file could not be loaded (the reason has been printed).
LoaderHandle *XdlOpen(LoaderHandle *handle, const char *file);
// The address of name as seen through handle (null: the global handle),
// demand-loading the module of the first matching pattern once. 0 after
// printing "Undefined Symbol" when nothing defines it.
void *XdlSymbol(LoaderHandle *handle, const char *name);
// Non-zero when the real user may read the module file (a name under the
// installation's modules directory, or a path starting with "/" or ".").
int XdlModuleReadable(const char *file);
// Releases handle and the module references it holds; returns 1.
int XdlClose(LoaderHandle *handle);
// The symbol of any loaded module with the greatest value strictly below
// address, or null. Allocates nothing; safe in a signal handler.
const LoaderSymbol *XdlSearch(void *address);

// The server's functions and variables that modules may link against,
// sorted by name in byte order.
extern const LoaderSymbol loaderExportTable[];
// The loader's entry points and the C library names modules may import.
extern LoaderSymbol loaderLibraryTable[];

#ifdef __cplusplus
}
#endif
