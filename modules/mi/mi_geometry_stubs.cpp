// Drawing routines of the machine-independent layer that are not built
// yet (lines, segments, arcs, polygons, glyph pushes) and the two screen
// services it does not offer (backing store, software sprite). Each says
// so once in the log and draws nothing.
#include "vantor/mi.h"
#include "vantor/mi_arc.h"
#include "vantor/os.h"

namespace {

constexpr int MAX_REPORTED = 32;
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

// The outline record of zero-width arcs: cleared, it steps to no pixel.
int miZeroArcSetup(xArc *, ArcOutlineRec *info, int)
{
    int32_t *words = reinterpret_cast<int32_t *>(info);
    for (unsigned i = 0; i < sizeof(ArcOutlineRec) / 4; i++)
        words[i] = 0;
    reportOnce("miZeroArcSetup");
    return FALSE;
}

} // extern "C"
