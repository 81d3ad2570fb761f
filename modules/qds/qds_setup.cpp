// A minimal input module: the procedure table the device layer calls, with
// the terminal switch of the input processing. Release stops input and
// acquire resumes it; there are no devices yet.
#include "vantor/ddx_info.h"
#include "vantor/os.h"

namespace {

struct QdsState {
    int released; // the display was given up for another terminal
};
QdsState qds;

void qdsInitInput(InputModuleFuncs *)
{
    qds.released = 0;
}

void qdsReleaseInput(void)
{
    ErrorF("qds: input stopped\n");
}

void qdsAcquireInput(void)
{
    ErrorF("qds: input resumed\n");
}

// A pending switch alternates between giving the display up and taking it
// back, as the kernel's release and acquire signals do.
int qdsProcessInput(void)
{
    if (!(ddxInfo.flags & DDX_SWITCH_PENDING))
        return 0;
    ddxInfo.flags &= ~DDX_SWITCH_PENDING;
    if (!qds.released) {
        if (ddxReleaseDisplay() && ddxArchReleaseDisplay())
            qds.released = 1;
    } else if (ddxArchAcquireDisplay() && ddxAcquireDisplay()) {
        qds.released = 0;
    }
    return 0;
}

void qdsSigio(int) {}

constinit InputModuleFuncs qdsFuncs = {
    .slot0 = nullptr,
    .slot1 = nullptr,
    .slot2 = nullptr,
    .slot3 = nullptr,
    .slot4 = nullptr,
    .slot5 = nullptr,
    .InitInput = qdsInitInput,
    .slot7 = nullptr,
    .slot8 = nullptr,
    .ProcessInput = qdsProcessInput,
    .ReleaseInput = qdsReleaseInput,
    .AcquireInput = qdsAcquireInput,
    .SigioInput = qdsSigio,
};

} // namespace

extern "C" InputModuleFuncs *qdsSetup(XcfgIniRec *, int)
{
    return &qdsFuncs;
}
