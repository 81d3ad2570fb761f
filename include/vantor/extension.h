// The extension registry: one record per protocol extension, kept for the
// life of the process so that an extension keeps its major opcode across
// server resets.
#pragma once

#include <stdint.h>

#include "vantor/client.h"

extern "C" {

struct ExtensionRecord;
typedef ExtensionRecord *ExtensionEntryPtr;

struct ExtensionRecord {
    int index;                                  // list position; major opcode 128 + index
    void (*closeDown)(ExtensionRecord *ext);    // end of each generation
    char *name;                                 // owned by the record
    int base;                                   // major opcode
    int eventBase, eventLast;                   // one past the last; 0, 0 without events
    int errorBase, errorLast;
    int numAliases;
    char **aliases;                             // owned by the record
    void *extPrivate;
    unsigned short (*minorOpcode)(ClientPtr client);
    int secure;                                 // visible to untrusted clients
    int initialised;                            // initialisation ran in this process
    int loadAtStart;                            // listed module loaded during start-up
    char *moduleFile;                           // listed module file; null when built in
    char *initProcName;                         // listed module's initialisation procedure
};

// Null when a procedure is null, the event or error codes run out, or no
// major opcode is left.
ExtensionRecord *AddExtension(const char *name, int numEvents, int numErrors,
                              int (*mainProc)(ClientPtr), int (*swappedMainProc)(ClientPtr),
                              void (*closeDownProc)(ExtensionRecord *),
                              unsigned short (*minorOpcodeProc)(ClientPtr));
int AddExtensionAlias(const char *alias, ExtensionRecord *ext);
// Byte 1 of the current request.
unsigned short StandardMinorOpcode(ClientPtr client);
// 0 for core requests and extensions not initialised.
unsigned short MinorOpcodeOfRequest(ClientPtr client);
void CloseDownExtensions(void);
int ProcQueryExtension(ClientPtr client);
int ProcListExtensions(ClientPtr client);

// Per generation: the built-in extensions, then (first generation) the
// module list Xextensions, then every listed module that is due.
void InitExtensions(int argc, char **argv);
// Marks the extension (by name or alias) visible to untrusted clients or not.
void DeclareExtensionSecurity(const char *name, int secure);

// Named procedures that extensions publish per screen for one another;
// the tables are emptied at the end of each generation.
struct ScreenRecord;
typedef void (*ExtensionLookupProc)(void);
struct ScreenProcEntry {
    char *name;                 // owned by the table
    ExtensionLookupProc proc;
};
struct ScreenProcTable {
    int count;
    ScreenProcEntry *entries;
};
// One table per screen.
extern ScreenProcTable AuxillaryScreenProcs[16];
// Replaces the procedure of an existing name or appends the name (copied).
int RegisterScreenProc(const char *name, ScreenRecord *pScreen, ExtensionLookupProc proc);
// The procedure registered under exactly this name, or null.
ExtensionLookupProc LookupScreenProc(const char *name, ScreenRecord *pScreen);
// The same on the GC's screen.
struct GCRecord;
int RegisterProc(const char *name, GCRecord *pGC, ExtensionLookupProc proc);
ExtensionLookupProc LookupProc(const char *name, GCRecord *pGC);

// Next free event code (64 after each close-down, below 128) and error
// code (128 after each close-down, at most 255).
extern int lastEvent;
extern int lastError;

} // extern "C"
