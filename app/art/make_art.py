#!/usr/bin/env python3
"""Draws the program's icons and tool bar images and writes them as .ico
files (32-bit with alpha) beside this script. Everything is drawn here from
simple shapes; rerun after changing a drawing."""
import math
import os
import struct

SS = 4  # samples per pixel in each direction


def render(size, layers):
    """layers: list of (inside(x, y) -> bool in 0..1 units, (r, g, b, a)). Returns rows of RGBA."""
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    cr, cg, cb, ca = 0.0, 0.0, 0.0, 0.0
                    for inside, (lr, lg, lb, la) in layers:
                        if inside(x, y):
                            al = la / 255.0
                            cr = lr * al + cr * (1 - al)
                            cg = lg * al + cg * (1 - al)
                            cb = lb * al + cb * (1 - al)
                            ca = al + ca * (1 - al)
                    r += cr; g += cg; b += cb; a += ca
            n = SS * SS
            a /= n
            if a > 0:
                row.append((int(r / n / a + 0.5), int(g / n / a + 0.5), int(b / n / a + 0.5), int(a * 255 + 0.5)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def circle(cx, cy, rad):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def segment(x1, y1, x2, y2, width):
    def inside(x, y):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        px, py = x1 + t * dx, y1 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def arc(cx, cy, outer, inner, start_deg, end_deg):
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not inner * inner <= d2 <= outer * outer:
            return False
        ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start_deg <= ang <= end_deg if start_deg <= end_deg else ang >= start_deg or ang <= end_deg
    return inside


def any_of(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# --- drawings ---------------------------------------------------------------

def shield(fill, edge):
    outline = [(0.5, 0.04), (0.9, 0.18), (0.86, 0.55), (0.5, 0.97), (0.14, 0.55), (0.1, 0.18)]
    inner = [(0.5, 0.11), (0.83, 0.23), (0.79, 0.53), (0.5, 0.89), (0.21, 0.53), (0.17, 0.23)]
    return [(polygon(outline), edge), (polygon(inner), fill)]


def app_icon():
    layers = shield((36, 92, 170, 255), (18, 44, 92, 255))
    layers += [(ring(0.45, 0.43, 0.2, 0.13), (255, 255, 255, 255)),
               (segment(0.59, 0.58, 0.72, 0.72, 0.09), (255, 255, 255, 255)),
               (circle(0.45, 0.43, 0.13), (255, 70, 60, 200))]
    return layers


def magnifier(glass, frame, handle):
    return [(circle(0.4, 0.4, 0.27), glass),
            (ring(0.4, 0.4, 0.33, 0.25), frame),
            (segment(0.63, 0.63, 0.88, 0.88, 0.15), handle)]


def pin(head, needle):
    return [(segment(0.45, 0.55, 0.16, 0.86, 0.07), needle),
            (polygon([(0.55, 0.08), (0.92, 0.45), (0.78, 0.52), (0.48, 0.22)]), head),
            (polygon([(0.35, 0.35), (0.65, 0.65), (0.56, 0.74), (0.26, 0.44)]), head),
            (segment(0.5, 0.3, 0.7, 0.5, 0.2), head)]


def help_mark(disc, mark):
    return [(circle(0.5, 0.5, 0.44), disc),
            (arc(0.5, 0.38, 0.2, 0.11, 180, 90), mark),
            (segment(0.62, 0.47, 0.5, 0.56, 0.1), mark),
            (segment(0.5, 0.56, 0.5, 0.64, 0.1), mark),
            (circle(0.5, 0.77, 0.06), mark)]


def state_colours(state):
    """Colours of the tool images: normal, highlighted (brighter) and disabled (grey)."""
    if state == "normal":
        return dict(blue=(40, 90, 170, 255), glass=(190, 220, 250, 255), dark=(70, 50, 30, 255),
                    red=(200, 40, 40, 255), metal=(110, 110, 120, 255), white=(255, 255, 255, 255))
    if state == "hot":
        return dict(blue=(50, 130, 230, 255), glass=(220, 240, 255, 255), dark=(120, 80, 40, 255),
                    red=(240, 70, 60, 255), metal=(140, 140, 150, 255), white=(255, 255, 255, 255))
    return dict(blue=(150, 150, 150, 255), glass=(225, 225, 225, 255), dark=(140, 140, 140, 255),
                red=(160, 160, 160, 255), metal=(170, 170, 170, 255), white=(245, 245, 245, 255))


# --- .ico writing -------------------------------------------------------------

def ico_bytes(images):
    """images: list of (size, rows of RGBA)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    blobs = b""
    offset = 6 + 16 * len(images)
    for size, rows in images:
        bmp = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        for row in reversed(rows):
            for r, g, b, a in row:
                bmp += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            bmp += bytes(bits)
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(bmp), offset)
        offset += len(bmp)
        blobs += bmp
    return header + entries + blobs


def write_icon(name, layers_for_size, sizes):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with open(path, "wb") as f:
        f.write(ico_bytes([(s, render(s, layers_for_size)) for s in sizes]))


def main():
    write_icon("Kelvaro.ico", app_icon(), [16, 24, 32, 48, 64])
    for state, suffix in (("normal", ""), ("hot", "_hot"), ("disabled", "_off")):
        c = state_colours(state)
        write_icon("analyze%s.ico" % suffix, magnifier(c["glass"], c["blue"], c["dark"]), [24, 30, 36, 48])
        write_icon("stayontop%s.ico" % suffix, pin(c["red"], c["metal"]), [24, 30, 36, 48])
        write_icon("help%s.ico" % suffix, help_mark(c["blue"], c["white"]), [24, 30, 36, 48])


if __name__ == "__main__":
    main()
