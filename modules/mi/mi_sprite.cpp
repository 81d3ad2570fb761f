// The software sprite and backing store of the machine-independent layer
// as far as this build has them: the sprite takes the screen's cursor
// slots without drawing the cursor yet, and backing store is not offered.
#include "vantor/mi.h"

#include "vantor/cursor.h"
#include "vantor/screen.h"

namespace {

// The cursor each screen would show, for the drawing sprite to come.
constinit CursorRecord *shown[MAXSCREENS] = {};

int spriteRealize(ScreenRecord *, CursorRecord *)
{
    return TRUE;
}

int spriteUnrealize(ScreenRecord *pScreen, CursorRecord *pCurs)
{
    if (pScreen->myNum >= 0 && pScreen->myNum < MAXSCREENS && shown[pScreen->myNum] == pCurs)
        shown[pScreen->myNum] = nullptr;
    return TRUE;
}

int spriteDisplay(ScreenRecord *pScreen, CursorRecord *pCurs)
{
    if (pScreen->myNum >= 0 && pScreen->myNum < MAXSCREENS)
        shown[pScreen->myNum] = pCurs;
    return TRUE;
}

} // namespace

extern "C" {

void miInitializeBackingStore(ScreenRecord *pScreen, miBSFuncRec *)
{
    pScreen->backingStoreSupport = NotUseful;
}

int miDCInitialize(ScreenRecord *pScreen, void *)
{
    if (pScreen->myNum < 0 || pScreen->myNum >= MAXSCREENS)
        return FALSE;
    shown[pScreen->myNum] = nullptr;
    pScreen->RealizeCursor = spriteRealize;
    pScreen->UnrealizeCursor = spriteUnrealize;
    pScreen->DisplayCursor = spriteDisplay;
    return TRUE;
}

} // extern "C"
