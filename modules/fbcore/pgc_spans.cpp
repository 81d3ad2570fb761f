// Span lists to and from drawables. Each span's pixels are one padded row
// of the span's width in the caller's buffer; the image primitives see the
// buffer as rows of 4 bytes, so a whole batch of spans is one call.
#include "pgc_draw.h"

using namespace pgc;

namespace {

constexpr char setNoMemory[] = "pgcSetSpans: no memory for the clipped spans of a request; they are not drawn";
constexpr char getNoMemory[] = "pgcGetSpans: no memory for the spans of a request; nothing is read";

// Bytes of spans gathered before a batch goes to the primitive.
constexpr int BATCH_BYTES = 32766;
constexpr int MAX_PIECES = 32767;

// A batch of pieces over the caller's buffer. A piece lies at a bit
// offset from the batch's first byte; it becomes a position in the rows of
// 4 bytes (row = offset / 32, pixel within the row), so no position leaves
// the 16-bit range however far a piece starts within its span.
struct SpanBatch {
    DrawableHeader *pDraw;
    DrawOpsRec *table;
    GCRecord *pGC; // null: reading
    int bpp;
    uint8_t *buffer; // the batch's first byte
    int64_t bytes = 0;
    int capacity = 0;
    int count = 0;
    xPoint *points = nullptr;
    BoxRecord *boxes = nullptr;

    void call(uint8_t *bits, int n, xPoint *pts, BoxRecord *bxs)
    {
        if (pGC)
            table->WriteImage(pDraw, bits, 4, n, pts, bxs, pGC->alu, pGC->planemask);
        else
            table->ReadImage(pDraw, bits, 4, n, pts, bxs);
    }
    void flush()
    {
        if (count)
            call(buffer, count, points, boxes);
        count = 0;
    }
    // The piece of width len at absolute (x, y) whose pixels start at
    // pixel offset within the current span.
    void add(int x, int y, int offset, int len)
    {
        const int64_t bit = bytes * 8 + int64_t(offset) * bpp;
        const int64_t row = bit / 32;
        const int col = int(bit % 32) / bpp;
        if (row > 32767) {
            // Too far into the batch for a 16-bit row: a call of its own.
            uint8_t *bits = buffer + row * 4;
            xPoint p;
            BoxRecord b;
            if (pGC) {
                p = { int16_t(col), 0 };
                b = { int16_t(x), int16_t(y), int16_t(x + len), int16_t(y + 1) };
            } else {
                p = { int16_t(x), int16_t(y) };
                b = { int16_t(col), 0, int16_t(col + len), 1 };
            }
            call(bits, 1, &p, &b);
            return;
        }
        if (count == capacity)
            flush();
        if (pGC) {
            points[count] = { int16_t(col), int16_t(row) };
            boxes[count] = { int16_t(x), int16_t(y), int16_t(x + len), int16_t(y + 1) };
        } else {
            points[count] = { int16_t(x), int16_t(y) };
            boxes[count] = { int16_t(col), int16_t(row), int16_t(col + len), int16_t(row + 1) };
        }
        count++;
    }
    // After each span: its row's bytes; a full batch goes out.
    void next(int width)
    {
        bytes += imageRowSize(width, pDraw->depth);
        if (bytes > BATCH_BYTES) {
            flush();
            buffer += bytes;
            bytes = 0;
        }
    }
};

// The visible piece of [x, x + w) within [left, right).
inline bool visible(int x, int w, int left, int right, int *start, int *end)
{
    const int64_t e = int64_t(x) + w;
    *start = x > left ? x : left;
    *end = int(e < right ? e : right);
    return *start < *end;
}

} // namespace

extern "C" {

void pgcSetSpans(DrawableHeader *pDraw, GCRecord *pGC, char *src, xPoint *points, int *widths, int count,
                 int sorted)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    RegionRecord *clip = priv->compositeClip;
    if (!clip || count <= 0 || !src)
        return;
    BoxRecord one;
    const bool single = oneBoxClip(clip, &one);
    const int nClip = single ? 1 : RegionBoxCount(clip);
    if (nClip <= 0)
        return;
    const BoxRecord *clipBoxes = single ? &one : RegionBoxes(clip);
    const int64_t capacity64 = int64_t(count) * nClip;
    const int capacity = int(capacity64 < MAX_PIECES ? capacity64 : MAX_PIECES);
    SpanBatch batch{ pDraw, pgcDrawOps(pDraw), pGC, pDraw->bitsPerPixel, reinterpret_cast<uint8_t *>(src) };
    batch.capacity = capacity;
    batch.points = tempList<xPoint>(capacity, setNoMemory);
    batch.boxes = tempList<BoxRecord>(capacity, setNoMemory);
    if (!batch.points || !batch.boxes) {
        Xfree(batch.points);
        Xfree(batch.boxes);
        return;
    }
    int carried = 0; // the sorted walk's box position
    for (int i = 0; i < count; i++) {
        const int w = widths[i];
        if (w > 0) {
            const int x = points[i].x + pDraw->x, y = points[i].y + pDraw->y;
            int start, end;
            if (single || !sorted) {
                for (int c = 0; c < nClip; c++) {
                    const BoxRecord &b = clipBoxes[c];
                    if (y >= b.y1 && y < b.y2 && visible(x, w, b.x1, b.x2, &start, &end))
                        batch.add(start, y, start - x, end - start);
                }
            } else {
                if (points[i].y >= pDraw->height)
                    break;
                int c = carried;
                while (c < nClip && clipBoxes[c].y2 <= y)
                    c++;
                carried = c;
                const int64_t spanEnd = int64_t(x) + w;
                for (; c < nClip; c++) {
                    const BoxRecord &b = clipBoxes[c];
                    if (b.y1 > y || b.x1 > spanEnd)
                        break;
                    if (b.x2 <= x)
                        continue;
                    if (visible(x, w, b.x1, b.x2, &start, &end))
                        batch.add(start, y, start - x, end - start);
                    if (spanEnd <= b.x2)
                        break;
                }
            }
        }
        batch.next(w);
    }
    batch.flush();
    Xfree(batch.points);
    Xfree(batch.boxes);
}

void pgcGetSpans(DrawableHeader *pDraw, int, xPoint *points, int *widths, int count, char *dst)
{
    if (count <= 0 || !dst)
        return;
    // Windows and frame-buffer pixmaps are only read while the screen owns the display.
    const bool memoryPixmap = pDraw->type == DRAWABLE_PIXMAP && !(pDraw->drawableClass & PGC_PIX_IN_FB);
    if (!memoryPixmap && !screenActive(pDraw->pScreen))
        return;
    const int left = pDraw->x, right = pDraw->x + pDraw->width;
    const int top = pDraw->y, bottom = pDraw->y + pDraw->height;
    const int capacity = count < MAX_PIECES ? count : MAX_PIECES;
    SpanBatch batch{ pDraw, pgcDrawOps(pDraw), nullptr, pDraw->bitsPerPixel, reinterpret_cast<uint8_t *>(dst) };
    batch.capacity = capacity;
    batch.points = tempList<xPoint>(capacity, getNoMemory);
    batch.boxes = tempList<BoxRecord>(capacity, getNoMemory);
    if (batch.points && batch.boxes) {
        for (int i = 0; i < count; i++) {
            const int x = points[i].x, y = points[i].y, w = widths[i];
            int start, end;
            if (w > 0 && y >= top && y < bottom && visible(x, w, left, right, &start, &end))
                batch.add(start, y, start - x, end - start);
            batch.next(w);
        }
        batch.flush();
    }
    Xfree(batch.points);
    Xfree(batch.boxes);
}

} // extern "C"
