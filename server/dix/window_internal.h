// Helpers shared by the window files of the protocol core.
#pragma once

#include "dix/dix_os.h"
#include "dix/property.h"
#include "dix/selection.h"
#include "dix/window.h"
#include "vantor/hooks.h"
#include "vantor/region.h"
#include "vantor/resource.h"
#include "vantor/xdefs.h"

extern "C" {

// Makes the 4 x 4 root tile the root window's background pixmap; the
// server stops when it cannot be made.
int MakeRootTile(WindowRecord *pWin);

} // extern "C"

namespace dixwin {

inline uint32_t allMasks(const WindowRecord *pWin)
{
    return pWin->eventMask | wOtherEventMasks(pWin);
}
// Someone selected StructureNotify on the window, SubstructureNotify or
// SubstructureRedirect on it.
inline bool strSend(const WindowRecord *pWin)
{
    return (allMasks(pWin) & StructureNotifyMask) != 0;
}
inline bool subSend(const WindowRecord *pWin)
{
    return pWin && (allMasks(pWin) & SubstructureNotifyMask) != 0;
}
inline bool subStrSend(const WindowRecord *pWin, const WindowRecord *pParent)
{
    return strSend(pWin) || subSend(pParent);
}
inline bool redirectSend(const WindowRecord *pWin)
{
    return (allMasks(pWin) & SubstructureRedirectMask) != 0;
}
// The save-under bookkeeping is the protocol core's on this screen.
inline bool dixSaveUnders(const WindowRecord *pWin)
{
    return pWin->drawable.pScreen->saveUnderSupport == SAVE_UNDER_DIX;
}

} // namespace dixwin
