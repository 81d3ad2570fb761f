// Entries of the base module whose layers are not built yet. Each reports
// itself the first time it is reached and does nothing.
#include "vantor/pgc.h"

#include "vantor/os.h"

namespace {

// Names already reported; a stub is reached by name pointer.
constexpr int MAX_REPORTED = 64;
constinit const char *reported[MAX_REPORTED] = {};

[[maybe_unused]] void reportOnce(const char *name)
{
    for (int i = 0; i < MAX_REPORTED; i++) {
        if (reported[i] == name)
            return;
        if (!reported[i]) {
            reported[i] = name;
            break;
        }
    }
    ErrorF("(stub) %s: not built yet\n", name);
}

} // namespace

extern "C" {

} // extern "C"
