"""Polygons, wide lines with every cap and join, and dashed wide lines drawn
by python3-xlib on the test board, read back with GetImage and compared
with rasterisers written here from the protocol's rules. Everything is
drawn with GXxor on a window away from (0, 0) through a clip of several
rectangles: a pixel drawn twice would read back as not drawn.

Usage: test_mi_lines.py VANTOR DISPLAY
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vantor_e2e import ServerFailed, VantorServer, run_cases  # noqa: E402

VANTOR, DISPLAY = sys.argv[1], int(sys.argv[2])
TRUECOLOR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "ddx",
                         "Vantor-truecolor.ini")
WX, WY, W, H = 37, 23, 120, 90
CLIP = [(0, 0, 70, 50), (80, 0, 40, 90), (0, 60, 120, 30)]


def centre(x, y):
    # The pixel's centre moved a little right and a littler down: the
    # protocol's rule for centres on a boundary.
    return x + 0.5 + 1e-7, y + 0.5 + 1e-9


def in_polygon(pts, px, py, winding):
    crossings = wind = 0
    for i, a in enumerate(pts):
        b = pts[(i + 1) % len(pts)]
        if (a[1] <= py) == (b[1] <= py):
            continue
        x = a[0] + (py - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
        if x > px:
            crossings += 1
            wind += 1 if b[1] > a[1] else -1
    return wind != 0 if winding else crossings % 2 == 1


def in_convex(poly, px, py):
    sign = 0
    for i, a in enumerate(poly):
        b = poly[(i + 1) % len(poly)]
        c = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0])
        s = (c > 0) - (c < 0)
        if s == 0:
            continue
        if sign and s != sign:
            return False
        sign = s
    return sign != 0


def in_wide(pts, w, cap, join, px, py):
    r = w / 2
    n = len(pts)
    closed = n > 2 and pts[0] == pts[-1]

    def disc(c):
        return (px - c[0]) ** 2 + (py - c[1]) ** 2 < r * r

    for i in range(n - 1):
        a, b = pts[i], pts[i + 1]
        ln = math.hypot(b[0] - a[0], b[1] - a[1])
        u = ((b[0] - a[0]) / ln, (b[1] - a[1]) / ln)
        along = (px - a[0]) * u[0] + (py - a[1]) * u[1]
        perp = -(px - a[0]) * u[1] + (py - a[1]) * u[0]
        if abs(perp) < r and 0 < along < ln:
            return True
        first, last = i == 0 and not closed, i == n - 2 and not closed
        if cap == 3 and abs(perp) < r and ((first and -r < along <= 0) or (last and ln <= along < ln + r)):
            return True
        if cap == 2 and ((first and disc(a)) or (last and disc(b))):
            return True
        if i + 2 < n or closed:
            j = i + 1 if i + 2 < n else 0
            c = pts[j + 1]
            l2 = math.hypot(c[0] - b[0], c[1] - b[1])
            u2 = ((c[0] - b[0]) / l2, (c[1] - b[1]) / l2)
            turn = u[0] * u2[1] - u[1] * u2[0]
            if abs(turn) < 1e-12 and (u[0] * u2[0] + u[1] * u2[1] > 0 or join != 1):
                continue
            if join == 1:
                if disc(b):
                    return True
                continue
            s = -1 if turn > 0 else 1
            c1 = (b[0] - s * r * u[1], b[1] + s * r * u[0])
            c2 = (b[0] - s * r * u2[1], b[1] + s * r * u2[0])
            interior = math.degrees(math.acos(max(-1, min(1, -(u[0] * u2[0] + u[1] * u2[1])))))
            if join == 0 and interior >= 11:
                t = ((c2[0] - c1[0]) * u2[1] - (c2[1] - c1[1]) * u2[0]) / turn
                tip = (c1[0] + t * u[0], c1[1] + t * u[1])
                if in_convex([b, c1, tip, c2], px, py):
                    return True
            elif in_convex([b, c1, c2], px, py):
                return True
    return False


def in_clip(x, y):
    return any(cx <= x < cx + cw and cy <= y < cy + ch for cx, cy, cw, ch in CLIP)


def check(name, want, tolerated=0):
    from Xlib import X
    img = win.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF)
    data = img.data
    stride = len(data) // H
    bpp = stride // W if stride // W in (1, 2, 4) else 1
    wrong = []
    for y in range(H):
        for x in range(W):
            v = int.from_bytes(data[y * stride + x * bpp:y * stride + (x + 1) * bpp], "little")
            expected = 1 if in_clip(x, y) and want(*centre(x, y)) else 0
            if v != expected:
                wrong.append((x, y, v))
    assert len(wrong) <= tolerated, "%s: %d pixels differ, first %s" % (name, len(wrong), wrong[:8])


def clear():
    win.clear_area(0, 0, W, H)


POLYGONS = [
    [(5, 5), (100, 12), (30, 80)],
    [(10, 10), (110, 40), (10, 85), (45, 40)],
    [(60, 2), (80, 88), (5, 30), (115, 30), (40, 88)],
    [(10, 10), (100, 80), (100, 10), (10, 80)],
]

LINES = [
    ([(10, 20), (100, 20)], 7),
    ([(10, 80), (35, 15), (60, 80), (85, 15), (110, 70)], 8),
    ([(15, 15), (105, 15), (105, 75), (15, 75), (15, 15)], 9),
    ([(10, 40), (110, 46), (10, 52)], 5),
]


def test_polygons():
    from Xlib import X
    for pts in POLYGONS:
        for rule in (X.EvenOddRule, X.WindingRule):
            for shape in (X.Complex, X.Nonconvex, X.Convex):
                clear()
                gc.change(fill_rule=rule)
                win.fill_poly(gc, shape, X.CoordModeOrigin, pts)
                check("polygon %s rule %d shape %d" % (pts, rule, shape),
                      lambda px, py: in_polygon(pts, px, py, rule == X.WindingRule))


def test_wide_lines():
    for pts, w in LINES:
        for cap in (1, 2, 3):
            for join in (0, 1, 2):
                clear()
                gc.change(line_width=w, cap_style=cap, join_style=join, line_style=0)
                win.poly_line(gc, 0, pts)
                check("line %s width %d cap %d join %d" % (pts, w, cap, join),
                      lambda px, py: in_wide(pts, w, cap, join, px, py), 2 if join == 2 else 0)


def test_double_dashes_cover_the_solid_line():
    from Xlib import X
    for pts, w in LINES:
        clear()
        gc.change(line_width=w, cap_style=X.CapButt, join_style=X.JoinRound, line_style=X.LineDoubleDash,
                  dashes=5, background=1)
        win.poly_line(gc, 0, pts)
        check("double dash %s" % (pts,), lambda px, py: in_wide(pts, w, 1, 1, px, py))
        clear()
        gc.change(line_style=X.LineOnOffDash)
        win.poly_line(gc, 0, pts)
        gc.change(line_style=X.LineSolid)
        img = win.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF).data
        lit = sum(1 for b in img if b)
        assert 0 < lit, "on-off dashes draw nothing"


def run_on(settings):
    global win, gc
    from Xlib import X, display
    global DISPLAY
    kw = {"settings": settings} if settings else {}
    # The display given, or the next free one of 190-199 when another run
    # holds it.
    srv = None
    for n in [DISPLAY] + [n for n in range(190, 200) if n != DISPLAY]:
        srv = VantorServer(VANTOR, n, **kw)
        try:
            srv.start()
        except ServerFailed as e:
            srv.cleanup()
            if "listening sockets" not in str(e) or n == 199:
                raise
            continue
        DISPLAY = n
        break
    try:
        d = display.Display(":%d" % DISPLAY)
        s = d.screen()
        win = s.root.create_window(WX, WY, W, H, 0, s.root_depth, background_pixel=0,
                                   event_mask=X.ExposureMask | X.StructureNotifyMask)
        win.map()
        d.sync()
        while d.next_event().type != X.MapNotify:
            pass
        gc = win.create_gc(foreground=1, function=X.GXxor)
        gc.set_clip_rectangles(0, 0, [dict(x=x, y=y, width=w, height=h) for x, y, w, h in CLIP], X.Unsorted)
        tag = " (depth %d)" % s.root_depth
        status = 0
        try:
            run_cases([
                ("polygons in both rules and every shape hint" + tag, test_polygons),
                ("wide lines with every cap and join" + tag, test_wide_lines),
                ("double dashes cover the solid line" + tag, test_double_dashes_cover_the_solid_line),
            ])
        except SystemExit as e:  # run_cases ends with the status
            status = e.code
        d.close()
        return status
    finally:
        srv.__exit__(*sys.exc_info())


if __name__ == "__main__":
    # The 8-bit screen, then the true-colour one.
    sys.exit(max(run_on(None), run_on(TRUECOLOR)))
