#!/usr/bin/env python3
"""Simulated printer data port (TCP 9100): challenge, job frames and raster lines.

Written from the wire format alone. For every connection it sends a 32-byte challenge, then
reads frames "X", letter, u8 length, payload, and checks them: XA first with the MD5 of the
challenge and the printer key; XU (optional); XS (14), XR (4), XP (4), XG (4 or 1), XJ (title
with its NUL) in that order; then per line XD (5: channel, compression 0, u24 bytes per line,
then the bytes; channels ascending) and XL (1); XY (4) only after a line; XE (1) last. Any
departure is reported and the connection closed.

It rebuilds the printed raster per channel (lines without data for a channel are zero) and
writes, per job, JOB.json (header values, XY, XE, lines, errors) and JOB_chC.raw (lines x
bytes-per-line) into the output folder. With --discard it keeps nothing but counts.

Events on stdout, one JSON object a line: ready, connect, challenge, job {file, ...}, closed.
Commands on stdin: {"cmd": "quit"}.
"""

import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import threading

KEY = bytes.fromhex("5c1e7a9033d2f4b81a6e0c57d93b2e48f1a06c3d97b2")
HEADER_ORDER = ["S", "R", "P", "G", "J"]


class ProtocolError(Exception):
    pass


class Reader:
    """Buffered exact reads from a socket."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = bytearray()
        self.position = 0
        self.total = 0

    def fill(self, need):
        while len(self.buffer) - self.position < need:
            if self.position:
                del self.buffer[:self.position]
                self.position = 0
            chunk = self.conn.recv(max(1 << 20, need))
            if not chunk:
                return False
            self.buffer += chunk
        return True

    def read(self, n):
        if not self.fill(n):
            return None
        data = bytes(self.buffer[self.position:self.position + n])
        self.position += n
        self.total += n
        return data

    def skip(self, n):
        available = len(self.buffer) - self.position
        if available >= n:
            self.position += n
            self.total += n
            return True
        self.total += available
        n -= available
        self.buffer = bytearray()
        self.position = 0
        while n > 0:
            chunk = self.conn.recv(min(n, 1 << 20))
            if not chunk:
                return False
            n -= len(chunk)
            self.total += len(chunk)
        return True


class Job:
    def __init__(self, number, challenge):
        self.number = number
        self.challenge = challenge
        self.frames = []        # header letters in order, and E
        self.answer_ok = False
        self.u_text = None
        self.width = self.total_lines = self.time = self.copies = 0
        self.dpi = [0, 0]
        self.parameters = []
        self.levels = []
        self.title = None
        self.bits_per_pixel = 2
        self.bytes_per_line = 0
        self.lines = 0
        self.line_bytes = 0
        self.totals = []        # XY: [line count when received, new total]
        self.end = None
        self.errors = []
        self.channels = {}      # channel -> bytearray of lines x bytes per line
        self.channel_lines = [0] * 8

    def summary(self):
        return {"number": self.number, "answer_ok": self.answer_ok, "u_text": self.u_text,
                "width": self.width, "total_lines": self.total_lines, "time": self.time,
                "copies": self.copies, "dpi": self.dpi, "parameters": self.parameters,
                "levels": self.levels, "title": self.title, "bits_per_pixel": self.bits_per_pixel,
                "bytes_per_line": self.bytes_per_line, "lines": self.lines,
                "line_bytes": self.line_bytes, "totals": self.totals, "end": self.end,
                "errors": self.errors, "channels": sorted(self.channels),
                "channel_lines": self.channel_lines, "frames": self.frames}


class DataPort:
    def __init__(self, host, port, out_folder, discard, challenge, close_after_lines,
                 no_challenge):
        self.host = host
        self.port = port
        self.out_folder = out_folder
        self.discard = discard
        self.challenge = challenge
        self.close_after_lines = close_after_lines
        self.no_challenge = no_challenge
        self.out_lock = threading.Lock()
        self.jobs = 0
        self.listener = None

    def emit(self, event, **fields):
        fields["event"] = event
        with self.out_lock:
            sys.stdout.write(json.dumps(fields) + "\n")
            sys.stdout.flush()

    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((self.host, self.port))
        except OSError as error:  # one line for the operator, not a traceback
            s.close()
            raise SystemExit(f"sim_printer_data: cannot listen on {self.host}:{self.port}: {error.strerror}")
        s.listen(4)
        self.listener = s
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def close(self):
        if self.listener:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.jobs += 1
            threading.Thread(target=self.serve, args=(conn, self.jobs), daemon=True).start()

    def serve(self, conn, number):
        self.emit("connect", job=number)
        challenge = self.challenge if self.challenge is not None else os.urandom(32)
        job = Job(number, challenge)
        reader = Reader(conn)
        try:
            if self.no_challenge:
                while conn.recv(65536):
                    pass
                raise ProtocolError("no challenge sent")
            conn.sendall(challenge)
            self.emit("challenge", job=number)
            self.receive(reader, job)
        except ProtocolError as error:
            job.errors.append(str(error))
        except OSError as error:
            job.errors.append("socket: %s" % error)
        try:
            conn.close()
        except OSError:
            pass
        self.finish(job, reader.total)

    def frame(self, reader):
        head = reader.read(3)
        if head is None:
            return None, None
        if head[0] != ord("X"):
            raise ProtocolError("frame does not begin with X: %r" % head)
        letter = chr(head[1])
        payload = reader.read(head[2])
        if payload is None:
            raise ProtocolError("connection closed inside frame %s" % letter)
        return letter, payload

    def receive(self, reader, job):
        letter, payload = self.frame(reader)
        if letter != "A" or len(payload) != 16:
            raise ProtocolError("first frame must be XA with 16 bytes")
        job.frames.append("A")
        job.answer_ok = payload == hashlib.md5(job.challenge + KEY).digest()
        if not job.answer_ok:
            raise ProtocolError("wrong handshake answer")
        expected = list(HEADER_ORDER)
        letter, payload = self.frame(reader)
        if letter == "U":
            job.frames.append("U")
            job.u_text = payload.decode("latin-1")
            letter, payload = self.frame(reader)
        while expected:
            want = expected.pop(0)
            if letter != want:
                raise ProtocolError("expected X%s, got X%s" % (want, letter))
            self.header(job, letter, payload)
            job.frames.append(letter)
            letter, payload = self.frame(reader)
        present = set()
        line_open = False
        last_channel = -1
        while letter is not None:
            if letter == "D":
                if len(payload) != 5:
                    raise ProtocolError("XD with length %d" % len(payload))
                channel, compression = payload[0], payload[1]
                count = payload[2] | payload[3] << 8 | payload[4] << 16
                if channel > 7 or compression != 0:
                    raise ProtocolError("XD channel %d compression %d" % (channel, compression))
                if count != job.bytes_per_line:
                    raise ProtocolError("XD with %d bytes, line has %d" % (count, job.bytes_per_line))
                if channel <= last_channel:
                    raise ProtocolError("channel %d after %d in one line" % (channel, last_channel))
                last_channel = channel
                line_open = True
                if self.discard:
                    if not reader.skip(count):
                        raise ProtocolError("connection closed inside line data")
                else:
                    data = reader.read(count)
                    if data is None:
                        raise ProtocolError("connection closed inside line data")
                    raster = job.channels.setdefault(channel, bytearray())
                    missing = job.lines * count - len(raster)
                    if missing > 0:
                        raster += bytes(missing)
                    raster += data
                    present.add(channel)
                job.channel_lines[channel] += 1
                job.line_bytes += count
            elif letter == "L":
                if len(payload) != 1:
                    raise ProtocolError("XL with length %d" % len(payload))
                job.lines += 1
                line_open = False
                last_channel = -1
                if job.lines > job.total_lines:
                    raise ProtocolError("more lines than announced (%d)" % job.total_lines)
                if self.close_after_lines and job.lines >= self.close_after_lines:
                    job.errors.append("closed by the printer after %d lines" % job.lines)
                    return
            elif letter == "Y":
                if len(payload) != 4 or line_open:
                    raise ProtocolError("XY inside a line or with length %d" % len(payload))
                total = struct.unpack("<I", payload)[0]
                if total < job.lines:
                    raise ProtocolError("XY announces %d lines, %d sent" % (total, job.lines))
                job.totals.append([job.lines, total])
                job.total_lines = total
            elif letter == "E":
                if len(payload) != 1 or line_open:
                    raise ProtocolError("XE inside a line or with length %d" % len(payload))
                job.end = payload[0]
                job.frames.append("E")
                if job.end == 0 and job.lines != job.total_lines:
                    raise ProtocolError("completed with %d of %d lines" % (job.lines, job.total_lines))
                rest = reader.read(1)
                if rest is not None:
                    raise ProtocolError("data after XE")
                return
            else:
                raise ProtocolError("unexpected frame X%s" % letter)
            letter, payload = self.frame(reader)
        raise ProtocolError("connection closed before XE")

    def header(self, job, letter, payload):
        if letter == "S":
            if len(payload) != 14:
                raise ProtocolError("XS with length %d" % len(payload))
            job.width, job.total_lines, job.time, job.copies = struct.unpack("<IIIH", payload)
        elif letter == "R":
            if len(payload) != 4:
                raise ProtocolError("XR with length %d" % len(payload))
            job.dpi = list(struct.unpack("<HH", payload))
        elif letter == "P":
            if len(payload) != 4:
                raise ProtocolError("XP with length %d" % len(payload))
            job.parameters = list(payload)
        elif letter == "G":
            if len(payload) == 4:
                if list(payload) != [3, 1, 2, 3]:
                    raise ProtocolError("XG with four bytes must be 3 1 2 3")
                depth = 3
            elif len(payload) == 1:
                depth = payload[0]
            else:
                raise ProtocolError("XG with length %d" % len(payload))
            job.levels = list(payload)
            job.bits_per_pixel = 4 if depth >= 4 else 2
            job.bytes_per_line = (job.width * job.bits_per_pixel + 7) // 8
        elif letter == "J":
            if not payload or payload[-1] != 0 or 0 in payload[:-1]:
                raise ProtocolError("XJ must hold the title and one NUL at its end")
            job.title = payload[:-1].decode("utf-8", "replace")

    def finish(self, job, total_bytes):
        name = "job%d" % job.number
        summary = job.summary()
        summary["bytes"] = total_bytes
        if self.out_folder:
            for channel, raster in job.channels.items():
                missing = job.lines * job.bytes_per_line - len(raster)
                if missing > 0:
                    raster += bytes(missing)
                with open(os.path.join(self.out_folder, "%s_ch%d.raw" % (name, channel)), "wb") as f:
                    f.write(raster)
            path = os.path.join(self.out_folder, name + ".json")
            with open(path + ".tmp", "w") as f:
                json.dump(summary, f)
            os.rename(path + ".tmp", path)
        self.emit("job", file=name, lines=job.lines, end=job.end, errors=job.errors,
                  bytes=total_bytes)
        self.emit("closed", job=job.number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.2")
    parser.add_argument("--port", type=int, default=9100)
    parser.add_argument("--out", default="", help="folder for the rebuilt rasters")
    parser.add_argument("--discard", action="store_true", help="check the frames, keep no pixels")
    parser.add_argument("--challenge", default="", help="32 bytes in hexadecimal (default random)")
    parser.add_argument("--close-after-lines", type=int, default=0,
                        help="drop the connection after this many lines")
    parser.add_argument("--no-challenge", action="store_true", help="never send the challenge")
    args = parser.parse_args()
    challenge = bytes.fromhex(args.challenge) if args.challenge else None
    if challenge is not None and len(challenge) != 32:
        parser.error("the challenge has 32 bytes")
    port = DataPort(args.host, args.port, args.out, args.discard, challenge,
                    args.close_after_lines, args.no_challenge)
    port.open()
    port.emit("ready", host=args.host, port=args.port)
    for line in sys.stdin:
        try:
            command = json.loads(line)
        except ValueError:
            continue
        if command.get("cmd") == "quit":
            break
    port.close()


if __name__ == "__main__":
    main()
