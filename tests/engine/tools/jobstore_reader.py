#!/usr/bin/env python3
"""Reads a stored job from its member folders, from the file formats alone: checks every
index entry and every stripe's parity block, and writes the unpacked lines (eight channel
lines of flag byte + bytes per line each, absent channels as zeros) to --out.

usage: jobstore_reader.py --name NAME --out FILE MEMBER_FOLDER...   (members in index order)
"""
import argparse
import struct
import sys

INFO_PREFIX = 24 + 1 + 512


def fail(text):
    print("jobstore_reader: " + text, file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def unpack(block, pos, size):
    out = bytearray()
    while len(out) < size and pos < len(block):
        c = block[pos]
        pos += 1
        if c < 128:
            out += block[pos:pos + c + 1]
            pos += c + 1
        else:
            out += bytes([block[pos]]) * ((c & 127) + 1)
            pos += 1
    if len(out) != size:
        fail("channel line unpacks to %d bytes, not %d" % (len(out), size))
    return bytes(out), pos


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("members", nargs="+")
    args = parser.parse_args()
    members = args.members
    count = len(members)
    data_disks = count - 1 if count >= 3 else count

    info = read("%s/source/%s.image" % (members[0], args.name))
    name, state = info[:24].rstrip(b"\0").decode(), info[24]
    if name != args.name or state != 3:
        fail("info file names %r in state %d" % (name, state))
    header = info[25:25 + 512]
    width, lines = struct.unpack_from("<II", header, 384)
    dpd = header[403]
    pixels_per_byte = 2 if dpd >= 4 else 4
    bpl = (width + pixels_per_byte - 1) // pixels_per_byte

    index_bytes = read("%s/data/%s.index" % (members[0], args.name))
    if len(index_bytes) != lines * 16:
        fail("line index holds %d bytes" % len(index_bytes))
    index = [struct.unpack_from("<QIB3x", index_bytes, 16 * i) for i in range(lines)]
    for m in range(1, data_disks):
        if read("%s/data/%s.index" % (members[m], args.name)) != index_bytes:
            fail("line index of member %d differs" % m)
    data = [read("%s/data/%s.data" % (members[m], args.name)) for m in range(data_disks)]

    blocks = []
    expected_offsets = [0] * data_disks
    for line, (offset, size, mask) in enumerate(index):
        m = line % data_disks
        if offset != expected_offsets[m] or offset + size > len(data[m]):
            fail("line %d: block at %d+%d on member %d" % (line, offset, size, m))
        expected_offsets[m] += size
        blocks.append(data[m][offset:offset + size])
    for m in range(data_disks):
        if expected_offsets[m] != len(data[m]):
            fail("member %d data file holds %d bytes, index %d" % (m, len(data[m]), expected_offsets[m]))

    if count >= 3:
        parity_index = read("%s/data/%s.index" % (members[-1], args.name))
        parity_data = read("%s/data/%s.data" % (members[-1], args.name))
        if len(parity_index) != lines * 16:
            fail("parity index holds %d bytes" % len(parity_index))
        stripes = (lines + data_disks - 1) // data_disks
        position = 0
        for s in range(lines):
            offset, size = struct.unpack_from("<QI", parity_index, 16 * s)
            if s >= stripes:
                if offset or size:
                    fail("unused parity entry %d is not zero" % s)
                continue
            stripe = blocks[s * data_disks:(s + 1) * data_disks]
            padded = (max(len(b) for b in stripe) + 7) // 8 * 8
            xor = bytearray(padded)
            for b in stripe:
                for i, v in enumerate(b):
                    xor[i] ^= v
            if offset != position or size != padded or parity_data[offset:offset + size] != bytes(xor):
                fail("parity of stripe %d differs" % s)
            position += size
        if position != len(parity_data):
            fail("parity data file holds %d bytes, index %d" % (len(parity_data), position))

    with open(args.out, "wb") as out:
        for line, (offset, size, mask) in enumerate(index):
            pos = 0
            for c in range(8):
                if mask & (1 << c):
                    channel, pos = unpack(blocks[line], pos, bpl + 1)
                    out.write(channel)
                else:
                    out.write(bytes(bpl + 1))
            if pos != size:
                fail("line %d: block holds %d bytes, channels use %d" % (line, size, pos))
    return 0


if __name__ == "__main__":
    sys.exit(main())
