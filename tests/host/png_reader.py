#!/usr/bin/env python3
"""An independent PNG reader for the end-to-end tests: parses the chunks with their CRCs,
inflates the image data with zlib, undoes the row filters and answers questions about pixels.

    png_reader.py FILE info                 -> "WIDTH HEIGHT"
    png_reader.py FILE pixel X Y [X Y ...]  -> one "#RRGGBB" line per point
    png_reader.py FILE crop X Y W H OUT     -> writes the region as a new PNG

Exits 1 with a message on a file that is not a valid 8-bit RGB or RGBA PNG."""
import struct
import sys
import zlib


def fail(msg):
    print("png_reader: " + msg, file=sys.stderr)
    sys.exit(1)


def read_png(path, max_rows=None):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG signature")
    pos, idat, header, seen_end = 8, b"", None, False
    while pos < len(data):
        if pos + 8 > len(data):
            fail("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            fail("truncated chunk")
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("bad CRC in chunk " + kind.decode("latin-1"))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            seen_end = True
            break
        pos += 12 + length
    if header is None or not seen_end:
        fail("missing IHDR or IEND")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail("unsupported format (depth %d, colour type %d)" % (depth, colour))
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        fail("image data has the wrong size")
    rows, prev = [], bytearray(stride)
    # Rows depend only on the rows above them: a question about the top needs no more.
    for y in range(height if max_rows is None else min(height, max_rows)):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            elif f != 0:
                fail("bad filter type %d" % f)
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path, "wb").write(out)


def main(argv):
    if len(argv) < 3:
        fail(__doc__)
    limit = None
    if len(argv) > 3 and argv[2] == "pixel":
        limit = max(int(v) for v in argv[4::2]) + 1 if len(argv) > 4 else 0
    width, height, bpp, rows = read_png(argv[1], limit)
    if argv[2] == "info":
        print(width, height)
    elif argv[2] == "pixel":
        nums = [int(v) for v in argv[3:]]
        for i in range(0, len(nums) - 1, 2):
            x, y = nums[i], nums[i + 1]
            if not (0 <= x < width and 0 <= y < len(rows)):
                fail("point %d %d outside the picture" % (x, y))
            p = rows[y][x * bpp:x * bpp + 3]
            print("#%02X%02X%02X" % (p[0], p[1], p[2]))
    elif argv[2] == "crop":
        x, y, w, h = (int(v) for v in argv[3:7])
        out = [bytearray(b for px in range(x, x + w) for b in rows[py][px * bpp:px * bpp + 3]) for py in range(y, y + h)]
        write_png(argv[7], w, h, out)
    else:
        fail("unknown question " + argv[2])


if __name__ == "__main__":
    main(sys.argv)
