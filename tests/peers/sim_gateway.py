#!/usr/bin/env python3
"""Simulated gateway CPUs of the machine's fieldbus, and the written reference of the gateway
protocol as the host implements it. Python 3 standard library only.

    sim_gateway.py --network 127.A.B --cpus 1,2 [--command-port 50000] [--data-port 50001]
                   [--config JSON]

CPU n listens at <network>.n on the command port (user program only) and the data port.

Protocol (all integers little-endian)
=====================================

Command channel (TCP 50000). Request: 64 bytes, zero-filled, u32 code at 0. Reply: 64 bytes,
byte 0 = 0 for success. Every request except 13 is answered.

  code  request fields                                   reply fields
  0     -                                                u32@4 CPU firmware version,
                                                         u32@8 CAN-processor version
  1     u8@4 line, u8@5 node, u8@6 1, 7..14 descriptor   -
        bytes, u8@15 supervision flags, u16@16 guard
        time, u8@20 life factor, u16@22,24,26,28, u8@30
  2     u8@4 line, u8@5 node, u16@6 index, u8@8 sub,     -  (52 data bytes at most)
        u8@9 size, data@12
  3     u8@4 line, u8@5 node, u16@6 index, u8@8 sub,     u8@1 size read, data@4 (60 at most);
        u8@9 size                                        byte 0 = 1 when the node or object
                                                         does not answer
  4, 6, 11, 14, 17-24, 26-29  -                          -
  5     u8@4 0, u8@5 3                                   -
  7     -                                                u8@1 state (2 still working; 0, 1, 3,
                                                         8 done), u32@4 line-0 status, u32@8
                                                         line-1 status (0x20: node problem)
  8     u8@4 line                                        u8@4 line, u32@8 flags (0x4 no
                                                         devices, 0x40 guarding lost, 0x200
                                                         unexpected pre-operational, 0x400
                                                         node error), u8@16 node, u8@17
                                                         module, i32@20,24,28 levels 1-3,
                                                         i32@32..48 err/warn counts 1-5
  9     u16@4 250, u16@6 1000, u8@8 4, 9..16 one u8      -
        per node (1 where the list byte is set),
        17..24 the line-3 node list (the configured
        line-3 nodes of the CPU, at most 8)
  10    u8@4 sequence (from 1 over all nodes), u8@5 1,   -
        u8@6 line, u8@7 node, u8@8 PDO 1-8, u8@9 0,
        u8@10 14, u16@12 0
  12    u8@4 0, u8@5 1                                   -
  13    u32@4 1000, u32@8 33, u32@12 250 (watchdog on)   never answered
        u32@4 1000, u32@8 0, u32@12 0 (watchdog off)
  15    u8@4 1 when the CPU has a node on line 0,        -
        u8@5 the same for line 1, u16@6 500, u16@8 500
  16    u32@4 0xFFFFFFEF                                 answered; then the CPU restarts into
                                                         its boot loader
  25    u32@4 2                                          answered; then both channels close
  30    u32@4 1                                          -

Data channel (TCP 50001), CPU to host: packets of a u16 length and that many bytes of records;
a record is u8 code, u8 length of the whole record, fields:
  91 status (60 bytes): u8@8 failure flag, u32 word k at 4k: 3 temperature (x4), 4-7 line 0
     average rate, counter high, maximum average rate, maximum instant rate (rates in counts
     per 50000), 8-11 the same for line 1, 12 loop time, 13 maximum loop time, 14 reset count.
     Sent every status period while the user program runs.
  94 CAN status (40): u32 words 2-9 general status, line-0 status, line-0 error, line-1 status,
     line-1 error, general info 1-3.
  95 bridge/power (20): u8@8 error, u32@12 status, u32@16 power error, u16@14 event, i16@16
     power value (overlapping, as the firmware lays it out).
  96 EMCY (18): u8@3 line, u8@4 node, u16@10 code, u8@12 register, 13..17 manufacturer data.
  97 RxPDO (16, or 20 with u32@16 a time stamp in ms): u8@3 line, u8@4 node, u8@5 PDO 1-8,
     u64@8 value.
Host to CPU: TxPDO records of 16 bytes, no length prefix: 0x62, 0x0E, line, node, PDO 1-8, 8,
0, 0, u64 value.

Boot loader (a CPU whose command port does not answer; its data port takes one exchange per
connection):
  start  64 bytes: u32@0 mode (14 CPU, 42 CAN processor, 48 node), u32@4 line count, for mode
         48 u8@8 line, u8@9 node, u8@10 3. Reply 64 bytes, u32@0 1 = go.
  blocks u8 k then k S-record lines, each ending CR LF; k = 10, or 9 when the line count is a
         multiple of 10. Echo: the block's own length in bytes, u8 k (254 for the block that
         holds the S7/S8 end record), then the block's lines as received.
  end    64 bytes: u32@0 37 (mode 14) or 43 (modes 42, 48), u32@4 checksum = the sum modulo
         2^32 of every byte of every block, count bytes and CR LF included. Reply 64 bytes,
         u32@0 1 = written; the CPU then restarts into its user program.

Scripting: one JSON object per line on stdin, each answered by {"ev": "done"} on stdout.
  {"cmd": "set", "cpu": n, ...}   change the CPU's configuration (keys below)
  {"cmd": "rxpdo", "cpu": n, "line": l, "node": k, "pdo": p, "value": v [, "stamp": ms]}
  {"cmd": "records", "cpu": n, "hex": ["5b3c...", ...]}   one packet of these records
  {"cmd": "raw", "cpu": n, "hex": "..."}                   bytes as they stand
  {"cmd": "mute", "cpu": n}       stop answering and stop the status records
  {"cmd": "drop", "cpu": n}       close both channels at once
  {"cmd": "quit"}
Configuration keys (--config {"*": {...}, "1": {...}}; "*" applies to every CPU):
  cpu_version, can_version, update_cpu_version, update_can_version, boot (start in the boot
  loader), status_period (s; 0 = none), status7 (states answered in turn, the last repeats),
  line0_status, line1_status, node_error {line, flags, node, module, level, errwarn},
  nodes {"line:node": {"device_type", "name", "drive"}}, refuse (codes answered with 1),
  sdo_size (the size byte of every SDO read reply), fw_fault ("start", "echo", "end",
  "drop"), restart_delay (s).
A node with "drive" answers TxPDO 1 (control word) with RxPDO 1 (status word: 0x06 -> 0x21,
0x07 -> 0x23, 0x0F -> 0x27, else 0x40) and TxPDO 2 with RxPDO 2 of the same value.
Events (stdout): ready, cmd {cpu, code, hex}, connect {cpu, port}, closed {cpu, port},
txpdo {cpu, line, node, pdo, value}, mode {cpu, mode}, fw_start {cpu, mode, lines},
fw_block {cpu, lines, end}, fw_end {cpu, ok, checksum}.
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time

OUT = threading.Lock()


def emit(event, **fields):
    fields = dict(ev=event, **fields)
    with OUT:
        sys.stdout.write(json.dumps(fields) + "\n")
        sys.stdout.flush()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_line(conn):
    data = b""
    while not data.endswith(b"\n"):
        chunk = conn.recv(1)
        if not chunk:
            return None
        data += chunk
    return data


def shut(conns):
    for c in conns:
        if c is not None:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()


def record(code, length, fields=b""):
    body = bytes([code, length]) + fields
    return body + bytes(length - len(body))


DEFAULTS = {
    "cpu_version": 100, "can_version": 200, "update_cpu_version": None, "update_can_version": None,
    "boot": False, "status_period": 0.05, "status7": [0], "line0_status": 0, "line1_status": 0,
    "node_error": {}, "nodes": {}, "refuse": [], "sdo_size": None, "fw_fault": None,
    "restart_delay": 0.1,
}


class Cpu:
    def __init__(self, sim, number, config):
        self.sim = sim
        self.n = number
        self.cfg = dict(DEFAULTS)
        self.cfg.update(config)
        self.address = "%s.%d" % (sim.network, number)
        self.lock = threading.RLock()
        self.mode = "boot" if self.cfg["boot"] else "user"
        self.muted = False
        self.command_listener = None
        self.command_conn = None
        self.data_conn = None
        self.send_lock = threading.Lock()
        self.dictionary = {}
        for key, node in self.cfg["nodes"].items():
            self.add_node(key, node)
        self.reset_count = 1

    def add_node(self, key, node):
        line, number = (int(x) for x in key.split(":"))
        objects = {(0x1000, 0): struct.pack("<I", node.get("device_type", 0x00020192))}
        name = node.get("name", "NODE%d" % number).encode()
        objects[(0x1008, 0)] = name
        self.dictionary[(line, number)] = {"objects": objects, "drive": node.get("drive", False)}

    # -- listeners --------------------------------------------------------------------
    def listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.address, port))
        s.listen(8)
        s.settimeout(0.1)
        return s

    def start(self):
        self.data_listener = self.listen(self.sim.data_port)
        threading.Thread(target=self.accept_loop, args=(self.data_listener, "data"), daemon=True).start()
        if self.mode == "user":
            self.open_command_port()

    def open_command_port(self):
        with self.lock:
            if self.command_listener is None:
                self.command_listener = self.listen(self.sim.command_port)
                threading.Thread(target=self.accept_loop, args=(self.command_listener, "command"),
                                 daemon=True).start()

    def close_command_port(self):
        with self.lock:
            listener, self.command_listener = self.command_listener, None
        # shutdown() stops the listening at once; close() alone waits for the accept in progress,
        # and a connection queued meanwhile would be reset.
        shut([listener])

    def accept_loop(self, listener, kind):
        while not self.sim.stopping:
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if kind == "command":
                target = self.serve_command
            elif self.mode == "boot":
                target = self.serve_boot
            else:
                target = self.serve_data
            if target != self.serve_boot:
                # Made current here, in the order the host connected: a serving thread that starts
                # late must not put an older connection back in place of a newer one.
                with self.lock:
                    if kind == "command":
                        old, self.command_conn = self.command_conn, conn
                    else:
                        old, self.data_conn = self.data_conn, conn
                if old is not None:
                    old.close()
            threading.Thread(target=target, args=(conn,), daemon=True).start()

    def close_channels(self):
        shut(self.detach_channels())

    def detach_channels(self):
        with self.lock:
            conns = [self.command_conn, self.data_conn]
            self.command_conn = self.data_conn = None
        return conns

    # -- command channel ----------------------------------------------------------------
    def serve_command(self, conn):
        emit("connect", cpu=self.n, port="command")
        try:
            while True:
                request = recv_exact(conn, 64)
                if request is None:
                    break
                code = struct.unpack_from("<I", request, 0)[0]
                emit("cmd", cpu=self.n, code=code, hex=request.hex())
                if code == 13 or self.muted:
                    continue
                reply = self.answer(code, request)
                # A reset or a shutdown ends this session before the host reads the reply: a host
                # that connects again at once meets the new state, and its new channels stay open.
                ending = None
                if code == 16:
                    ending = self.enter_boot()
                elif code == 25:
                    ending = self.detach_channels()
                conn.sendall(reply)
                if ending is not None:
                    shut(ending + [conn])
                    break
        except OSError:
            pass
        with self.lock:
            if self.command_conn is conn:
                self.command_conn = None
        emit("closed", cpu=self.n, port="command")

    def answer(self, code, request):
        reply = bytearray(64)
        cfg = self.cfg
        if code in cfg["refuse"]:
            reply[0] = 1
            return bytes(reply)
        if code == 0:
            struct.pack_into("<II", reply, 4, cfg["cpu_version"], cfg["can_version"])
        elif code == 2:
            line, node, index, sub, size = struct.unpack_from("<BBHBB", request, 4)
            entry = self.dictionary.get((line, node))
            if entry is None or size > 52:
                reply[0] = 1
            else:
                entry["objects"][(index, sub)] = bytes(request[12:12 + size])
        elif code == 3:
            line, node, index, sub, size = struct.unpack_from("<BBHBB", request, 4)
            entry = self.dictionary.get((line, node))
            value = entry["objects"].get((index, sub)) if entry else None
            if value is None:
                reply[0] = 1
            else:
                value = value[:60]
                reply[1] = cfg["sdo_size"] if cfg["sdo_size"] is not None else len(value)
                reply[4:4 + len(value)] = value
        elif code == 7:
            states = cfg["status7"]
            state = states[0]
            if len(states) > 1:
                cfg["status7"] = states[1:]
            reply[1] = state
            struct.pack_into("<II", reply, 4, cfg["line0_status"], cfg["line1_status"])
        elif code == 8:
            e = cfg["node_error"]
            reply[4] = e.get("line", request[4])
            struct.pack_into("<I", reply, 8, e.get("flags", 0))
            reply[16] = e.get("node", 0)
            reply[17] = e.get("module", 0)
            for k, v in enumerate((e.get("level", []) + [0, 0, 0])[:3]):
                struct.pack_into("<i", reply, 20 + 4 * k, v)
            for k, v in enumerate((e.get("errwarn", []) + [0] * 5)[:5]):
                struct.pack_into("<i", reply, 32 + 4 * k, v)
        return bytes(reply)

    def enter_boot(self):
        """Leaves the user program; returns its channels for the caller to shut down."""
        self.mode = "boot"
        self.close_command_port()
        conns = self.detach_channels()
        emit("mode", cpu=self.n, mode="boot")
        return conns

    def enter_user(self):
        self.mode = "user"
        self.muted = False
        self.reset_count += 1
        self.open_command_port()
        emit("mode", cpu=self.n, mode="user")

    # -- data channel -------------------------------------------------------------------
    def current_data(self, wait=5.0):
        # The host's data connection may still sit in the accept queue when a script command
        # arrives right after the start; wait for it rather than drop what was asked.
        end = time.monotonic() + wait
        while True:
            with self.lock:
                conn = self.data_conn
            if conn is not None or time.monotonic() > end:
                return conn
            time.sleep(0.01)

    def send_packet(self, records, wait=0.0):
        conn = self.current_data(wait)
        if conn is None:
            return False
        payload = b"".join(records)
        try:
            with self.send_lock:
                conn.sendall(struct.pack("<H", len(payload)) + payload)
        except OSError:
            return False
        return True

    def send_raw(self, data):
        conn = self.current_data()
        if conn is None:
            return
        try:
            with self.send_lock:
                conn.sendall(data)
        except OSError:
            pass

    def status_record(self):
        words = [0] * 15
        words[3] = 45 << 2
        words[4], words[5], words[6], words[7] = 25000, 3, 50000, 100000
        words[8], words[9], words[10], words[11] = 5000, 1, 10000, 20000
        words[12], words[13], words[14] = 120, 480, self.reset_count
        body = bytearray(struct.pack("<15I", *words))
        body[0], body[1] = 91, 60
        return bytes(body)

    def status_loop(self, conn):
        while not self.sim.stopping:
            period = self.cfg["status_period"]
            with self.lock:
                current = self.data_conn
            if current is not conn:
                return
            if period and not self.muted:
                self.send_packet([self.status_record()])
            time.sleep(period or 0.05)

    def serve_data(self, conn):
        emit("connect", cpu=self.n, port="data")
        threading.Thread(target=self.status_loop, args=(conn,), daemon=True).start()
        try:
            while True:
                data = recv_exact(conn, 16)
                if data is None:
                    break
                code, length, line, node, pdo, size = struct.unpack_from("<6B", data, 0)
                value = struct.unpack_from("<Q", data, 8)[0]
                emit("txpdo", cpu=self.n, line=line, node=node, pdo=pdo, value=value, code=code, length=length)
                self.drive(line, node, pdo, value)
        except OSError:
            pass
        # A channel the host closed is no place for scripted records: they wait for the next one.
        with self.lock:
            if self.data_conn is conn:
                self.data_conn = None
        emit("closed", cpu=self.n, port="data")

    def drive(self, line, node, pdo, value):
        entry = self.dictionary.get((line, node))
        if not entry or not entry["drive"]:
            return
        if pdo == 1:
            states = {0x06: 0x21, 0x07: 0x23, 0x0F: 0x27}
            status = states.get(value & 0x8F, 0x40)
            self.send_packet([rxpdo_record(line, node, 1, status)])
        elif pdo == 2:
            self.send_packet([rxpdo_record(line, node, 2, value)])

    # -- boot loader --------------------------------------------------------------------
    def serve_boot(self, conn):
        emit("connect", cpu=self.n, port="boot")
        fault = self.cfg["fw_fault"]
        ok = False
        try:
            conn.settimeout(10)
            start = recv_exact(conn, 64)
            if start is None:
                return
            mode, lines = struct.unpack_from("<II", start, 0)
            emit("fw_start", cpu=self.n, mode=mode, lines=lines)
            conn.sendall(struct.pack("<I", 0 if fault == "start" else 1) + bytes(60))
            if fault == "start":
                return
            checksum = 0
            received = 0
            blocks = 0
            while True:
                count = recv_exact(conn, 1)
                if count is None:
                    return
                block = bytearray(count)
                end = False
                for _ in range(count[0]):
                    line = recv_line(conn)
                    if line is None:
                        return
                    block += line
                    end = end or line[:2] in (b"S7", b"S8")
                checksum = (checksum + sum(block)) & 0xFFFFFFFF
                received += count[0]
                blocks += 1
                emit("fw_block", cpu=self.n, lines=count[0], end=end)
                if fault == "drop":
                    return
                echo = bytearray(block)
                echo[0] = 254 if end else count[0]
                if fault == "echo" and len(echo) > 1:
                    echo[1] ^= 0x20
                conn.sendall(bytes(echo))
                if end:
                    break
            finish = recv_exact(conn, 64)
            if finish is None:
                return
            code, theirs = struct.unpack_from("<II", finish, 0)
            ok = (code == (37 if mode == 14 else 43) and theirs == checksum and received == lines
                  and fault != "end")
            emit("fw_end", cpu=self.n, ok=ok, checksum=checksum, theirs=theirs, code=code)
            conn.sendall(struct.pack("<I", 1 if ok else 0) + bytes(60))
            if ok:
                if mode == 14 and self.cfg["update_cpu_version"] is not None:
                    self.cfg["cpu_version"] = self.cfg["update_cpu_version"]
                if mode == 42 and self.cfg["update_can_version"] is not None:
                    self.cfg["can_version"] = self.cfg["update_can_version"]
        except OSError:
            return
        finally:
            conn.close()
            emit("closed", cpu=self.n, port="boot")
        if ok and mode in (14, 42):
            time.sleep(self.cfg["restart_delay"])
            self.enter_user()


def rxpdo_record(line, node, pdo, value, stamp=None):
    fields = bytes([0, line, node, pdo, 0, 0]) + struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)
    if stamp is None:
        return bytes([97, 16]) + fields
    return bytes([97, 20]) + fields + struct.pack("<I", stamp & 0xFFFFFFFF)


class Simulator:
    def __init__(self, args):
        self.network = args.network
        self.command_port = args.command_port
        self.data_port = args.data_port
        self.stopping = False
        config = json.loads(args.config) if args.config else {}
        common = config.get("*", {})
        self.cpus = {}
        for n in (int(x) for x in args.cpus.split(",")):
            merged = dict(common)
            merged.update(config.get(str(n), {}))
            self.cpus[n] = Cpu(self, n, merged)

    def handle(self, command):
        kind = command.get("cmd")
        cpu = self.cpus.get(command.get("cpu"))
        if kind == "set" and cpu:
            for key, value in command.items():
                if key == "nodes":
                    for k, node in value.items():
                        cpu.add_node(k, node)
                elif key not in ("cmd", "cpu"):
                    cpu.cfg[key] = value
        elif kind == "rxpdo" and cpu:
            cpu.send_packet([rxpdo_record(command["line"], command["node"], command["pdo"], command["value"],
                                          command.get("stamp"))], wait=5.0)
        elif kind == "records" and cpu:
            cpu.send_packet([bytes.fromhex(h) for h in command["hex"]], wait=5.0)
        elif kind == "raw" and cpu:
            cpu.send_raw(bytes.fromhex(command["hex"]))
        elif kind == "mute" and cpu:
            cpu.muted = True
        elif kind == "drop" and cpu:
            cpu.current_data()
            cpu.close_channels()

    def run(self):
        for cpu in self.cpus.values():
            cpu.start()
        emit("ready")
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            command = json.loads(line)
            if command.get("cmd") == "quit":
                break
            self.handle(command)
            emit("done")
        self.stopping = True
        for cpu in self.cpus.values():
            cpu.close_channels()
        emit("done")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--network", required=True)
    parser.add_argument("--cpus", required=True)
    parser.add_argument("--command-port", type=int, default=50000)
    parser.add_argument("--data-port", type=int, default=50001)
    parser.add_argument("--config", default="")
    Simulator(parser.parse_args()).run()


if __name__ == "__main__":
    main()
