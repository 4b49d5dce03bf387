#!/usr/bin/env python3
"""An independent reader of PRT v1 particle files, used by the C++ tests.

Written from the published PRT v1 layout, not from our writer:

    8 bytes   magic C0 'P' 'R' 'T' 0D 0A 1A 0A
    int32     header length (56)
    32 bytes  "Extensible Particle Format", zero-padded
    int32     version (1)
    int64     particle count
    int32     reserved (4)
    int32     channel count
    int32     channel definition length (44)
    channels  name char[32], data type int32, arity int32, offset int32
    data      a zlib stream of count records; zlib itself checks the Adler-32

Usage: prt_reader.py [--last-channel-sizing] FILE OUT
Writes OUT as text: "count N", then one "channel NAME TYPE ARITY OFFSET" line per channel, then one
line per particle with every value in table order (floats as Python's repr of the float32 value,
int32 as integers). Exits with status 1 and a message on stderr when the file breaks the layout.

With --last-channel-sizing the records are read the way a common open PRT reader library sizes
them: one record is the last channel's offset plus the size of one value of its type (its arity
left out), and record i starts at i times that. A file whose last channel holds one value reads
the same either way; one whose last channel holds three values reads wrong after the first
particle.
"""
import struct
import sys
import zlib

MAGIC = b"\xc0PRT\r\n\x1a\n"
SIGNATURE = b"Extensible Particle Format"
# PRT data type codes: (struct letter, size in bytes).
TYPES = {0: ("h", 2), 1: ("i", 4), 2: ("q", 8), 3: ("e", 2), 4: ("f", 4), 5: ("d", 8),
         6: ("H", 2), 7: ("I", 4), 8: ("Q", 8), 9: ("b", 1), 10: ("B", 1)}


def fail(message):
    sys.stderr.write("prt_reader: " + message + "\n")
    sys.exit(1)


def main():
    args = sys.argv[1:]
    last_channel_sizing = bool(args) and args[0] == "--last-channel-sizing"
    if last_channel_sizing:
        args = args[1:]
    if len(args) != 2:
        fail("usage: prt_reader.py [--last-channel-sizing] FILE OUT")
    source, target = args
    with open(source, "rb") as f:
        data = f.read()
    if len(data) < 68:
        fail("file shorter than the header")
    if data[0:8] != MAGIC:
        fail("bad magic")
    header_length, = struct.unpack_from("<i", data, 8)
    if header_length != 56:
        fail("header length %d" % header_length)
    signature = data[12:44]
    if signature.rstrip(b"\0") != SIGNATURE or any(signature[len(SIGNATURE):]):
        fail("bad signature")
    version, count = struct.unpack_from("<iq", data, 44)
    if version != 1:
        fail("version %d" % version)
    if count < 0:
        fail("negative count")
    reserved, channel_count, channel_length = struct.unpack_from("<iii", data, 56)
    if reserved != 4:
        fail("reserved word %d" % reserved)
    if channel_length != 44:
        fail("channel definition length %d" % channel_length)
    pos = 68
    channels = []
    record_size = 0
    for _ in range(channel_count):
        if pos + 44 > len(data):
            fail("channel table cut short")
        raw_name = data[pos:pos + 32]
        name = raw_name.split(b"\0", 1)[0].decode("ascii")
        data_type, arity, offset = struct.unpack_from("<iii", data, pos + 32)
        if data_type not in TYPES:
            fail("unknown data type %d" % data_type)
        if arity < 1:
            fail("arity %d" % arity)
        if offset != record_size:
            fail("channel %s at offset %d, expected %d" % (name, offset, record_size))
        channels.append((name, data_type, arity, offset))
        record_size += arity * TYPES[data_type][1]
        pos += 44

    inflater = zlib.decompressobj()
    try:
        payload = inflater.decompress(data[pos:])
        payload += inflater.flush()
    except zlib.error as e:
        fail("zlib: %s" % e)
    if not inflater.eof:
        fail("zlib stream not finished")
    if inflater.unused_data:
        fail("%d bytes after the zlib stream" % len(inflater.unused_data))
    if len(payload) != count * record_size:
        fail("payload %d bytes, expected %d" % (len(payload), count * record_size))

    out = ["count %d" % count]
    for name, data_type, arity, offset in channels:
        out.append("channel %s %d %d %d" % (name, data_type, arity, offset))
    fmt = "<" + "".join(TYPES[t][0] * a for _, t, a, _ in channels)
    if last_channel_sizing and channels:
        name, data_type, arity, offset = channels[-1]
        stride = offset + TYPES[data_type][1]
        for i in range(count):
            start = i * stride
            if start + record_size > len(payload):
                fail("record %d runs past the payload" % i)
            values = struct.unpack_from(fmt, payload, start)
            out.append(" ".join(repr(v) for v in values))
    else:
        for values in struct.iter_unpack(fmt, payload):
            out.append(" ".join(repr(v) for v in values))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
