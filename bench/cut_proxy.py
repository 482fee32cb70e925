#!/usr/bin/env python3
"""Forwarding HTTP proxy on 127.0.0.1 that cuts the connections carrying one file.

cut_proxy.py LISTEN_PORT UPSTREAM_PORT PATH [CUT_OFFSET...]

Each CUT_OFFSET of the file is cut once: a GET of PATH whose body (a 206's starts at its Content-Range
start) reaches the first offset not yet cut beyond its start has its connection closed there. Reads of
the file's end that start beyond every offset, later requests and other paths pass whole.
One line per request of PATH goes to stdout: "request N start=S status=C forwarded=B cut=yes|no".
"""
import socket
import sys
import threading

BUFFER = 1 << 20


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.split(b"\r\n"), rest


def header(lines, name):
    for line in lines[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            return value.strip()
    return None


def body_start(status, lines):
    # "Content-Range: bytes 100-199/1000"
    content_range = header(lines, b"content-range")
    if status != 206 or content_range is None:
        return 0
    return int(content_range.split()[1].split(b"-")[0])


class Proxy:
    def __init__(self, upstream_port, path, cuts):
        self.upstream_port = upstream_port
        self.path = path.encode()
        self.cuts = sorted(cuts)
        self.requests = 0
        self.lock = threading.Lock()

    def handle(self, client):
        with client:
            request, rest = read_head(client)
            if request is None:
                return
            method, target = request[0].split(b" ")[:2]
            number = 0
            if method == b"GET" and target.split(b"?")[0] == self.path:
                with self.lock:
                    self.requests += 1
                    number = self.requests
            # One request per connection keeps the byte counting simple; curl opens a new one each time.
            kept = [line for line in request[1:] if not line.lower().startswith((b"connection:", b"keep-alive:"))]
            with socket.create_connection(("127.0.0.1", self.upstream_port)) as upstream:
                upstream.sendall(b"\r\n".join([request[0], *kept, b"Connection: close", b"", b""]) + rest)
                response, body = read_head(upstream)
                if response is None:
                    return
                status = int(response[0].split(b" ")[1])
                client.sendall(b"\r\n".join(response) + b"\r\n\r\n")
                start = body_start(status, response)
                with self.lock:
                    cut = next((c for c in self.cuts if c > start), None) if number else None
                limit = None if cut is None else cut - start
                forwarded = self._forward(upstream, client, body, limit)
            was_cut = limit is not None and forwarded >= limit
            if was_cut:
                with self.lock:
                    self.cuts.remove(cut)
            if number:
                print(f"request {number} start={start} status={status} forwarded={forwarded} "
                      f"cut={'yes' if was_cut else 'no'}", flush=True)

    def _forward(self, upstream, client, first, limit):
        forwarded = 0
        buffer = bytearray(BUFFER)
        view = memoryview(buffer)
        pending = memoryview(first)
        while True:
            if limit is not None:
                pending = pending[:limit - forwarded]
            if pending:
                client.sendall(pending)
                forwarded += len(pending)
            if limit is not None and forwarded >= limit:
                client.shutdown(socket.SHUT_RDWR)
                return forwarded
            count = upstream.recv_into(buffer)
            if count == 0:
                return forwarded
            pending = view[:count]

    def serve(self, port):
        with socket.create_server(("127.0.0.1", port), backlog=64) as listener:
            while True:
                client, _ = listener.accept()
                threading.Thread(target=self._guarded, args=(client,), daemon=True).start()

    def _guarded(self, client):
        try:
            self.handle(client)
        except OSError:
            pass  # the client went away; the next request gets a new connection


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: cut_proxy.py LISTEN_PORT UPSTREAM_PORT PATH [CUT_OFFSET...]")
    port, upstream, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    Proxy(upstream, path, [int(cut) for cut in sys.argv[4:]]).serve(port)


if __name__ == "__main__":
    main()
