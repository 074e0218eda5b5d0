#!/usr/bin/python3
"""The storage services of the attachment tests, on two loopback ports the
system picks, written from the description of their exchanges alone.

The storage service (multipart uploads, downloads by SID):
  POST /files                 a multipart body; answers {"file_sid","publish_uri"}
                              and keeps the "data" part under the new SID
  GET  /files/<sid>/data      a kept file, with Range (206 and Content-Range)
  GET  /p/<sid>               the same without authorisation (publish URIs)

The resumable-upload service (interim 104, 201 and 204 with Upload-Offset):
  POST <path>   a new upload: with Content-Length its bytes, 104 every
                "progress_every" bytes when set, 201 at its end; without one
                a voice stream of records (u16 length, u16 kind, bytes; kind
                0 ends it), a 104 after each record, 201 after the end record
  HEAD <path>   204 with the offset held
  PATCH <path>  continues from Upload-Offset (what lies beyond is dropped)
  DELETE <path> 200: the upload is gone

Standard output: first {"ev":"ready","storage":P,"resumable":R}, then one JSON
line per event (requests with their headers, credentials as a SHA-256
digest; parsed uploads with the whole body in base64; voice records; ...).

Commands, JSON lines on standard input, each confirmed by {"ev":"queued"}:
  {"cmd":"upload", ...}    the answer of the next POST /files: "status",
                           "json" or "text" for the body, "close_after": n
                           (read n body bytes, then close without a reply),
                           "hold": true (the answer waits for a "release";
                           {"ev":"holding"} says the upload is read)
  {"cmd":"release"}        lets one held upload answer
  {"cmd":"download", ...}  the next GET: "ignore_range", "status",
                           "break_at": n (the header, n body bytes, close),
                           "shift": d (a Content-Range that starts d later)
  {"cmd":"put","sid":s,"hex":h}   a stored file
  {"cmd":"rule", "method":m, "path":p, ...}  the next resumable request of
                           that method (and path, when given): "status" (the
                           answer, then close), "break_at" (close once that
                           many bytes of the upload are held, after a 104
                           with that offset), "lose_201" (close instead of
                           the 201), "hold_201" (the 201 only once the next
                           request's header has come), "head_offset" (a literal Upload-Offset
                           value for HEAD), "records_then_break": k and
                           "offset_minus": d (a voice stream: after k records
                           a 104 with the offset less d, then close)
  {"cmd":"progress_every","bytes":n}
  {"cmd":"mark"}           nothing: its confirmation follows every record
                           written before it
"""

import argparse
import base64
import hashlib
import json
import socket
import socketserver
import struct
import sys
import threading

out_lock = threading.Lock()
lock = threading.Lock()
counter = [0]
files = {}
next_sid = [1]
upload_script = []
download_script = []
rules = []
uploads = {}           # resumable path -> bytearray
settings = {"progress_every": 0}
# One permit per "release" command, taken by an upload that holds its answer.
releases = threading.Semaphore(0)
ports = {}
KEEP_LIMIT = 8 << 20   # bodies above this are counted and hashed, not kept


def emit(record):
    with out_lock:
        sys.stdout.write(json.dumps(record, sort_keys=True) + "\n")
        sys.stdout.flush()


def number():
    with lock:
        counter[0] += 1
        return counter[0]


def masked(headers):
    shown = dict(headers)
    auth = shown.pop("authorization", None)
    if auth is not None:
        scheme = auth.split(" ", 1)[0]
        shown["authorization"] = scheme + " sha256:" + hashlib.sha256(auth.encode("latin-1")).hexdigest()
    return shown


class Closed(Exception):
    pass


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.number = number()

    def fill(self):
        data = self.sock.recv(262144)
        if not data:
            raise Closed()
        self.buf += data

    def header(self):
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > 65536:
                raise Closed()
            self.fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        return method, target, headers

    def take(self, n):
        """Up to n bytes: what is buffered, else one receive."""
        if not self.buf:
            self.fill()
        piece, self.buf = self.buf[:n], self.buf[n:]
        return piece

    def exact(self, n):
        out = bytearray()
        while len(out) < n:
            out += self.take(n - len(out))
        return bytes(out)

    def send(self, data):
        self.sock.sendall(data)


def pop(script):
    with lock:
        return script.pop(0) if script else {}


def find_rule(method, path):
    with lock:
        for rule in rules:
            if rule.get("method") == method and rule.get("path", path) == path:
                rules.remove(rule)
                return rule
    return {}


# ---- the storage service

def parse_multipart(body, boundary):
    parts = []
    delimiter = b"--" + boundary.encode("latin-1")
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        part = {"size": len(content), "sha256": hashlib.sha256(content).hexdigest(), "head": head.decode("latin-1")}
        for line in head.decode("latin-1").split("\r\n"):
            if line.lower().startswith("content-type:"):
                part["content_type"] = line.split(":", 1)[1].strip()
            if line.lower().startswith("content-disposition:"):
                for item in line.split(";")[1:]:
                    key, _, value = item.strip().partition("=")
                    part[key] = value.strip('"')
        if part.get("content_type", "").startswith("application/json"):
            part["text"] = content.decode("utf-8", "replace")
        part["content"] = content
        parts.append(part)
    return parts


def answer(conn, status, body=b"", extra=""):
    conn.send(("HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n%s\r\n" %
               (status, len(body), extra)).encode("latin-1") + body)


def storage_upload(conn, n, headers):
    script = pop(upload_script)
    length = int(headers.get("content-length", "0") or 0)
    if "close_after" in script:
        conn.exact(min(length, script["close_after"]))
        emit({"ev": "closed", "n": n})
        raise Closed()
    boundary = headers.get("content-type", "").partition("boundary=")[2]
    if length > KEEP_LIMIT:
        digest = hashlib.sha256()
        left = length
        while left:
            piece = conn.take(left)
            digest.update(piece)
            left -= len(piece)
        emit({"ev": "upload", "n": n, "length": length, "sha256": digest.hexdigest()})
        data = b""
    else:
        body = conn.exact(length)
        parts = parse_multipart(body, boundary)
        data = next((p["content"] for p in parts if p.get("name") == "data"), b"")
        shown = [{k: v for k, v in p.items() if k != "content"} for p in parts]
        emit({"ev": "upload", "n": n, "length": length, "boundary": boundary,
              "body_b64": base64.b64encode(body).decode(), "parts": shown})
    with lock:
        sid = "sid-%d" % next_sid[0]
        next_sid[0] += 1
        files[sid] = data
    if script.get("hold"):
        emit({"ev": "holding", "n": n})
        releases.acquire(timeout=60)
    status = script.get("status", 200)
    if "json" in script:
        payload = json.dumps(script["json"]).encode()
    elif "text" in script:
        payload = script["text"].encode()
    else:
        payload = json.dumps({"file_sid": sid, "publish_uri": "http://127.0.0.1:%d/p/%s" %
                              (ports["storage"], sid)}).encode()
    answer(conn, status, payload, "Content-Type: application/json\r\n")
    emit({"ev": "answered", "n": n, "status": status, "sid": sid})


def storage_download(conn, n, target, headers):
    script = pop(download_script)
    parts = target.split("/")
    sid = parts[2] if len(parts) > 2 else ""
    with lock:
        data = files.get(sid)
    wanted = headers.get("range", "")
    emit({"ev": "download", "n": n, "sid": sid, "range": wanted})
    if data is None or "status" in script:
        answer(conn, script.get("status", 404))
        return
    start = 0
    if wanted.startswith("bytes=") and not script.get("ignore_range"):
        start = int(wanted[6:].split("-")[0])
    if start > len(data):
        answer(conn, 416, b"", "Content-Range: bytes */%d\r\n" % len(data))
        return
    body = data[start:]
    head = "HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n" % (206 if start else 200, len(body))
    if start:
        shown = start + script.get("shift", 0)
        head += "Content-Range: bytes %d-%d/%d\r\n" % (shown, len(data) - 1, len(data))
    if "break_at" in script:
        conn.send((head + "\r\n").encode("latin-1") + body[:script["break_at"]])
        raise Closed()
    conn.send((head + "\r\n").encode("latin-1") + body)


def storage_request(conn):
    method, target, headers = conn.header()
    n = number()
    emit({"ev": "request", "service": "storage", "n": n, "method": method, "path": target,
          "headers": masked(headers)})
    if method == "POST" and target == "/files":
        storage_upload(conn, n, headers)
    elif method == "GET" and (target.startswith("/files/") or target.startswith("/p/")):
        storage_download(conn, n, target, headers)
    else:
        answer(conn, 404)
    raise Closed()


# ---- the resumable-upload service

def interim(conn, offset):
    conn.send(b"HTTP/1.1 104 Upload Resumption Supported\r\nUpload-Offset: %d\r\n\r\n" % offset)


def take_bytes(conn, path, data, length, rule):
    """Known length: the body, with 104s and a break when asked."""
    every = settings["progress_every"]
    left = length
    while left:
        piece = conn.take(left)
        left -= len(piece)
        if "break_at" in rule and len(data) + len(piece) >= rule["break_at"]:
            data += piece[:rule["break_at"] - len(data)]
            interim(conn, len(data))
            emit({"ev": "break", "path": path, "offset": len(data)})
            raise Closed()
        before = len(data)
        data += piece
        if every and before // every != len(data) // every:
            interim(conn, len(data))
    if rule.get("lose_201"):
        emit({"ev": "lost_201", "path": path, "offset": len(data)})
        raise Closed()
    if rule.get("hold_201"):
        # Answered only once the next request's header is here: a client
        # that waits for this 201 before it goes on never gets it.
        while b"\r\n\r\n" not in conn.buf:
            conn.fill()
        emit({"ev": "held_201_released", "path": path})
    conn.send(b"HTTP/1.1 201 Created\r\nUpload-Offset: %d\r\n\r\n" % len(data))
    emit({"ev": "completed", "path": path, "size": len(data), "sha256": hashlib.sha256(bytes(data)).hexdigest()})


def take_records(conn, path, data, rule):
    """No length: voice records up to the end record."""
    records = 0
    while True:
        head = conn.exact(4)
        length, kind = struct.unpack("<HH", head)
        if length < 4:
            emit({"ev": "bad_record", "path": path, "length": length})
            raise Closed()
        rest = conn.exact(length - 4)
        record = {"ev": "record", "path": path, "offset": len(data), "length": length, "kind": kind,
                  "hex": (head + rest).hex()}
        emit(record)
        if kind == 0:
            conn.send(b"HTTP/1.1 201 Created\r\nUpload-Offset: %d\r\n\r\n" % len(data))
            emit({"ev": "voice_end", "path": path, "size": len(data)})
            return
        data += head + rest
        records += 1
        if rule.get("records_then_break") == records:
            interim(conn, len(data) - rule.get("offset_minus", 0))
            emit({"ev": "break", "path": path, "offset": len(data)})
            raise Closed()
        interim(conn, len(data))


def resumable_request(conn):
    method, target, headers = conn.header()
    n = number()
    emit({"ev": "request", "service": "resumable", "n": n, "conn": conn.number, "method": method,
          "path": target, "headers": masked(headers)})
    rule = find_rule(method, target)
    if "status" in rule:
        conn.send(b"HTTP/1.1 %d X\r\n\r\n" % rule["status"])
        raise Closed()
    with lock:
        data = uploads.setdefault(target, bytearray())
    if method == "HEAD":
        offset = rule.get("head_offset", str(len(data) - rule.get("offset_minus", 0)))
        conn.send(("HTTP/1.1 204 No Content\r\nUpload-Offset: %s\r\n\r\n" % offset).encode("latin-1"))
        return
    if method == "DELETE":
        with lock:
            uploads.pop(target, None)
        emit({"ev": "deleted", "path": target})
        conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        return
    if method == "POST":
        del data[:]
    elif method == "PATCH":
        offset = int(headers.get("upload-offset", "-1"))
        if offset < 0 or offset > len(data):
            conn.send(b"HTTP/1.1 409 Conflict\r\n\r\n")
            raise Closed()
        del data[offset:]
    else:
        conn.send(b"HTTP/1.1 405 X\r\n\r\n")
        raise Closed()
    if "content-length" in headers:
        take_bytes(conn, target, data, int(headers["content-length"]), rule)
    else:
        take_records(conn, target, data, rule)


def handler(serve):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            conn = Conn(self.request)
            try:
                while True:
                    serve(conn)
            except (Closed, OSError):
                pass
            finally:
                try:
                    self.request.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
    return Handler


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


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
        name = command.get("cmd")
        with lock:
            if name == "upload":
                upload_script.append(command)
            elif name == "download":
                download_script.append(command)
            elif name == "put":
                files[command["sid"]] = bytes.fromhex(command.get("hex", ""))
            elif name == "rule":
                rules.append(command)
            elif name == "release":
                releases.release()
            elif name == "progress_every":
                settings["progress_every"] = int(command.get("bytes", 0))
        emit({"ev": "queued", "cmd": name})
    sys.exit(0)


def main():
    argparse.ArgumentParser().parse_args()
    storage = Server(("127.0.0.1", 0), handler(storage_request))
    resumable = Server(("127.0.0.1", 0), handler(resumable_request))
    ports["storage"] = storage.server_address[1]
    ports["resumable"] = resumable.server_address[1]
    threading.Thread(target=resumable.serve_forever, daemon=True).start()
    threading.Thread(target=storage.serve_forever, daemon=True).start()
    emit({"ev": "ready", "storage": ports["storage"], "resumable": ports["resumable"]})
    read_commands()


if __name__ == "__main__":
    main()
