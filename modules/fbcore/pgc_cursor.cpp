// The cursor layer's entry for screens that show the pointer with the
// software sprite of the machine-independent layer.
#include "pgc_screen.h"

#include "vantor/mi.h"

extern "C" int pgcDCInitialize(ScreenRecord *pScreen)
{
    return miDCInitialize(pScreen, nullptr);
}
