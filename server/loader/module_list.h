// Reading the module list file, for the device layer's start-up.
#pragma once

#include "vantor/loader.h"

#ifdef __cplusplus
extern "C" {
#endif

// Locates "Xmodules" with "%H/etc/%N" and reads it. Returns the entries
// whose module file is readable, in file order and ended by an all-null
// entry, or null (not an empty list) after printing "Failed to open" when
// the file cannot be opened. Bad lines are reported and skipped.
ModulePattern *XdlReadModuleList(void);
// The same for a file at path (already resolved).
ModulePattern *XdlReadModuleFile(const char *path);
// Releases a list from either reader.
void XdlFreeModuleList(ModulePattern *patterns);

#ifdef __cplusplus
}
#endif
