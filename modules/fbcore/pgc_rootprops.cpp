// What the root window tells clients about the screen: its overlay
// visuals and its colour characterization, and the exposure hook of the
// start-up logo (this build shows no logo: the hook only hands the first
// exposure on).
#include <X11/Xatom.h>

#include "pgc_screen.h"

#include "vantor/atom.h"
#include "vantor/window.h"
#include "vantor/xcfg_records.h"

extern "C" int ChangeWindowProperty(WindowRecord *pWin, Atom property, Atom type, int format, int mode,
                                    unsigned long count, void *value, int sendevent);

namespace {

using pgc::ddxPriv;

int32_t fixed27(float v)
{
    return int32_t(double(v) * 134217728.0);
}

Atom atomOf(const char *name)
{
    return MakeAtom(name, unsigned(strlen(name)), TRUE);
}

void putInt32(WindowRecord *root, const char *name, Atom type, const int32_t *values, int count)
{
    Atom prop = atomOf(name);
    if (prop != None)
        ChangeWindowProperty(root, prop, type, 32, PropModeReplace, unsigned(count), const_cast<int32_t *>(values), FALSE);
}

// One correction entry for vid into out; returns the values written.
int correctionEntry(PgcScreenRec *priv, bool colour, uint32_t vid, uint16_t *out)
{
    int n = 0;
    out[n++] = uint16_t(vid >> 16);
    out[n++] = uint16_t(vid);
    out[n++] = 1;
    out[n++] = uint16_t(colour ? 3 : 1);
    for (int c = colour ? 0 : 1; c < (colour ? 3 : 2); c++) {
        out[n++] = uint16_t(priv->gammaSize - 1);
        for (int i = 0; i < priv->gammaSize; i++)
            out[n++] = priv->gammaRamp[c][i];
    }
    return n;
}

} // namespace

extern "C" {

void pgcAddRootProperties(WindowRecord *root)
{
    ScreenRecord *pScreen = root->drawable.pScreen;
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (priv->overlay) {
        int count = 0;
        for (int g = 0; g < priv->numCmapGroups; g++)
            if (priv->cmapGroups[g].layer == 1)
                count += priv->cmapGroups[g].numVids;
        auto *v = static_cast<int32_t *>(Xalloc(count * 4 * sizeof(int32_t) + 4));
        if (v) {
            int n = 0;
            for (int g = 0; g < priv->numCmapGroups; g++) {
                if (priv->cmapGroups[g].layer != 1)
                    continue;
                for (int k = 0; k < priv->cmapGroups[g].numVids; k++) {
                    v[n++] = int32_t(priv->cmapGroups[g].vids[k]);
                    v[n++] = 1;
                    v[n++] = ddx->visual ? ddx->visual->transparentPixel : 0;
                    v[n++] = 1;
                }
            }
            Atom a = atomOf("SERVER_OVERLAY_VISUALS");
            if (a != None)
                ChangeWindowProperty(root, a, a, 32, PropModeReplace, unsigned(n), v, FALSE);
            Xfree(v);
        }
    }
    const XcfgVDIFRec *m = ddx->monitor;
    if (!m)
        return;
    const bool colour = m->monitorType != 0;
    if (!colour) {
        int32_t w[3] = { fixed27(priv->whitePoint[0]), fixed27(priv->whitePoint[1]), fixed27(priv->whitePoint[2]) };
        putInt32(root, "XDCCC_GRAY_SCREENWHITEPOINT", XA_INTEGER, w, 3);
    } else {
        int32_t mat[18];
        for (int i = 0; i < 9; i++) {
            mat[i] = fixed27(priv->xyzToRGB[i]);
            mat[9 + i] = fixed27(priv->rgbToXYZ[i]);
        }
        putInt32(root, "XDCCC_LINEAR_RGB_MATRICES", XA_INTEGER, mat, 18);
    }
    if (priv->gammaSize < 2)
        return;
    const int entrySize = 4 + (colour ? 3 : 1) * (1 + priv->gammaSize);
    const bool perVisual = (pgc::screenConfig(pScreen) & PGC_CONFIG_GAMMA) != 0;
    const int entries = perVisual ? pScreen->numVisuals : 1;
    auto *out = static_cast<uint16_t *>(Xalloc((entries > 0 ? entries : 1) * entrySize * sizeof(uint16_t)));
    if (!out)
        return;
    int n = 0;
    if (!perVisual) {
        n = correctionEntry(priv, colour, 0, out);
    } else {
        for (int i = 0; i < pScreen->numVisuals; i++) {
            const VisualRecord &v = pScreen->visuals[i];
            CmapGroupRec *g = pgcFindCmapGroup(pScreen, v.vid);
            if (v.visualClass == TrueColor && g && g->colorModel == 2 && g->hwEntries)
                continue;
            n += correctionEntry(priv, colour, v.vid, out + n);
        }
    }
    Atom a = atomOf("XDCCC_LINEAR_RGB_CORRECTION");
    if (a != None && n)
        ChangeWindowProperty(root, a, XA_INTEGER, 16, PropModeReplace, unsigned(n), out, FALSE);
    Xfree(out);
}

void pgcRootWindowProperties(WindowRecord *root)
{
    pgcAddRootProperties(root);
}

// The first exposure of a screen: without a logo the screen's own
// exposure procedure is put back at once and handles it.
void pgcAddWindowExposures(WindowRecord *pWin, RegionRecord *region, RegionRecord *other)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    auto saved = reinterpret_cast<void (*)(WindowRecord *, RegionRecord *, RegionRecord *)>(priv->savedWindowExposures);
    pScreen->WindowExposures = saved;
    priv->savedWindowExposures = nullptr;
    if (saved)
        saved(pWin, region, other);
}

void pgcInitLogo(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    priv->savedWindowExposures = reinterpret_cast<void *>(pScreen->WindowExposures);
    pScreen->WindowExposures = pgcAddWindowExposures;
}

} // extern "C"
