#!/usr/bin/env python3
"""Simulated web server of the printer controller, for the print server's relay.

Written from HTTP/1.1 alone, on raw sockets, so every way a reply can be framed is under the
test's control. The path of each request chooses the answer:

  /len/<n>        200 with Content-Length n and n bytes of "abc..." (keep-alive)
  /lower/<n>      the same with the header name in lower case
  /chunked        200, chunked body "hello, " "world" with a trailer
  /close          200 without length: the body ends when the connection closes
  /empty          204 without a body
  /notmod         304 with a Content-Length header and no body
  /continue       "100 Continue", then 200 with a body
  /bye            200 with a body and "Connection: close", then the connection closes
  /quietbye       200 with a body and no "Connection: close", then the connection closes
  /drop           closes the connection without an answer
  /stall          never answers (the connection stays open)
  /cut            announces 100 bytes, sends 10 and closes
  /echo           200 whose body is the request exactly as received (header and body)
  /page.html      a small HTML page
  /bigheader/<n>  200 with n header lines of 1000 bytes each and the body "ok"
  anything else   404

HEAD gets the headers GET would get. Requests may follow each other on one connection.

Prints {"event": "ready", "port": N} on stdout once listening, then one line per connection
({"event": "connect"}) and per request ({"event": "request", "method": ..., "path": ...}).
"""

import argparse
import json
import socket
import sys
import threading


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def read_request(conn, buffered):
    """One request: (raw bytes, method, path, body) or None when the peer closed."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    method, path = lines[0].split(b" ")[:2]
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    body, remainder = rest[:length], rest[length:]
    raw = head + b"\r\n\r\n" + body
    return (raw, method.decode(), path.decode(), body), remainder


def body_bytes(n):
    return (b"abcdefghijklmnopqrstuvwxyz" * (n // 26 + 1))[:n]


def answer(conn, method, path, raw):
    """Sends the answer; False when the connection must end afterwards."""
    head_only = method == "HEAD"

    def send(status, headers, body=b""):
        text = "HTTP/1.1 %s\r\n" % status + "".join("%s\r\n" % h for h in headers) + "\r\n"
        conn.sendall(text.encode() + (b"" if head_only else body))

    if path.startswith("/len/") or path.startswith("/lower/"):
        n = int(path.rsplit("/", 1)[1])
        name = "content-length" if path.startswith("/lower/") else "Content-Length"
        send("200 OK", ["Content-Type: text/plain", "%s: %d" % (name, n)], body_bytes(n))
    elif path == "/chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Done\r\n\r\n")
        if not head_only:
            conn.sendall(b"7\r\nhello, \r\n5;ext=1\r\nworld\r\n0\r\nX-Done: yes\r\n\r\n")
    elif path == "/close":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
        if not head_only:
            conn.sendall(b"until the end")
            return False
    elif path == "/empty":
        send("204 No Content", [])
    elif path == "/notmod":
        conn.sendall(b"HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n")
    elif path == "/continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        send("200 OK", ["Content-Length: 4"], b"done")
    elif path == "/bye":
        send("200 OK", ["Content-Length: 3", "Connection: close"], b"bye")
        return False
    elif path == "/quietbye":
        send("200 OK", ["Content-Length: 5"], b"quiet")
        return False
    elif path == "/drop":
        return False
    elif path == "/stall":
        threading.Event().wait()
    elif path == "/cut":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        return False
    elif path == "/echo":
        send("200 OK", ["Content-Length: %d" % len(raw)], raw)
    elif path.startswith("/bigheader/"):
        n = int(path.rsplit("/", 1)[1])
        fillers = ["X-Filler-%d: %s" % (i, "x" * 985) for i in range(n)]
        send("200 OK", fillers + ["Content-Length: 2"], b"ok")
    elif path == "/page.html":
        page = b"<html><body>printer page</body></html>"
        send("200 OK", ["Content-Type: text/html", "Content-Length: %d" % len(page)], page)
    else:
        send("404 Not Found", ["Content-Length: 0"])
    return True


def serve(conn):
    emit(event="connect")
    buffered = b""
    try:
        while True:
            request, buffered = read_request(conn, buffered)
            if request is None:
                break
            raw, method, path, _ = request
            emit(event="request", method=method, path=path)
            if not answer(conn, method, path, raw):
                break
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    emit(event="ready", port=listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
