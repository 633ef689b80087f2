#!/usr/bin/env python3
"""Draws Velmaro's image assets from vector geometry.

Rerun from the repository root:

    python3 scripts/make-assets.py [--world-data DIR] [--output DIR]

Needs only Python 3.9+ and its standard library (zlib, struct, json): the shapes are rasterised
here with an anti-aliasing scanline filler, so no imaging library is involved. The world map reads
the Natural Earth land outline `land-50m.json` (TopoJSON, from the world-atlas package) in
--world-data, by default /work/shared/data/world, whose LICENSE-world-atlas is copied beside
the map.

Writes into assets/ (or --output):
  velmaro_icon_compass.png   256 x 256 RGBA program icon
  velmaro_icon_compass.ico   Windows icon, 16/24/32/48/64/128 px as 32-bit DIBs and 256 px as PNG
  world_map_mapswire.png     200 x 100 equirectangular world-map badge
  LICENSE-world-atlas        licence notice of the map data packaging

and into packaging/icons (or --icon-theme-output), for the Linux desktop's hicolor icon theme:
  hicolor/<N>x<N>/apps/net.velmaro.Velmaro.png   N = 16, 32, 48, 64, 128, 256, 512
  hicolor/scalable/apps/net.velmaro.Velmaro.svg  the same shapes as SVG paths (256-unit grid)

The output is deterministic: rerunning on the same inputs gives byte-identical files. The build
does not run this script; the generated files are committed.
"""

import argparse
import json
import math
import shutil
import struct
import sys
import zlib
from pathlib import Path

# --------------------------------------------------------------------------------------------
# Colours
# --------------------------------------------------------------------------------------------


def rgb(hex_text, alpha=1.0):
    """'#rrggbb' to an (r, g, b, a) tuple of floats in 0..1."""
    value = int(hex_text.lstrip("#"), 16)
    return ((value >> 16 & 255) / 255.0, (value >> 8 & 255) / 255.0, (value & 255) / 255.0, alpha)


def mix(first, second, t):
    return tuple(a + (b - a) * t for a, b in zip(first, second))


BACKGROUND = rgb("#111820")
PANEL = rgb("#163d52")
PANEL_BORDER = rgb("#2d779b")
ACCENT = rgb("#78c9f2")
ACCENT_LIGHT = rgb("#8fd8ff")
WHITE = rgb("#f4f7fa")

# --------------------------------------------------------------------------------------------
# PNG writing
# --------------------------------------------------------------------------------------------


def _png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(raw_rows, bpp):
    """Chooses per row the PNG filter with the smallest sum of absolute residuals (the usual
    heuristic): noticeably smaller files than unfiltered rows."""
    out = bytearray()
    previous = bytes(len(raw_rows[0]))
    for row in raw_rows:
        candidates = []
        n = len(row)
        left = bytes(bpp) + row[: n - bpp]
        up_left = bytes(bpp) + previous[: n - bpp]
        candidates.append((0, row))
        candidates.append((1, bytes((row[i] - left[i]) & 255 for i in range(n))))
        candidates.append((2, bytes((row[i] - previous[i]) & 255 for i in range(n))))
        average = bytes((row[i] - ((left[i] + previous[i]) >> 1)) & 255 for i in range(n))
        candidates.append((3, average))
        candidates.append(
            (4, bytes((row[i] - _paeth(left[i], previous[i], up_left[i])) & 255 for i in range(n)))
        )
        kind, data = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        out.append(kind)
        out += data
        previous = row
    return bytes(out)


def encode_png(width, height, pixels, channels):
    """pixels: bytes, rows top to bottom, 8 bits per channel; channels 3 (RGB) or 4 (RGBA)."""
    stride = width * channels
    rows = [pixels[y * stride : (y + 1) * stride] for y in range(height)]
    colour_type = 6 if channels == 4 else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = zlib.compress(_filter_rows(rows, channels), 9)
    return (
        b"\x89PNG\r\n\x1a\n"
        + _png_chunk(b"IHDR", header)
        + _png_chunk(b"IDAT", data)
        + _png_chunk(b"IEND", b"")
    )


# --------------------------------------------------------------------------------------------
# Anti-aliased polygon filling
# --------------------------------------------------------------------------------------------

SUBSAMPLES = 16  # sub-scanlines per pixel row; horizontal coverage is computed exactly


def coverage(contours, width, height, even_odd=False):
    """Fraction of every pixel covered by the closed contours (lists of (x, y) in pixels, y down).

    Each pixel row is cut by SUBSAMPLES sub-scanlines; on each one the spans inside the shape
    (non-zero winding, or even-odd) add their exact horizontal overlap with every pixel.
    Returns (first_row, rows) where rows is a list of per-row float lists.
    """
    edges = []
    for contour in contours:
        count = len(contour)
        for i in range(count):
            x0, y0 = contour[i]
            x1, y1 = contour[(i + 1) % count]
            if y0 == y1:
                continue
            direction = 1
            if y0 > y1:
                x0, y0, x1, y1 = x1, y1, x0, y0
                direction = -1
            edges.append((y0, y1, x0, (x1 - x0) / (y1 - y0), direction))
    if not edges:
        return 0, []
    edges.sort()
    top = max(0, int(math.floor(edges[0][0])))
    bottom = min(height, int(math.ceil(max(e[1] for e in edges))))
    rows = []
    next_edge = 0
    active = []
    weight = 1.0 / SUBSAMPLES
    for y in range(top, bottom):
        partial = [0.0] * (width + 1)
        runs = [0.0] * (width + 2)
        for sub in range(SUBSAMPLES):
            sample_y = y + (sub + 0.5) * weight
            while next_edge < len(edges) and edges[next_edge][0] <= sample_y:
                active.append(edges[next_edge])
                next_edge += 1
            active = [e for e in active if e[1] > sample_y]
            crossings = sorted(
                (e[2] + (sample_y - e[0]) * e[3], e[4]) for e in active if e[0] <= sample_y
            )
            winding = 0
            span_start = 0.0
            for x, direction in crossings:
                was_inside = (winding & 1) if even_odd else winding != 0
                winding += direction
                inside = (winding & 1) if even_odd else winding != 0
                if inside and not was_inside:
                    span_start = x
                elif was_inside and not inside:
                    _add_span(partial, runs, span_start, x, width, weight)
        total = 0.0
        row = [0.0] * width
        for x in range(width):
            total += runs[x]
            value = total + partial[x]
            row[x] = 1.0 if value > 1.0 else value
        rows.append(row)
    return top, rows


def _add_span(partial, runs, start, end, width, weight):
    if start < 0.0:
        start = 0.0
    if end > width:
        end = float(width)
    if end <= start:
        return
    first = int(start)
    last = int(end)
    if first == last:
        partial[first] += (end - start) * weight
        return
    partial[first] += (first + 1 - start) * weight
    runs[first + 1] += weight
    runs[last] -= weight
    if last < width:
        partial[last] += (end - last) * weight


# --------------------------------------------------------------------------------------------
# Canvas (premultiplied RGBA floats) and shapes
# --------------------------------------------------------------------------------------------


class Canvas:
    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        r, g, b, a = fill
        self.pixels = [[r * a, g * a, b * a, a] for _ in range(width * height)]

    def fill(self, contours, paint, even_odd=False, opacity=1.0):
        """Paints the shape with a colour tuple or a function (x, y) -> colour of pixel centres."""
        top, rows = coverage(contours, self.width, self.height, even_odd)
        solid = not callable(paint)
        for dy, row in enumerate(rows):
            y = top + dy
            base = y * self.width
            for x, amount in enumerate(row):
                if amount <= 0.0:
                    continue
                r, g, b, a = paint if solid else paint(x + 0.5, y + 0.5)
                alpha = a * amount * opacity
                pixel = self.pixels[base + x]
                keep = 1.0 - alpha
                pixel[0] = r * alpha + pixel[0] * keep
                pixel[1] = g * alpha + pixel[1] * keep
                pixel[2] = b * alpha + pixel[2] * keep
                pixel[3] = alpha + pixel[3] * keep

    def to_bytes(self, channels=4):
        out = bytearray()
        for r, g, b, a in self.pixels:
            if a > 0.0:
                r, g, b = r / a, g / a, b / a
            values = (r, g, b, a) if channels == 4 else (r, g, b)
            if channels == 4 and a <= 0.0:
                values = (0.0, 0.0, 0.0, 0.0)
            out += bytes(max(0, min(255, int(v * 255.0 + 0.5))) for v in values)
        return bytes(out)


class Circle(list):
    """A circle's polygon that remembers the circle, so the SVG writer can draw true arcs."""

    def __init__(self, points, cx, cy, radius, clockwise):
        super().__init__(points)
        self.cx, self.cy, self.radius, self.clockwise = cx, cy, radius, clockwise


def circle(cx, cy, radius, clockwise=True):
    steps = max(24, int(radius * 2.5))
    points = [
        (cx + radius * math.cos(2 * math.pi * i / steps),
         cy + radius * math.sin(2 * math.pi * i / steps))
        for i in range(steps)
    ]
    return Circle(points if clockwise else points[::-1], cx, cy, radius, clockwise)


def ring(cx, cy, outer, inner):
    return [circle(cx, cy, outer), circle(cx, cy, inner, clockwise=False)]


def polar(cx, cy, radius, bearing_deg):
    """Point at a compass bearing (0 = up/north, clockwise) from the centre."""
    angle = math.radians(bearing_deg)
    return (cx + radius * math.sin(angle), cy - radius * math.cos(angle))


def radial_bar(cx, cy, bearing_deg, inner, outer, width):
    """A straight bar along a bearing, between two radii."""
    angle = math.radians(bearing_deg)
    dx, dy = math.sin(angle), -math.cos(angle)
    px, py = -dy * width / 2, dx * width / 2
    a = (cx + dx * inner, cy + dy * inner)
    b = (cx + dx * outer, cy + dy * outer)
    return [
        (a[0] + px, a[1] + py),
        (b[0] + px, b[1] + py),
        (b[0] - px, b[1] - py),
        (a[0] - px, a[1] - py),
    ]


class RadialGradient:
    """Paint from `inner` at the centre to `outer` at `radius`, quadratic in the distance."""

    def __init__(self, cx, cy, radius, inner, outer):
        self.cx, self.cy, self.radius, self.inner, self.outer = cx, cy, radius, inner, outer

    def __call__(self, x, y):
        t = min(1.0, math.hypot(x - self.cx, y - self.cy) / self.radius)
        return mix(self.inner, self.outer, t * t)


def radial_gradient(cx, cy, radius, inner_colour, outer_colour):
    return RadialGradient(cx, cy, radius, inner_colour, outer_colour)


class SvgCanvas:
    """Records the same fill calls as Canvas, as SVG paths."""

    GRADIENT_STOPS = 9  # SVG gradients are linear between stops; enough stops follow the quadratic

    def __init__(self, size):
        self.size = size
        self.definitions = []
        self.elements = []

    @staticmethod
    def _number(value):
        text = f"{value:.2f}".rstrip("0").rstrip(".")
        return "0" if text == "-0" else text

    @staticmethod
    def _colour(paint):
        r, g, b, _ = paint
        return "#" + "".join(f"{max(0, min(255, int(v * 255.0 + 0.5))):02x}" for v in (r, g, b))

    def _path_data(self, contour):
        n = self._number
        if isinstance(contour, Circle):
            # Two half arcs; the sweep flag keeps the winding of the polygon it stands for.
            sweep = 1 if contour.clockwise else 0
            cx, cy, r = contour.cx, contour.cy, contour.radius
            return (f"M{n(cx + r)} {n(cy)}A{n(r)} {n(r)} 0 1 {sweep} {n(cx - r)} {n(cy)}"
                    f"A{n(r)} {n(r)} 0 1 {sweep} {n(cx + r)} {n(cy)}Z")
        first, *rest = contour
        return f"M{n(first[0])} {n(first[1])}" + "".join(f"L{n(x)} {n(y)}" for x, y in rest) + "Z"

    def fill(self, contours, paint, even_odd=False, opacity=1.0):
        n = self._number
        if isinstance(paint, RadialGradient):
            name = f"gradient{len(self.definitions) + 1}"
            stops = []
            for i in range(self.GRADIENT_STOPS):
                t = i / (self.GRADIENT_STOPS - 1)
                colour = mix(paint.inner, paint.outer, t * t)
                stops.append(f'<stop offset="{n(t)}" stop-color="{self._colour(colour)}"/>')
            self.definitions.append(
                f'<radialGradient id="{name}" gradientUnits="userSpaceOnUse" cx="{n(paint.cx)}" '
                f'cy="{n(paint.cy)}" r="{n(paint.radius)}">{"".join(stops)}</radialGradient>'
            )
            fill = f"url(#{name})"
        else:
            fill = self._colour(paint)
        attributes = f'fill="{fill}"'
        if even_odd:
            attributes += ' fill-rule="evenodd"'
        if opacity != 1.0:
            attributes += f' fill-opacity="{n(opacity)}"'
        data = "".join(self._path_data(contour) for contour in contours)
        self.elements.append(f'<path {attributes} d="{data}"/>')

    def to_svg(self):
        size = self.size
        lines = [
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}">',
            "<title>Velmaro</title>",
        ]
        if self.definitions:
            lines.append("<defs>" + "".join(self.definitions) + "</defs>")
        lines.extend(self.elements)
        lines.append("</svg>")
        return "\n".join(lines) + "\n"


# --------------------------------------------------------------------------------------------
# Program icon: compass dial with a pointed needle
# --------------------------------------------------------------------------------------------

NEEDLE_BEARING_DEG = 35.0  # tilted towards north-east: "propagation is open that way"


def draw_compass(size, canvas=None):
    """Draws the compass at `size` pixels (into `canvas`, by default a new Canvas). The geometry is
    defined on a 256-unit grid; small sizes drop the fine details and keep strokes at least about a
    pixel wide so they stay legible."""
    if canvas is None:
        canvas = Canvas(size, size)
    s = size / 256.0
    c = size / 2.0
    detail = 3 if size >= 64 else 2 if size >= 32 else 1 if size >= 24 else 0

    def px(units, minimum_px=0.0):
        return max(units * s, minimum_px)

    # Dial face and bezel.
    outer = c - max(0.5 * s, 0.0) - (0.25 if size < 64 else 0.0)
    canvas.fill([circle(c, c, outer)], BACKGROUND)
    face = outer - px(9, 1.4)
    canvas.fill([circle(c, c, face)], radial_gradient(c, c, face, rgb("#1d4f69"), rgb("#12293a")))
    bezel_width = px(5, 1.1)
    canvas.fill(ring(c, c, face + bezel_width / 2 + px(1), face - bezel_width / 2 + px(1)), ACCENT)

    tick_outer = face - px(8, 0.8)
    if detail >= 3:
        # Faint rose behind everything: intercardinal star, then the cardinal star.
        for start, length, colour in ((45.0, 78, rgb("#1f5673")), (0.0, 100, rgb("#236283"))):
            points = []
            for i in range(8):
                bearing = start + i * 45.0
                points.append(polar(c, c, px(length) if i % 2 == 0 else px(14), bearing))
            canvas.fill([points], colour)
        # Minor ticks every 15 degrees, intercardinals a little longer.
        for step in range(24):
            bearing = step * 15.0
            if step % 6 == 0:
                continue
            length = 12 if step % 3 == 0 else 7
            width = px(3 if step % 3 == 0 else 2.2)
            canvas.fill(
                [radial_bar(c, c, bearing, tick_outer - px(length), tick_outer, width)],
                ACCENT,
                opacity=0.85 if step % 3 == 0 else 0.55,
            )
    if detail >= 1:
        # Cardinal ticks: E, S, W as bars, N as a pointer triangle.
        tick_length = px(22, 2.5)
        tick_width = px(8, 1.6)
        for bearing in (90.0, 180.0, 270.0):
            bar = radial_bar(c, c, bearing, tick_outer - tick_length, tick_outer, tick_width)
            canvas.fill([bar], WHITE)
        north_base = tick_outer - max(tick_length + px(4), 3.2)
        half = px(11, 2.0)
        pointer = [(c - half, c - tick_outer), (c + half, c - tick_outer), (c, c - north_base)]
        canvas.fill([pointer], ACCENT_LIGHT)

    # Needle: a long diamond, each half split in a lit and a shaded side.
    needle_length = face - px(30, 2.0) if detail >= 1 else face - 0.4
    needle_half_width = px(17, 1.9) if detail >= 1 else 1.6
    # At 16 pixels a diagonal needle follows the pixel grid and stays crisp.
    bearing = NEEDLE_BEARING_DEG if detail >= 1 else 45.0
    tip_north = polar(c, c, needle_length, bearing)
    tip_south = polar(c, c, needle_length, bearing + 180.0)
    left = polar(c, c, needle_half_width, bearing - 90.0)
    right = polar(c, c, needle_half_width, bearing + 90.0)
    if detail >= 2:
        shadow = px(4)
        offset = [(x + shadow * 0.6, y + shadow) for x, y in (tip_north, right, tip_south, left)]
        canvas.fill([offset], rgb("#05090d"), opacity=0.45)
    centre = (c, c)
    canvas.fill([[tip_north, right, tip_south, left]], rgb("#c3d0da"))
    canvas.fill([[tip_north, right, centre, left]], ACCENT_LIGHT)
    canvas.fill([[tip_north, right, centre]], rgb("#4aa6d6"))
    canvas.fill([[tip_south, right, centre]], WHITE)

    # Hub.
    if detail >= 3:
        canvas.fill([circle(c, c, px(12))], WHITE)
        canvas.fill([circle(c, c, px(6))], BACKGROUND)
    elif detail >= 2:
        canvas.fill([circle(c, c, px(12, 1.2))], WHITE)
    return canvas


# --------------------------------------------------------------------------------------------
# Windows icon
# --------------------------------------------------------------------------------------------

ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
# The application id names the icon in the desktop's icon theme (and the desktop entry).
APPLICATION_ID = "net.velmaro.Velmaro"
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256, 512)


def dib_entry(size, rgba):
    """A 32-bit BGRA DIB icon image with its 1-bit AND mask (set where fully transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in range(size - 1, -1, -1):
        row = rgba[y * size * 4 : (y + 1) * size * 4]
        for x in range(size):
            r, g, b, a = row[x * 4 : x * 4 + 4]
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        line = bytearray(mask_stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(colour) + bytes(mask)


def encode_ico(images):
    """images: list of (size, entry bytes); ICONDIR, then one 16-byte ICONDIRENTRY per image."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, blob in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    return directory + entries + data


# --------------------------------------------------------------------------------------------
# World-map badge
# --------------------------------------------------------------------------------------------

MAP_WIDTH = 200
MAP_HEIGHT = 100
OCEAN = rgb("#123447")  # a shade darker than the panel so the badge reads as a chart
GRATICULE = rgb("#1a4760")
LAND = rgb("#3f7f99")


def decode_topojson_land(path):
    """Rings of the 'land' object as (longitude, latitude) lists."""
    topology = json.loads(Path(path).read_text(encoding="utf-8"))
    scale_x, scale_y = topology["transform"]["scale"]
    shift_x, shift_y = topology["transform"]["translate"]
    arcs = []
    for arc in topology["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:  # first position absolute, later ones deltas from the previous
            x += dx
            y += dy
            points.append((x * scale_x + shift_x, y * scale_y + shift_y))
        arcs.append(points)

    def ring_points(indexes):
        points = []
        for index in indexes:
            arc = arcs[index] if index >= 0 else arcs[~index][::-1]
            points.extend(arc if not points else arc[1:])  # joined arcs share their end point
        return points

    rings = []
    for geometry in topology["objects"]["land"]["geometries"]:
        polygons = geometry["arcs"] if geometry["type"] == "MultiPolygon" else [geometry["arcs"]]
        for polygon in polygons:
            rings.extend(ring_points(r) for r in polygon)
    return rings


def unwrap_antimeridian(ring):
    """Rings that cross the 180th meridian (Chukotka, Fiji, Antarctica) are stored with a jump
    from +180 to -180; drawn as is, that jump would paint a band across the whole map. Make the
    longitudes continuous instead (the caller draws such rings once more shifted by a full turn
    each way), and close a ring that goes once round a pole through that pole.
    Returns (points, crosses)."""
    points = [ring[0]]
    offset = 0.0
    crosses = False
    for (previous_lon, _), (lon, lat) in zip(ring, ring[1:]):
        if lon - previous_lon > 180.0:
            offset -= 360.0
            crosses = True
        elif lon - previous_lon < -180.0:
            offset += 360.0
            crosses = True
        points.append((lon + offset, lat))
    if abs(points[-1][0] - points[0][0]) > 180.0:
        pole = -90.0 if sum(lat for _, lat in points) < 0 else 90.0
        points += [(points[-1][0], pole), (points[0][0], pole)]
    return points, crosses


def draw_world_map(world_data_dir):
    canvas = Canvas(MAP_WIDTH, MAP_HEIGHT, OCEAN)

    def project(lon, lat):
        return ((lon + 180.0) / 360.0 * MAP_WIDTH, (90.0 - lat) / 180.0 * MAP_HEIGHT)

    # Thin graticule every 30 degrees, under the land.
    line = 0.6

    def band(x0, y0, x1, y1):
        return [[(x0, y0), (x1, y0), (x1, y1), (x0, y1)]]

    for lon in range(-150, 180, 30):
        x = project(lon, 0)[0]
        canvas.fill(band(x - line / 2, 0, x + line / 2, MAP_HEIGHT), GRATICULE)
    for lat in range(-60, 90, 30):
        y = project(0, lat)[1]
        canvas.fill(band(0, y - line / 2, MAP_WIDTH, y + line / 2), GRATICULE)

    rings = []
    for ring_lonlat in decode_topojson_land(Path(world_data_dir) / "land-50m.json"):
        unwrapped, crosses = unwrap_antimeridian(ring_lonlat)
        for shift in (-360.0, 0.0, 360.0) if crosses else (0.0,):
            rings.append([project(lon + shift, lat) for lon, lat in unwrapped])
    canvas.fill(rings, LAND, even_odd=True)
    return canvas


# --------------------------------------------------------------------------------------------


def main():
    repository = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--world-data", default="/work/shared/data/world", help="folder with land-50m.json"
    )
    parser.add_argument("--output", default=str(repository / "assets"), help="folder to write into")
    parser.add_argument(
        "--icon-theme-output",
        default=str(repository / "packaging" / "icons"),
        help="folder to write the hicolor icon theme's files into",
    )
    args = parser.parse_args()
    output = Path(args.output)
    output.mkdir(parents=True, exist_ok=True)

    icons = {size: draw_compass(size).to_bytes(4) for size in sorted(set(ICO_SIZES + HICOLOR_SIZES))}
    hicolor = Path(args.icon_theme_output) / "hicolor"
    for size in HICOLOR_SIZES:
        folder = hicolor / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{APPLICATION_ID}.png").write_bytes(encode_png(size, size, icons[size], 4))
    scalable = hicolor / "scalable" / "apps"
    scalable.mkdir(parents=True, exist_ok=True)
    (scalable / f"{APPLICATION_ID}.svg").write_text(draw_compass(256, SvgCanvas(256)).to_svg(), encoding="utf-8")
    (output / "velmaro_icon_compass.png").write_bytes(encode_png(256, 256, icons[256], 4))
    # 256 px as PNG (as Windows' own icons do); smaller sizes as DIBs, which every reader accepts.
    entries = []
    for size in ICO_SIZES:
        if size >= 256:
            entries.append((size, encode_png(size, size, icons[size], 4)))
        else:
            entries.append((size, dib_entry(size, icons[size])))
    (output / "velmaro_icon_compass.ico").write_bytes(encode_ico(entries))

    world = Path(args.world_data)
    (output / "world_map_mapswire.png").write_bytes(
        encode_png(MAP_WIDTH, MAP_HEIGHT, draw_world_map(world).to_bytes(3), 3)
    )
    shutil.copyfile(world / "LICENSE-world-atlas", output / "LICENSE-world-atlas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
