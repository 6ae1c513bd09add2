#!/usr/bin/env python3
"""Simulated printer controller: status port and control port.

Written from the wire formats alone. It listens on its own loopback address with the real
port numbers, so the print server and the simulator share one machine.

Scripting: one JSON object per line on stdin; events come back as JSON lines on stdout.

Commands (stdin):
  {"cmd": "modes", "modes": [{"id": "A", "name": "...", "xdpi": 600, "ydpi": 600, "dpd": 4,
                              "p1": 1, "p3": 0, "direction": 1, "mask": 15}, ...]}
  {"cmd": "reply", "code": 5, "hex": "..."}        raw reply bytes for a code (replaces the built one)
  {"cmd": "no_reply", "code": 6}                    the code gets an empty (length 0) reply
  {"cmd": "delay", "code": 5, "seconds": 0.5}       wait before answering a code
  {"cmd": "cut", "code": 5, "after": "request"}     close the connection instead of answering
                                                    ("request") or after the length ("length")
  {"cmd": "stall", "code": 1}                       never answer the code (connection stays open)
  {"cmd": "clear", "code": 5}                       forget the reply, delay, cut and stall of a code
  {"cmd": "info", "address": "...", "mask": "...", "name": "...", "state": 3, "link": 0,
                  "max_width": 1800}                fields of the information block
  {"cmd": "push", "state": 3, "name": "...", "link": 1, "date": [y, mo, dow, d, h, mi, s, ms]}
                                                    send one 256-byte update on every control link
                                                    (fields given replace the held ones; the date
                                                    is sent with this update only)
  {"cmd": "drop"}                                   close every control link and status connection
  {"cmd": "refuse", "seconds": 2}                   close the listening ports for a while
  {"cmd": "quit"}

Events (stdout): ready, status_request {code, conn}, status_connect {conn}, status_closed {conn},
control_connect {conn}, control_hello {conn, hex}, control_closed {conn}, refusing, accepting.

The data port (TCP 9100) is not simulated here yet; DataPort below is where it goes.
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time

XR_STATUS = 1
XR_INKCONFIG = 2
XR_RELAY = 3
XR_PRINTERINFO = 4
XR_PRINTMODE_LIST = 5
XR_EXTENDED_COMMANDS = 6
XR_JOVAREX_INFO = 7

MODE_FORMAT = "<B39sHHBBBBB3x"      # 52 bytes
INFO_FORMAT = "<32s32s32s32sBBH8H108x"  # 256 bytes
assert struct.calcsize(MODE_FORMAT) == 52
assert struct.calcsize(INFO_FORMAT) == 256

DEMO_MODES = [
    {"id": "A", "name": "Production 600x600", "xdpi": 600, "ydpi": 600, "dpd": 3,
     "p1": 1, "p3": 0, "direction": 1, "mask": 0},
    {"id": "B", "name": "Quality 1200x1200", "xdpi": 1200, "ydpi": 1200, "dpd": 4,
     "p1": 2, "p3": 0, "direction": 0, "mask": 15},
    {"id": "C", "name": "Draft 300x600", "xdpi": 300, "ydpi": 600, "dpd": 2,
     "p1": 3, "p3": 1, "direction": 1, "mask": 5},
    {"id": "D", "name": "Ascent 720x720", "xdpi": 720, "ydpi": 720, "dpd": 3,
     "p1": 4, "p3": 0, "direction": 2, "mask": 7},
]


def pack_mode(mode):
    return struct.pack(MODE_FORMAT, ord(mode["id"][0]) if mode["id"] else 0,
                       mode["name"].encode("utf-8")[:39], mode["xdpi"], mode["ydpi"], mode["dpd"],
                       mode["p1"], mode["p3"], mode["direction"], mode["mask"])


def text32(value):
    return value.encode("utf-8")[:32]


class Printer:
    """What the printer holds and how it answers; shared by the port threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.modes = list(DEMO_MODES)
        self.info = {"address": "192.168.10.10", "mask": "255.255.255.0", "name": "Demo",
                     "state": 3, "link": 0, "max_width": 1800}
        self.raw_replies = {}
        self.delays = {}
        self.cuts = {}
        self.stalls = set()
        self.status = bytearray(52)
        self.status[0] = 8
        self.extended = b"UY"

    def info_block(self, date=(0,) * 8):
        i = self.info
        return struct.pack(INFO_FORMAT, text32(i["address"]), text32(i["mask"]), b"",
                           text32(i["name"]), i["state"] & 0xFF, i["link"] & 0xFF,
                           i["max_width"] & 0xFFFF, *date)

    def reply(self, code):
        if code in self.raw_replies:
            return self.raw_replies[code]
        if code == XR_STATUS:
            return bytes(self.status)
        if code == XR_INKCONFIG:
            return b"CMYK\0"
        if code == XR_PRINTERINFO:
            return b"Demonstration printer\0"
        if code == XR_PRINTMODE_LIST:
            return b"".join(pack_mode(m) for m in self.modes)
        if code == XR_EXTENDED_COMMANDS:
            return self.extended
        if code == XR_JOVAREX_INFO:
            return self.info_block()
        return b""


class Simulator:
    def __init__(self, host, status_port, control_port):
        self.host = host
        self.ports = {"status": status_port, "control": control_port}
        self.printer = Printer()
        self.out_lock = threading.Lock()
        self.listeners = {}
        self.connections = {}   # conn id -> (kind, socket)
        self.next_conn = 1
        self.conn_lock = threading.Lock()
        self.running = True

    def emit(self, event, **fields):
        fields["event"] = event
        with self.out_lock:
            sys.stdout.write(json.dumps(fields) + "\n")
            sys.stdout.flush()

    # -- listening -------------------------------------------------------------------
    def open_listeners(self):
        for kind, port in self.ports.items():
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((self.host, port))
            except OSError as error:  # one line for the operator, not a traceback
                s.close()
                raise SystemExit(f"sim_printer: cannot listen on {self.host}:{port}: {error.strerror}")
            s.listen(8)
            self.listeners[kind] = s
            threading.Thread(target=self.accept_loop, args=(kind, s), daemon=True).start()

    def close_listeners(self):
        for s in self.listeners.values():
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        self.listeners = {}

    def accept_loop(self, kind, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with self.conn_lock:
                cid = self.next_conn
                self.next_conn += 1
                self.connections[cid] = (kind, conn)
            target = self.serve_status if kind == "status" else self.serve_control
            threading.Thread(target=target, args=(cid, conn), daemon=True).start()

    def forget(self, cid, conn):
        with self.conn_lock:
            self.connections.pop(cid, None)
        try:
            conn.close()
        except OSError:
            pass

    # -- status port -----------------------------------------------------------------
    def serve_status(self, cid, conn):
        self.emit("status_connect", conn=cid)
        try:
            while True:
                request = conn.recv(1)
                if not request:
                    break
                code = request[0]
                self.emit("status_request", code=code, conn=cid)
                with self.printer.lock:
                    delay = self.printer.delays.get(code, 0)
                    cut = self.printer.cuts.get(code)
                    stall = code in self.printer.stalls
                    reply = self.printer.reply(code)
                if delay:
                    time.sleep(delay)
                if stall:
                    continue
                if cut == "request":
                    break
                prefix = struct.pack("<I" if code == XR_RELAY else "<H", len(reply))
                if cut == "length":
                    conn.sendall(prefix)
                    break
                conn.sendall(prefix + reply)
        except OSError:
            pass
        self.emit("status_closed", conn=cid)
        self.forget(cid, conn)

    # -- control port ----------------------------------------------------------------
    def serve_control(self, cid, conn):
        self.emit("control_connect", conn=cid)
        hello = b""
        try:
            while len(hello) < 32:
                chunk = conn.recv(32 - len(hello))
                if not chunk:
                    break
                hello += chunk
            self.emit("control_hello", conn=cid, hex=hello.hex())
            # The link client sends nothing more; wait for its close.
            while conn.recv(256):
                pass
        except OSError:
            pass
        self.emit("control_closed", conn=cid)
        self.forget(cid, conn)

    def push_update(self, command):
        with self.printer.lock:
            info = self.printer.info
            for key, field in (("state", "state"), ("name", "name"), ("link", "link"),
                               ("max_width", "max_width")):
                if key in command:
                    info[field] = command[key]
            date = tuple(command.get("date", (0,) * 8))
            block = self.printer.info_block(date)
        with self.conn_lock:
            links = [c for kind, c in self.connections.values() if kind == "control"]
        for c in links:
            try:
                c.sendall(block)
            except OSError:
                pass

    def drop_all(self):
        with self.conn_lock:
            conns = list(self.connections.values())
        for _, c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def refuse(self, seconds):
        self.close_listeners()
        self.drop_all()
        self.emit("refusing")
        time.sleep(seconds)
        self.open_listeners()
        self.emit("accepting")

    # -- scripting -------------------------------------------------------------------
    def handle(self, command):
        cmd = command.get("cmd")
        p = self.printer
        code = command.get("code")
        with p.lock:
            if cmd == "modes":
                p.modes = command["modes"]
            elif cmd == "reply":
                p.raw_replies[code] = bytes.fromhex(command["hex"])
            elif cmd == "no_reply":
                p.raw_replies[code] = b""
            elif cmd == "delay":
                p.delays[code] = float(command["seconds"])
            elif cmd == "cut":
                p.cuts[code] = command.get("after", "request")
            elif cmd == "stall":
                p.stalls.add(code)
            elif cmd == "clear":
                p.raw_replies.pop(code, None)
                p.delays.pop(code, None)
                p.cuts.pop(code, None)
                p.stalls.discard(code)
            elif cmd == "info":
                for key in ("address", "mask", "name", "state", "link", "max_width"):
                    if key in command:
                        p.info[key] = command[key]
        if cmd == "push":
            self.push_update(command)
        elif cmd == "drop":
            self.drop_all()
        elif cmd == "refuse":
            self.refuse(float(command.get("seconds", 1)))
        elif cmd == "quit":
            self.running = False
        self.emit("done", cmd=cmd)

    def run(self):
        self.open_listeners()
        self.emit("ready", host=self.host)
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                self.handle(json.loads(line))
            except (ValueError, KeyError) as error:
                self.emit("error", text=str(error))
            if not self.running:
                break
        self.close_listeners()
        self.drop_all()


class DataPort:
    """Printer data port (TCP 9100): challenge, job frames and raster lines. Comes with the
    print procedure."""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.2")
    parser.add_argument("--status-port", type=int, default=9101)
    parser.add_argument("--control-port", type=int, default=9102)
    args = parser.parse_args()
    Simulator(args.host, args.status_port, args.control_port).run()


if __name__ == "__main__":
    main()
