// The screen saver: blanking through the screen, or a saver window over
// the whole screen (black, or the root's background with the logo drawn at
// a random place), moved a little at every cycle.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ddx/ddx.h"
#include "dix/globals.h"
#include "dix/window_internal.h"
#include "vantor/colormap.h"
#include "vantor/gc.h"
#include "vantor/screen.h"

namespace {

// How far the saver window reaches past the top-left corner, so that it
// can be moved about without uncovering the screen.
constexpr int kRandomWidth = 32;

bool hasSaverWindow(int i)
{
    return savedScreenInfo[i].pWindow != nullptr;
}

// The X Window System logo at a random place of the screen, in the window
// that covers it: a thin stroke and a thick one crossing, cut into shape
// by polygons of the background.
void drawLogo(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    DrawableHeader *pDraw = &pWin->drawable;
    GCRecord *pGC = GetScratchGC(pScreen->rootDepth, pScreen);
    if (!pGC)
        return;
    int width = pScreen->width;
    int height = pScreen->height;
    int x = -pWin->origin.x;
    int y = -pWin->origin.y;

    ChangeGCVal fore[2], back[2];
    fore[0].val = rand() % 100 > 17 ? pScreen->blackPixel : pScreen->whitePixel;
    if (pWin->backgroundState == BackgroundStatePixel) {
        XID map = pWin->optional ? pWin->optional->colormap : FindWindowWithOptional(pWin)->optional->colormap;
        auto *cmap = static_cast<ColormapRecord *>(LookupIDByType(map, RT_COLORMAP));
        if (cmap) {
            uint32_t pixels[2] = {fore[0].val, static_cast<uint32_t>(pWin->background.pixel)};
            xrgb rgb[2];
            if (QueryColors(cmap, 2, pixels, rgb) == Success && rgb[0].red == rgb[1].red &&
                rgb[0].green == rgb[1].green && rgb[0].blue == rgb[1].blue)
                fore[0].val = fore[0].val == pScreen->blackPixel ? pScreen->whitePixel : pScreen->blackPixel;
        }
    }
    fore[1].val = FillSolid;
    uint32_t foreMask = GCForeground | GCFillStyle;
    uint32_t backMask;
    if (pWin->backgroundState == BackgroundStatePixel) {
        back[0].val = static_cast<uint32_t>(pWin->background.pixel);
        back[1].val = FillSolid;
        backMask = GCForeground | GCFillStyle;
    } else {
        ChangeGCVal origin[2];
        origin[0].val = 0;
        origin[1].val = 0;
        dixChangeGC(nullptr, pGC, GCTileStipXOrigin | GCTileStipYOrigin, nullptr, origin);
        back[0].val = FillTiled;
        back[1].ptr = pWin->background.pixmap;
        backMask = GCFillStyle | GCTile;
    }

    int size = width < height ? width : height;
    if (size > kRandomWidth)
        size = kRandomWidth + rand() % (size - kRandomWidth);
    size &= ~1;
    if (width > size)
        x += rand() % (width - size);
    if (height > size)
        y += rand() % (height - size);
    int thin = size / 11;
    if (thin < 1)
        thin = 1;
    int gap = (thin + 3) / 4;
    int d31 = thin + thin + gap;

    auto fill = [&](uint32_t mask, const ChangeGCVal *values, std::initializer_list<int> xy) {
        xPoint poly[4];
        const int *v = xy.begin();
        for (int i = 0; i < 4; i++)
            poly[i] = {static_cast<INT16>(x + v[2 * i]), static_cast<INT16>(y + v[2 * i + 1])};
        if (mask)
            dixChangeGC(nullptr, pGC, mask, nullptr, values);
        ValidateGC(pDraw, pGC);
        pGC->ops->FillPolygon(pDraw, pGC, Convex, CoordModeOrigin, 4, poly);
    };
    // The thin stroke, from the top right to the bottom left.
    fill(foreMask, fore, {size, 0, size - d31, 0, 0, size, d31, size});
    // What the lower half of the thin stroke does not keep.
    fill(backMask, back, {d31 / 2, size, size / 2, size / 2, size / 2 + (d31 - d31 / 2), size / 2, d31, size});
    // What the upper half does not keep.
    fill(0, back, {size - d31 / 2, 0, size / 2, size / 2, size / 2 - (d31 - d31 / 2), size / 2, size - d31, 0});
    // The thick stroke, from the top left to the bottom right.
    fill(foreMask, fore, {0, 0, size / 4, 0, size, size, size - size / 4, size});
    // The gap through it.
    fill(backMask, back, {size - thin, 0, size - (thin + gap), 0, thin, size, thin + gap, size});
    FreeScratchGC(pGC);
}

bool tileScreenSaver(int i, int kind)
{
    WindowRecord *root = WindowTable[i];
    ScreenRecord *pScreen = screenInfo.screens[i];
    XID attributes[3];
    uint32_t mask = 0;
    int n = 0;
    if (kind == SCREEN_IS_TILED) {
        if (root->backgroundState == BackgroundStatePixel) {
            attributes[n++] = static_cast<XID>(root->background.pixel);
            mask |= CWBackPixel;
        } else if (root->backgroundState == BackgroundStatePixmap) {
            attributes[n++] = None;
            mask |= CWBackPixmap;
        }
    } else {
        attributes[n++] = pScreen->blackPixel;
        mask |= CWBackPixel;
    }
    attributes[n++] = xTrue;
    mask |= CWOverrideRedirect;
    // The invisible cursor comes with the cursor layer; until then the
    // saver window inherits the root's.
    int result = Success;
    WindowRecord *pWin = CreateWindow(savedScreenInfo[i].wid, root, -kRandomWidth, -kRandomWidth,
                                      static_cast<unsigned int>(pScreen->width + kRandomWidth),
                                      static_cast<unsigned int>(pScreen->height + kRandomWidth), 0, InputOutput,
                                      mask, attributes, 0, serverClient, wVisual(root), &result);
    savedScreenInfo[i].pWindow = pWin;
    if (!pWin)
        return false;
    if (!AddResource(pWin->drawable.id, RT_WINDOW, pWin)) {
        savedScreenInfo[i].pWindow = nullptr;
        return false;
    }
    if (mask & CWBackPixmap) {
        pWin->backgroundState = BackgroundStatePixmap;
        MakeRootTile(pWin);
        pScreen->ChangeWindowAttributes(pWin, CWBackPixmap);
    }
    MapWindow(pWin, serverClient);
    if (kind == SCREEN_IS_TILED && logoScreenSaver)
        drawLogo(pWin);
    return true;
}

} // namespace

extern "C" {

void SaveScreens(int on, int mode)
{
    int what;
    int type;
    if (on == SCREEN_SAVER_FORCER) {
        UpdateCurrentTime();
        lastDeviceEventTime = currentTime;
        what = mode == ScreenSaverReset ? SCREEN_SAVER_OFF : SCREEN_SAVER_ON;
        type = what;
    } else {
        what = on;
        type = what == screenIsSaved ? SCREEN_SAVER_CYCLE : what;
    }
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        ScreenSaverStuffRecord &saver = savedScreenInfo[i];
        if (on == SCREEN_SAVER_FORCER)
            pScreen->SaveScreen(pScreen, on);
        if (saver.ExternalScreenSaver && saver.ExternalScreenSaver(pScreen, type, on == SCREEN_SAVER_FORCER))
            continue;
        if (type == screenIsSaved)
            continue;
        switch (type) {
        case SCREEN_SAVER_OFF:
            if (saver.blanked == SCREEN_IS_BLANKED) {
                pScreen->SaveScreen(pScreen, what);
            } else if (hasSaverWindow(i)) {
                saver.pWindow = nullptr;
                FreeResource(saver.wid, RT_NONE);
            }
            break;
        case SCREEN_SAVER_CYCLE:
            if (saver.blanked == SCREEN_IS_TILED && hasSaverWindow(i)) {
                WindowRecord *pWin = saver.pWindow;
                // The root's clip is computed as usual while the window moves.
                screenIsSaved = SCREEN_SAVER_OFF;
                if (logoScreenSaver)
                    pScreen->ClearToBackground(pWin, 0, 0, 0, 0, FALSE);
                pScreen->MoveWindow(pWin, -(rand() % kRandomWidth), -(rand() % kRandomWidth), pWin->nextSib, VTMove);
                if (logoScreenSaver)
                    drawLogo(pWin);
                screenIsSaved = SCREEN_SAVER_ON;
            } else if (saver.blanked == SCREEN_IS_BLANKED) {
                pScreen->SaveScreen(pScreen, type);
            }
            break;
        case SCREEN_SAVER_ON:
            if (ScreenSaverBlanking != DontPreferBlanking) {
                if (pScreen->SaveScreen(pScreen, what)) {
                    saver.blanked = SCREEN_IS_BLANKED;
                    break;
                }
                if (ScreenSaverAllowExposures != DontAllowExposures && tileScreenSaver(i, SCREEN_IS_BLACK)) {
                    saver.blanked = SCREEN_IS_BLACK;
                    break;
                }
            }
            if (ScreenSaverAllowExposures != DontAllowExposures && tileScreenSaver(i, SCREEN_IS_TILED))
                saver.blanked = SCREEN_IS_TILED;
            else
                saver.blanked = SCREEN_ISNT_SAVED;
            break;
        default:
            break;
        }
    }
    screenIsSaved = what;
}

} // extern "C"
