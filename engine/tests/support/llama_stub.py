#!/usr/bin/env python3
"""A stand-in llama-server for the client tests, in two roles.

Scripted server (first argument "--scripted"): prints its port on the first
line of standard output, then serves
  POST /_mode   {"path": P, "replies": [R, ...]} queues replies for path P
  POST /_reset  clears the queues and the log
  GET  /_log    the requests so far (method, path, content-type, body) and
                events ("disconnected" when a client left mid-reply), JSON list
  any other     the next queued reply of the path (404 when none), where a
                reply R is {"status": 200, "chunks": [text, ...], "ms": pause
                between chunks, "split": write the chunks' bytes n at a time
                (cutting UTF-8 sequences too), "length": announced Content-Length (the body
                is then cut when shorter), "hold": keep writing nothing but
                keep-alive comments until the client leaves}
  Exits when its parent process goes away.

Fake executable (any other arguments, as llama-server gets them): serves
/health on --port as the environment variable FAKE_LLAMA says:
  ok[:N]   503 for the first N probes, then 200
  503      503 for ever
  bind     prints an address-in-use message and exits 1
  crash    prints another failure and exits 1
  silent   never listens
  group    like ok, with a child process of its own in the same group, and
           SIGTERM ignored
Appends its arguments and pid as one JSON line to $FAKE_LLAMA_RECORD when
set, and with "group" the child's pid too.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
QUEUES = {}
LOG = []


def record(entry):
    with LOCK:
        LOG.append(entry)


class Scripted(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def plain(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/_mode":
            m = json.loads(body)
            with LOCK:
                QUEUES.setdefault(m["path"], []).extend(m["replies"])
            return self.plain(200, b"ok")
        if url.path == "/_reset":
            with LOCK:
                QUEUES.clear()
                LOG.clear()
            return self.plain(200, b"ok")
        if url.path == "/_log":
            with LOCK:
                out = json.dumps(LOG).encode()
            return self.plain(200, out)
        record({"method": self.command, "path": url.path,
                "type": self.headers.get("Content-Type"),
                "authorization": self.headers.get("Authorization"),
                "body": body.decode("utf-8", "surrogateescape")})
        with LOCK:
            queue = QUEUES.get(url.path) or []
            reply = queue.pop(0) if queue else None
        if reply is None:
            return self.plain(404, b"no reply queued")
        self.send_response(int(reply.get("status", 200)))
        chunks = [c.encode("utf-8", "surrogateescape") for c in reply.get("chunks", [])]
        if reply.get("split"):
            whole, n = b"".join(chunks), int(reply["split"])
            chunks = [whole[i:i + n] for i in range(0, len(whole), n)]
        if "length" in reply:
            self.send_header("Content-Length", str(reply["length"]))
        self.end_headers()
        try:
            for c in chunks:
                self.wfile.write(c)
                self.wfile.flush()
                time.sleep(reply.get("ms", 0) / 1000)
            if reply.get("hold"):
                for _ in range(600):
                    time.sleep(0.05)
                    self.wfile.write(b": keep-alive\n")
                    self.wfile.flush()
        except OSError:
            record({"event": "disconnected", "path": url.path})

    do_GET = handle_any
    do_POST = handle_any


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def scripted():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Scripted)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    server.serve_forever()


def fake(args):
    port = int(args[args.index("--port") + 1])
    mode = os.environ.get("FAKE_LLAMA", "ok")
    note = {"args": args, "pid": os.getpid()}
    print("fake llama-server: loading model on port %d" % port, flush=True)
    if mode == "group":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        note["child"] = subprocess.Popen(["sleep", "300"]).pid
    if os.environ.get("FAKE_LLAMA_RECORD"):
        with open(os.environ["FAKE_LLAMA_RECORD"], "a") as f:
            f.write(json.dumps(note) + "\n")
    if mode == "bind":
        sys.stderr.write("couldn't bind HTTP server socket, port: %d\nbind: Address already in use\n" % port)
        sys.exit(1)
    if mode == "crash":
        sys.stderr.write("error: failed to load model\n")
        sys.exit(1)
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    if mode == "silent":
        while True:
            time.sleep(1)
    failing = [10 ** 9 if mode == "503" else int(mode.split(":")[1]) if ":" in mode else 0]

    class Health(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with LOCK:
                busy = failing[0] > 0
                failing[0] -= 1
            body = b'{"error":{"code":503,"message":"Loading model"}}' if busy else b'{"status":"ok"}'
            self.send_response(503 if busy else 200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", port), Health)
    server.daemon_threads = True
    print("server is listening on http://127.0.0.1:%d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--scripted"]:
        scripted()
    else:
        fake(sys.argv[1:])
