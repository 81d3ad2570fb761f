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

// Next free event code (64 after each close-down, below 128) and error
// code (128 after each close-down, at most 255).
extern int lastEvent;
extern int lastError;

} // extern "C"
