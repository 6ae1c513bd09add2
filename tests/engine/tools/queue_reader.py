#!/usr/bin/env python3
"""Reads queue tables (".db") and layout files (".layout") from the file formats alone and
prints their fields, one line per record or placement, for tests to compare; a table's last
line names the save its stamp carries (from the stamp file beside it, "NAME.gen", or from a
stamp after the records, as the earliest version wrote it). A stamp that holds the records'
count and checksum must match the records beside it.

usage: queue_reader.py db --kind source|job FILE
       queue_reader.py layout FILE
"""
import argparse
import struct
import sys
import zlib

RECORD = 40960
STAMP = 28  # the stamp of a save in "NAME.gen": count, records, records' CRC-32
EARLIER_STAMP = 24  # the versions before: no checksum (the earliest: after the records)
LAYOUT_HEADER = 40468
PLACEMENT = 128


def fail(text):
    print("queue_reader: " + text, file=sys.stderr)
    sys.exit(1)


def text(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def mode(raw):
    # id, name[39], x dpi, y dpi, depth
    mode_id = raw[0]
    name = text(raw[1:40])
    xdpi, ydpi = struct.unpack_from("<HH", raw, 40)
    return "mode=%s/%s/%dx%d/depth%d" % (chr(mode_id) if mode_id else "-", name, xdpi, ydpi, raw[44])


def pixel(thumb, x, y):
    b, g, r, a = thumb[(y * 100 + x) * 4:(y * 100 + x) * 4 + 4]
    return "%02x%02x%02x%02x" % (a, r, g, b)


def check_earlier_stamp(path, stamp, count):
    magic, generation, records, check = struct.unpack("<8sQII", stamp)
    if magic != b"JXTABLES" or generation == 0 or check != zlib.crc32(stamp[:20]):
        fail("%s: the stamp is not valid" % path)
    if count is not None and records != count:
        fail("%s: the stamp counts %d records, not %d" % (path, records, count))
    return generation


def check_stamp(path, stamp, data):
    magic, generation, records, records_check, check = struct.unpack("<8sQIII", stamp)
    if magic != b"JXTABSUM" or generation == 0 or check != zlib.crc32(stamp[:24]):
        fail("%s: the stamp is not valid" % path)
    if records != len(data) // RECORD or records_check != zlib.crc32(data):
        fail("%s: the records are not those of the save it names" % path)
    return generation


def read_stamp(path, data):
    """The save the file holds; None without a stamp."""
    count, tail = divmod(len(data), RECORD)
    if tail == 0:
        try:
            stamp = open(path + ".gen", "rb").read()
        except FileNotFoundError:
            return None
        if len(stamp) == EARLIER_STAMP:
            return check_earlier_stamp(path + ".gen", stamp, None)
        if len(stamp) != STAMP:
            fail("%s.gen: %d bytes is not a stamp" % (path, len(stamp)))
        return check_stamp(path + ".gen", stamp, data)
    if tail != EARLIER_STAMP:
        fail("%s: %d bytes is not a whole number of records" % (path, len(data)))
    return check_earlier_stamp(path, data[count * RECORD:], count)


def read_db(path, kind):
    data = open(path, "rb").read()
    generation = read_stamp(path, data)
    for i in range(len(data) // RECORD):
        rec = data[i * RECORD:(i + 1) * RECORD]
        fields = ["name=" + text(rec[0:24])]
        thumb = rec[24:40024]
        fields.append("px50_50=" + pixel(thumb, 50, 50))
        added, ended = struct.unpack_from("<II", rec, 40024)
        fields.append("added=%s ended=%d" % ("yes" if added else "no", ended))
        variant = rec[40032:40544]
        if kind == "source":
            width, lines = struct.unpack_from("<II", variant, 384)
            pw, ph = struct.unpack_from("<hh", variant, 392)
            fields.append("title=%s size=%dx%d preview=%dx%d" % (text(variant[0:128]), width, lines, pw, ph))
        else:
            state = variant[384]
            copies, = struct.unpack_from("<h", variant, 386)
            width_mm, length_mm = struct.unpack_from("<ff", variant, 388)
            printed, images = struct.unpack_from("<HH", variant, 396)
            metres, = struct.unpack_from("<f", variant, 400)
            fields.append("title=%s text=%s state=%d copies=%d mm=%.1fx%.1f printed=%d images=%d metres=%.1f" % (
                text(variant[0:256]), text(variant[256:384]), state, copies, width_mm, length_mm, printed,
                images, metres))
        fields.append(mode(rec[40544:40596]))
        size_mb, = struct.unpack_from("<f", rec, 40596)
        fields.append("sizeMB=%.2f invalid=%d" % (size_mb, rec[40600]))
        live = rec[40936:40952]
        fields.append("live=%s" % ("clear" if not any(live) else live.hex()))
        print(" ".join(fields))
    if generation is not None:
        print("save=%d" % generation)


def read_layout(path):
    data = open(path, "rb").read()
    if len(data) < LAYOUT_HEADER:
        fail("%s: shorter than its header" % path)
    count, = struct.unpack_from("<I", data, 40464)
    if len(data) != LAYOUT_HEADER + count * PLACEMENT:
        fail("%s: %d bytes for %d placements" % (path, len(data), count))
    copies, = struct.unpack_from("<h", data, 40460)
    print("name=%s title=%s text=%s px50_50=%s %s copies=%d placements=%d" % (
        text(data[0:24]), text(data[24:280]), text(data[280:408]), pixel(data[408:40408], 50, 50),
        mode(data[40408:40460]), copies, count))
    for i in range(count):
        p = data[LAYOUT_HEADER + i * PLACEMENT:LAYOUT_HEADER + (i + 1) * PLACEMENT]
        width, lines, x, y, repeat, length, step, drop = struct.unpack_from("<IIiiIIII", p, 24)
        if any(p[56:128]):
            fail("placement %d: bytes 56..127 are not zero" % i)
        print("job=%s image=%dx%d at=%d,%d repeat=%d length=%d step=%d drop=%d" % (
            text(p[0:24]), width, lines, x, y, repeat, length, step, drop))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    db = sub.add_parser("db")
    db.add_argument("--kind", choices=["source", "job"], required=True)
    db.add_argument("file")
    layout = sub.add_parser("layout")
    layout.add_argument("file")
    args = parser.parse_args()
    if args.what == "db":
        read_db(args.file, args.kind)
    else:
        read_layout(args.file)


if __name__ == "__main__":
    main()
