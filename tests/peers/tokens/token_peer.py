#!/usr/bin/python3
"""A scripted token service for the tests: HTTP or HTTPS (--tls-cert and
--tls-key) on 127.0.0.1, a port the system picks.

The first line on standard output is {"ev":"ready","port":P}. Every request
is then reported as one JSON line:
  {"ev":"request","n":1,"method":"POST","path":"/token",
   "content_type":"application/x-www-form-urlencoded","body":"<as received>",
   "at_ns":123456789}
where at_ns is the CLOCK_MONOTONIC time (the clock of the client's timers)
at which the request was read, taken before it is answered; followed, once answered, by {"ev":"answered","n":1,"status":200}.

Commands are JSON lines on standard input; each queues the answer of one
later request, in order:
  {"cmd":"answer","status":200,"json":{...}}   a JSON body
  {"cmd":"answer","status":502,"text":"..."}   a plain body
  {"cmd":"silent"}                             reads the request, never answers
A request with nothing queued gets 503 {"error":"unscripted"}.
"""

import argparse
import http.server
import json
import queue
import ssl
import sys
import threading
import time

answers = queue.Queue()
counter_lock = threading.Lock()
counter = [0]
out_lock = threading.Lock()


def emit(record):
    with out_lock:
        sys.stdout.write(json.dumps(record, sort_keys=True) + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.handle_any()

    def do_GET(self):
        self.handle_any()

    def handle_any(self):
        # Taken here, where the request is read and before any answer goes
        # out: a client timer armed on the answer surely starts later, so
        # the span between two requests' stamps bounds its interval from
        # below, however late the test reads these records.
        arrived = time.monotonic_ns()
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        with counter_lock:
            counter[0] += 1
            number = counter[0]
        emit({"ev": "request", "n": number, "method": self.command, "path": self.path,
              "content_type": self.headers.get("Content-Type", ""),
              "body": body.decode("utf-8", "replace"), "at_ns": arrived})
        try:
            answer = answers.get_nowait()
        except queue.Empty:
            answer = {"status": 503, "json": {"error": "unscripted"}}
        if answer.get("cmd") == "silent":
            # Hold the connection without a word until the client gives up.
            self.close_connection = True
            try:
                while self.rfile.read(1):
                    pass
            except OSError:
                pass
            emit({"ev": "closed", "n": number})
            return
        if "json" in answer:
            payload = json.dumps(answer["json"]).encode()
            content_type = "application/json"
        else:
            payload = answer.get("text", "").encode()
            content_type = "text/plain"
        status = int(answer.get("status", 200))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True
        emit({"ev": "answered", "n": number, "status": status})


def read_commands():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
        except ValueError:
            emit({"ev": "bad_command", "text": line})
            continue
        if command.get("cmd") in ("answer", "silent"):
            answers.put(command)
        emit({"ev": "queued", "cmd": command.get("cmd")})
    # The test is gone: so is the peer.
    server.shutdown()


def main():
    global server
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    emit({"ev": "ready", "port": server.server_address[1]})
    threading.Thread(target=read_commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
