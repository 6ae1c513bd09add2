#!/usr/bin/env python3
"""Simulated RIP workstation: data port jobs, status requests, control commands, discovery.

Written from the wire formats alone (all integers little-endian; a frame is 'X', a letter,
u8 L, then L payload bytes; the D command's line data follows its frame).

Subcommands (results are JSON lines on stdout):

  send --host H [--port 9100] --job JSON [--job JSON ...] [--expect DIR]
      Sends each job on a connection of its own, all at once. A job:
        {"seed": 1, "width": 1000, "lines": 40, "dpd": 3, "levels": [1, 2, 3],
         "channels": [0, 1, 2, 3], "title": "...", "text": "...", "u": "...", "copies": 1,
         "xdpi": 600, "ydpi": 600, "p": [1, 1, 0, 0], "preview": [w, h], "tiling": [0, 0, 0, 0],
         "short_every": 0,
         "fault": null, "fault_line": 0}
      The raster is generated from the seed, so it can be regenerated: with --expect, job i's
      expected stored raster goes to DIR/job<i>.raw (per line, per channel sent, the line's
      bytes as stored: short lines zero-filled to ceil(width / pixels per byte)).
      "short_every": n sends every n-th line with half its bytes.
      Faults: stall (stop sending at fault_line and keep the connection open), close (close
      in the middle of line fault_line), a_length, compression, level0, level5, not_x,
      early_e, zero_length (an L = 0 frame of an unknown letter and an XE payload-less end
      still parse), unknown_letters (letters to skip, with payloads), channel8, count_big,
      wide (a width whose line does not fit the buffer), more_lines, huge_preview,
      s_after_d, g_after_d, short_s, short_d, no_lines (E right after the header).
      Result per job: {"job": i, "sent": true|false, "closed_by_server": bool, "reset": bool
      (the server reset the connection: the job was not stored), "greeting": 32}

  raster --job JSON --out FILE      writes the expected raster of one job (as --expect)

  status --host H [--port 9101] --codes 6,1,3
      One connection, one request per code; {"code": c, "length": n, "hex": "..."} per reply
      (u32 length for code 3, u16 otherwise).

  control --host H [--port 9102] --command TEXT [--command TEXT ...] [--update FILE]
      Sends each 16-byte command and reads its reply byte: {"command": t, "reply": b}.
      With --update the last command is "jx_update" with the file as its payload.

  discover --host H [--port 9101] [--question WhoRU] [--timeout 2]
      Sends the 64-byte search; {"reply": "<hex>"} or {"reply": null}.
"""

import argparse
import json
import os
import random
import socket
import struct
import sys
import threading
import time


def frame(letter, payload=b""):
    assert len(payload) <= 255
    return b"X" + letter.encode() + bytes([len(payload)]) + payload


def bits_per_pixel(dpd):
    return 4 if dpd >= 4 else 2


def bytes_per_line(width, dpd):
    ppb = 8 // bits_per_pixel(dpd)
    return (width + ppb - 1) // ppb


NIBBLE_CLAMP = bytes(((min(b >> 4, 4) << 4) | min(b & 15, 4)) for b in range(256))


class Raster:
    """The job's lines, regenerated from its seed: one generator per channel."""

    def __init__(self, job):
        self.job = job
        self.bpl = bytes_per_line(job["width"], job.get("dpd", 3))
        self.channels = job.get("channels", [0, 1, 2, 3])
        self.rngs = {c: random.Random(f'{job.get("seed", 1)}:{c}') for c in self.channels}
        self.short_every = job.get("short_every", 0)

    def sent_length(self, line):
        if self.short_every and line % self.short_every == 0:
            return self.bpl // 2
        return self.bpl

    def line(self, channel, line):
        rng = self.rngs[channel]
        n = self.sent_length(line)
        if line % 3 == 0:
            # Runs, so the stored lines compress.
            data = bytes([rng.randrange(256)]) * n
        else:
            data = rng.randbytes(n)
        if bits_per_pixel(self.job.get("dpd", 3)) == 4:
            data = data.translate(NIBBLE_CLAMP)
        return data

    def expected(self):
        """Per line, per channel, the stored bytes (short lines zero-filled)."""
        out = bytearray()
        for line in range(self.job["lines"]):
            for c in self.channels:
                data = self.line(c, line)
                out += data + bytes(self.bpl - len(data))
        return bytes(out)


def header_frames(job):
    frames = []
    frames.append(frame("A", bytes(16)))
    frames.append(frame("J", job.get("title", "Job %d" % job.get("seed", 1)).encode()))
    frames.append(frame("C", job.get("text", "").encode()))
    dpd = job.get("dpd", 3)
    levels = job.get("levels", [1, 2, 3][:dpd] + [4] * max(0, dpd - 3))
    frames.append(frame("S", struct.pack("<II", job["width"], job["lines"])))
    frames.append(frame("R", struct.pack("<HH", job.get("xdpi", 600), job.get("ydpi", 600))))
    frames.append(frame("G", bytes([dpd] + levels)))
    frames.append(frame("P", bytes(job.get("p", [1, 1, 0, 0]))))
    frames.append(frame("N", struct.pack("<H", job.get("copies", 1))))
    frames.append(frame("O", struct.pack("<II", 11, 22)))
    # The tiling record: 0 describes the whole image (printed once where it is placed); a job
    # may ask for a tile of its own in millimetres.
    frames.append(frame("T", struct.pack("<IIII", *job.get("tiling", [0, 0, 0, 0]))))
    if job.get("u"):
        frames.append(frame("U", job["u"].encode()))
    if job.get("preview"):
        w, h = job["preview"]
        frames.append(frame("I", struct.pack("<HH", w, h)) + bytes((i * 7) & 255 for i in range(w * h * 3)))
    return frames


class Sender:
    """Sends one job, applying its fault."""

    def __init__(self, host, port, job, index):
        self.host, self.port, self.job, self.index = host, port, job, index
        self.result = {"job": index, "sent": False, "closed_by_server": False, "reset": False, "greeting": 0}

    def run(self):
        job = self.job
        fault = job.get("fault")
        fault_line = job.get("fault_line", 0)
        sock = socket.create_connection((self.host, self.port), timeout=30)
        try:
            greeting = b""
            while len(greeting) < 32:
                chunk = sock.recv(32 - len(greeting))
                if not chunk:
                    break
                greeting += chunk
            self.result["greeting"] = len(greeting)
            frames = header_frames(job)
            if fault == "a_length":
                frames[0] = frame("A", bytes(15))
            elif fault == "level0":
                frames[5] = frame("G", bytes([3, 1, 0, 2]))
            elif fault == "level5":
                frames[5] = frame("G", bytes([3, 1, 5, 2]))
            elif fault == "not_x":
                frames.insert(2, b"Y" + frames[2][1:])
            elif fault == "huge_preview":
                frames.append(frame("I", struct.pack("<HH", 65535, 65535)))
            elif fault == "short_s":
                frames[3] = frame("S", struct.pack("<I", job["width"]))
            elif fault == "wide":
                frames[3] = frame("S", struct.pack("<II", 2000000, job["lines"]))
            elif fault == "unknown_letters":
                frames[1:1] = [frame("B", b"\x01\x02"), frame("Q", bytes(255)), frame("V"),
                               frame("Z", b"XD\x05"), b"X\x00\x03abc"]
            elif fault == "zero_length":
                frames[1:1] = [frame("K"), frame("C")]
            elif fault == "no_lines":
                frames.append(frame("E"))
            self.send(sock, b"".join(frames))
            if fault == "no_lines":
                self.finish(sock)
                return
            raster = Raster(job)
            for line in range(job["lines"] + (1 if fault == "more_lines" else 0)):
                out = bytearray()
                if fault == "stall" and line == fault_line:
                    self.send(sock, bytes(out))
                    self.wait_for_close(sock)
                    return
                if fault == "early_e" and line == fault_line:
                    self.send(sock, frame("E", b"\x00"))
                    self.finish(sock)
                    return
                for c in raster.channels:
                    data = raster.line(c, line) if line < job["lines"] else bytes(raster.bpl)
                    channel, compression, count = c, 0, len(data)
                    if line == fault_line:
                        if fault == "compression":
                            compression = 1
                        elif fault == "channel8":
                            channel = 8
                        elif fault == "count_big":
                            count = 262144
                            data = bytes(count)
                    d = frame("D", bytes([channel, compression]) + struct.pack("<I", count)[:3])
                    if fault == "short_d" and line == fault_line:
                        d = frame("D", bytes([channel, 0]))
                    out += d + data
                    if fault == "close" and line == fault_line:
                        self.send(sock, bytes(out[:-len(data) // 2]))
                        sock.close()
                        self.result["sent"] = True
                        return
                    if fault in ("s_after_d", "g_after_d") and line == fault_line:
                        out += frame("S", struct.pack("<II", job["width"], job["lines"] + 5)) if fault == "s_after_d" \
                            else frame("G", bytes([4, 1, 2, 3, 4]))
                out += frame("L", b"\x00")
                self.send(sock, bytes(out))
            self.send(sock, frame("E", b"\x00"))
            self.finish(sock)
        except OSError as error:
            self.result["closed_by_server"] = True
            self.result["reset"] = isinstance(error, (ConnectionResetError, BrokenPipeError))
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def send(self, sock, data):
        try:
            sock.sendall(data)
        except OSError:
            self.result["closed_by_server"] = True
            raise

    def finish(self, sock):
        self.result["sent"] = True
        self.wait_for_close(sock)

    def wait_for_close(self, sock):
        # The server sends nothing after the greeting; it closes once the job is stored or dropped.
        sock.settimeout(120)
        try:
            while sock.recv(4096):
                pass
            self.result["closed_by_server"] = True
        except OSError as error:
            self.result["closed_by_server"] = True
            self.result["reset"] = isinstance(error, (ConnectionResetError, BrokenPipeError))


def cmd_send(args):
    jobs = [json.loads(j) for j in args.job]
    if args.expect:
        os.makedirs(args.expect, exist_ok=True)
        for i, job in enumerate(jobs):
            with open(os.path.join(args.expect, "job%d.raw" % i), "wb") as f:
                f.write(Raster(job).expected())
    senders = [Sender(args.host, args.port, job, i) for i, job in enumerate(jobs)]
    threads = [threading.Thread(target=s.run) for s in senders]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in senders:
        print(json.dumps(s.result), flush=True)


def cmd_raster(args):
    with open(args.out, "wb") as f:
        f.write(Raster(json.loads(args.job)).expected())


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def cmd_status(args):
    with socket.create_connection((args.host, args.port), timeout=10) as sock:
        for code in [int(c) for c in args.codes.split(",")]:
            sock.sendall(bytes([code]))
            if code == 3:
                (n,) = struct.unpack("<I", recv_exact(sock, 4))
            else:
                (n,) = struct.unpack("<H", recv_exact(sock, 2))
            print(json.dumps({"code": code, "length": n, "hex": recv_exact(sock, n).hex()}), flush=True)


def block16(text):
    raw = text.encode()[:16]
    return raw + bytes(16 - len(raw))


def cmd_control(args):
    with socket.create_connection((args.host, args.port), timeout=10) as sock:
        for command in args.command:
            sock.sendall(block16(command))
            print(json.dumps({"command": command, "reply": recv_exact(sock, 1)[0]}), flush=True)
        if args.update:
            with open(args.update, "rb") as f:
                package = f.read()
            sock.sendall(block16("jx_update") + struct.pack("<I", len(package)) + package)
            print(json.dumps({"command": "jx_update", "reply": recv_exact(sock, 1)[0]}), flush=True)


def cmd_discover(args):
    request = bytearray(64)
    request[0:8] = b"RIZovuz\0"
    question = args.question.encode() + b"\0"
    request[8:8 + len(question)] = question
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.settimeout(args.timeout)
        sock.sendto(bytes(request), (args.host, args.port))
        try:
            reply, _ = sock.recvfrom(256)
            print(json.dumps({"reply": reply.hex()}), flush=True)
        except socket.timeout:
            print(json.dumps({"reply": None}), flush=True)


def main():
    parser = argparse.ArgumentParser(description="Simulated RIP workstation")
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("send")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=9100)
    p.add_argument("--job", action="append", required=True)
    p.add_argument("--expect")
    p.set_defaults(run=cmd_send)
    p = sub.add_parser("raster")
    p.add_argument("--job", required=True)
    p.add_argument("--out", required=True)
    p.set_defaults(run=cmd_raster)
    p = sub.add_parser("status")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=9101)
    p.add_argument("--codes", required=True)
    p.set_defaults(run=cmd_status)
    p = sub.add_parser("control")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=9102)
    p.add_argument("--command", action="append", default=[])
    p.add_argument("--update")
    p.set_defaults(run=cmd_control)
    p = sub.add_parser("discover")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=9101)
    p.add_argument("--question", default="WhoRU")
    p.add_argument("--timeout", type=float, default=2)
    p.set_defaults(run=cmd_discover)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
