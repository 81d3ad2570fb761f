// Filled polygons. A pixel is inside when its centre, moved an infinitely
// small step right and a smaller step down, is inside the path: that is the
// protocol's rule for centres on the boundary (interior to the right, or
// below on a horizontal edge). Vertices are integers, so each edge crosses
// the centre row y + 1/2 at a rational x and the first pixel right of it
// is an exact 64-bit division. Every shape goes through the same scan: the
// shape hint only allows speed, and a wrong hint still draws inside the
// drawable.
#include "mi_spans.h"

#include "vantor/module_libc.h"
#include "vantor/os.h"

namespace {

struct Edge {
    int32_t x0, y0, x1, y1; // y0 < y1
    int dir;                // +1 downwards in the path, -1 upwards
};

struct Crossing {
    int64_t x; // first pixel whose shifted centre is right of the edge
    int dir;
};

constinit bool toldNoMemory = false;

void noMemory()
{
    if (!toldNoMemory)
        ErrorF("miFillPolygon: no memory for the edges of a polygon; it is not drawn\n");
    toldNoMemory = true;
}

int64_t floorDiv(int64_t a, int64_t b) // b > 0
{
    int64_t q = a / b;
    if ((a % b) != 0 && a < 0)
        q--;
    return q;
}

int byTop(const void *a, const void *b)
{
    const Edge *ea = static_cast<const Edge *>(a), *eb = static_cast<const Edge *>(b);
    return ea->y0 < eb->y0 ? -1 : (ea->y0 > eb->y0 ? 1 : 0);
}

} // namespace

extern "C" void miFillPolygon(DrawableHeader *pDraw, GCRecord *pGC, int, int mode, int count, xPoint *points)
{
    if (count < 3 || !points)
        return;
    const mi::Bounds b = mi::boundsOf(pDraw);
    if (b.x1 < b.x0 || b.y1 < b.y0)
        return;
    auto *edges = static_cast<Edge *>(Xalloc(long(sizeof(Edge)) * count));
    auto *cross = static_cast<Crossing *>(Xalloc(long(sizeof(Crossing)) * count));
    if (!edges || !cross) {
        Xfree(edges);
        Xfree(cross);
        noMemory();
        return;
    }
    // Relative points add up in the request's 16-bit coordinates.
    int16_t px = points[0].x, py = points[0].y;
    const int16_t fx = px, fy = py;
    int ne = 0;
    int32_t ymin = py, ymax = py;
    for (int i = 1; i <= count; i++) {
        int16_t qx, qy;
        if (i == count) {
            qx = fx;
            qy = fy;
        } else if (mode == CoordModePrevious) {
            qx = int16_t(px + points[i].x);
            qy = int16_t(py + points[i].y);
        } else {
            qx = points[i].x;
            qy = points[i].y;
        }
        if (qy != py) {
            Edge &e = edges[ne++];
            if (py < qy)
                e = { px, py, qx, qy, 1 };
            else
                e = { qx, qy, px, py, -1 };
        }
        if (qy < ymin)
            ymin = qy;
        if (qy > ymax)
            ymax = qy;
        px = qx;
        py = qy;
    }
    qsort(edges, size_t(ne), sizeof(Edge), byTop);
    // Rows whose centres lie within the path and the drawable.
    const int32_t top = ymin > b.y0 ? ymin : b.y0;
    const int32_t bottom = ymax - 1 < b.y1 ? ymax - 1 : b.y1;
    const bool winding = pGC->fillRule == WindingRule;
    mi::SpanSink sink;
    mi::sinkInit(&sink, pDraw, pGC, 1);
    int first = 0; // edges before it end above the row
    for (int32_t y = top; y <= bottom; y++) {
        int nc = 0;
        while (first < ne && edges[first].y1 <= y)
            first++; // a prefix that has ended; later ones are checked below
        for (int i = first; i < ne && edges[i].y0 <= y; i++) {
            const Edge &e = edges[i];
            if (e.y1 <= y)
                continue;
            // Centre row Y = 2y + 1; the edge's doubled x there, minus the
            // pixel's half: (2 x0 dy + (2y + 1 - 2 y0) dx - dy) / (2 dy).
            const int64_t dy = int64_t(e.y1) - e.y0, dx = int64_t(e.x1) - e.x0;
            const int64_t num = 2 * int64_t(e.x0) * dy + (2 * int64_t(y) + 1 - 2 * int64_t(e.y0)) * dx - dy;
            cross[nc++] = { -floorDiv(-num, 2 * dy), e.dir };
        }
        // Insertion sort: few crossings per row.
        for (int i = 1; i < nc; i++) {
            Crossing c = cross[i];
            int j = i;
            while (j > 0 && cross[j - 1].x > c.x) {
                cross[j] = cross[j - 1];
                j--;
            }
            cross[j] = c;
        }
        int wind = 0;
        for (int i = 0; i + 1 < nc; i++) {
            wind += winding ? cross[i].dir : 1;
            const bool inside = winding ? wind != 0 : (wind & 1) != 0;
            if (!inside)
                continue;
            int64_t x0 = cross[i].x, x1 = cross[i + 1].x - 1;
            if (x0 < b.x0)
                x0 = b.x0;
            if (x1 > b.x1)
                x1 = b.x1;
            if (x0 <= x1)
                mi::sinkAdd(&sink, int(x0), int(x1), y);
        }
    }
    mi::sinkFlush(&sink);
    Xfree(edges);
    Xfree(cross);
}
