"""Connections of the stand-in: the WebSocket upgrade, packet framing, the
answer engine (per-request rules: delay, withhold, error, replies first, or
closing the connection on the request) and the switches that make a
connection misbehave on purpose.

Handlers (handlers_*.py) register per packet type with @handles(type); a
handler gets (conn, packet, entries) and returns an Answer for a request, or
None. Packets with a request id but no handler get a final Ok.
"""

import asyncio
import base64
import hashlib
import time
import traceback

import wire

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
REQUEST_HEAD_LIMIT = 65536
_HANDLERS = {}
_WATCHERS = []


def handles(*types):
    def register(function):
        for ptype in types:
            _HANDLERS[wire.type_number(ptype)] = function
        return function
    return register


def watch_packets(function):
    """function(conn, packet) is called for each packet a client sent, once
    it has been handled (and answered, unless a rule holds the answer back
    or delays it)."""
    _WATCHERS.append(function)
    return function


class IdleTimeout(Exception):
    """The client sent nothing for longer than the idle time-out."""


class Answer:
    """Replies to one request and what follows them.

    replies: packets sent as replies (request id and reply flag added; the
    last one also gets the final flag). follow: unsolicited packets sent after
    an accepted (not replaced by an error) answer. then: called once such an
    answer has gone out with its follow packets (when a rule held it back or
    delayed it, then too; not when the connection closed first).
    """

    def __init__(self, replies, follow=(), then=None):
        self.replies = list(replies)
        self.follow = list(follow)
        self.then = then


def ok(entries=(), channel=0):
    return wire.build("Ok", entries=entries, channel=channel)


def error(code, text="", detail=None, channel=0):
    entries = [{"k": 1, "t": "u32", "v": code}, {"k": 2, "t": "str", "v": text}]
    if detail is not None:
        entries.append({"k": 26, "t": "str", "v": detail})
    return wire.build("Error", entries=entries, channel=channel)


def request_subtype(packet):
    """What a rule may match besides the type: HistoryRequest's subtype, the
    command of command packets and ObjectInfo, else None."""
    fields = packet.fields()
    for name in ("subtype", "command"):
        if name in fields:
            return fields[name]
    return None


class Rule:
    """A scripted answer for the next requests that match."""

    def __init__(self, params):
        match = params.get("match", {})
        self.type = wire.type_number(match["type"]) if "type" in match else None
        self.subtype = match.get("subtype")
        self.object_type = match.get("object_type")  # ObjectInfo's object type
        self.text = match.get("text")                 # the text entry (key 15), exactly
        self.count = params.get("count", 1)   # 0: every matching request
        self.delay = float(params.get("delay", 0))
        self.withhold = bool(params.get("withhold", False))
        self.error = params.get("error")
        self.pre = params.get("pre", [])
        self.hold_final = bool(params.get("hold_final", False))
        # The connection closes on the request, unanswered and unhandled.
        self.close = bool(params.get("close", False))
        # The request goes unanswered and the connection closes that many
        # seconds after it came (a close that surely comes that long after
        # the client sent it, however slowly the client got there).
        self.close_after = params.get("close_after")

    def matches(self, packet):
        if self.type is not None and packet.type != self.type:
            return False
        if self.object_type is not None and packet.fields().get("object_type") != self.object_type:
            return False
        if self.text is not None and wire.entry_value(packet.entries(), 15) != self.text.encode("utf-8"):
            return False
        return self.subtype is None or request_subtype(packet) == self.subtype


class Connection:
    def __init__(self, app, reader, writer, number):
        self.app = app
        self.reader = reader
        self.writer = writer
        self.number = number
        self.upgraded = False
        self.silent = False       # client pings go unanswered
        self.stalled = False      # nothing read, nothing answered
        self._stall_released = asyncio.Event()
        self._stall_released.set()
        self.withheld = {}        # request id -> (request, Answer)
        self.channels = {}        # channel -> account uid of second logins
        self.main_uid = 0
        self.closed = False
        self.closing_at = None    # when close() was first called
        self._pending_header = None   # the header read that outlives time-out slices

    # ---- output
    def send(self, packet):
        if self.closed:
            return False
        self.app.journal.packet(self.number, "out", packet)
        self.writer.write(packet.to_bytes())
        return True

    def send_raw(self, data):
        if self.closed:
            return False
        self.writer.write(bytes(data))
        return True

    def close(self, reset=False):
        if self.closed:
            return
        # The closed record's time is taken here, before the transport goes:
        # the client may notice the close (and start a timer on it) before
        # this connection's own task gets round to writing the record.
        if self.closing_at is None:
            self.closing_at = time.monotonic()
        if reset:
            self.writer.transport.abort()
        else:
            self.writer.close()

    def stall(self, on):
        self.stalled = on
        transport = self.writer.transport
        if on:
            self._stall_released.clear()
            # The socket itself is left unread (not only what was read from
            # it): TCP then holds the client's sending back.
            if not transport.is_closing():
                transport.pause_reading()
        else:
            self._stall_released.set()
            if not transport.is_closing():
                transport.resume_reading()

    # ---- the life of a connection
    async def run(self):
        peer = self.writer.get_extra_info("peername")
        self.app.journal.write({"ev": "connect", "conn": self.number, "peer": "%s:%s" % peer[:2],
                                "tls": self.writer.get_extra_info("ssl_object") is not None,
                                "t": time.monotonic()})
        reason = "closed by peer"
        try:
            settings = dict(self.app.upgrade)
            if settings.get("none"):
                self.upgraded = True
            elif not await self.upgrade(settings):
                reason = "upgrade refused"
                return
            await self.read_packets()
        except asyncio.IncompleteReadError:
            reason = "closed by peer"
        except IdleTimeout:
            reason = "idle time-out"
        except (ConnectionError, OSError) as failure:
            reason = "connection error: %s" % failure
        except wire.WireError as failure:
            reason = "framing error: %s" % failure
        except Exception as failure:  # a fault of the stand-in: told, and the connection ends
            reason = "internal error: %s: %s" % (type(failure).__name__, failure)
            traceback.print_exc()
        finally:
            if self._pending_header is not None:
                self._pending_header.cancel()
            self.closed = True
            closed_at = self.closing_at if self.closing_at is not None else time.monotonic()
            self.app.journal.write({"ev": "closed", "conn": self.number, "reason": reason, "t": closed_at})
            self.writer.close()
            self.app.forget(self)

    async def upgrade(self, settings):
        head = await self.read_request_head()
        if head is None:
            return False
        problems = check_upgrade(head)
        self.app.journal.write({"ev": "upgrade", "conn": self.number, "raw": head.decode("latin-1"),
                                "problems": problems})
        if settings.get("close"):
            self.close()
            return False
        if settings.get("oversize"):
            # A reply whose header never ends within the client's buffer.
            self.send_raw(b"HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + b"x" * 8192)
            await self.writer.drain()
            return False
        status = settings.get("status", 101)
        if problems and status == 101:
            status = 400
        reply = upgrade_reply(status, settings.get("reason"), head)
        trailing = b"".join(self.app.packet_bytes(params) for params in settings.get("trailing", []))
        await self.write_split(reply + trailing, settings.get("split", 1), settings.get("split_delay", 0.05),
                               len(reply))
        if status != 101:
            await self.writer.drain()
            self.close()
            return False
        self.upgraded = True
        return True

    async def read_request_head(self):
        data = b""
        while True:
            for end in (b"\r\n\r\n", b"\n\n", b"\r\n\n", b"\n\r\n"):
                at = data.find(end)
                if at >= 0:
                    # Bytes after the head would be packets sent too early.
                    if len(data) > at + len(end):
                        self.app.journal.write({"ev": "error", "conn": self.number,
                                                "what": "bytes after the upgrade request"})
                    return data[:at + len(end)]
            if len(data) > REQUEST_HEAD_LIMIT:
                self.app.journal.write({"ev": "error", "conn": self.number, "what": "upgrade request too long"})
                return None
            chunk = await self.reader.read(4096)
            if not chunk:
                return None
            data += chunk

    async def write_split(self, data, pieces, delay, reply_length):
        """Writes data in pieces: a number of about equal pieces of the 101
        reply (the rest goes with the last), or a list of piece lengths."""
        if isinstance(pieces, list):
            sizes = list(pieces)
        else:
            pieces = max(1, int(pieces))
            step = max(1, reply_length // pieces)
            sizes = [step] * (pieces - 1)
        start = 0
        for size in sizes:
            if start >= len(data):
                break
            self.writer.write(data[start:start + size])
            await self.writer.drain()
            start += size
            await asyncio.sleep(delay)
        if start < len(data):
            self.writer.write(data[start:])
        await self.writer.drain()

    async def read_header(self):
        """The next packet header; a client silent for longer than the
        world's idle time-out is dropped (checked in short slices, so a
        time-out set meanwhile applies to a waiting connection too)."""
        last = time.monotonic()
        while True:
            limit = self.app.world.idle_timeout
            if not limit:
                slice_ = 0.25
            else:
                idle = time.monotonic() - last
                if idle >= limit:
                    self.app.journal.write({"ev": "timeout", "conn": self.number, "idle": round(idle, 3)})
                    raise IdleTimeout()
                slice_ = min(0.25, limit - idle)
            try:
                return await asyncio.wait_for(asyncio.shield(self._header_read()), slice_)
            except asyncio.TimeoutError:
                continue

    def _header_read(self):
        if self._pending_header is None:
            self._pending_header = asyncio.ensure_future(self.reader.readexactly(wire.HEADER_SIZE))
        return self._pending_header

    async def read_packets(self):
        while True:
            await self._stall_released.wait()
            header = await self.read_header()
            self._pending_header = None
            try:
                length = wire.parse_header(header)[0]
            except wire.WireError as failure:
                self.app.journal.write({"ev": "error", "conn": self.number, "what": str(failure),
                                        "header_hex": header.hex()})
                raise
            body = await self.reader.readexactly(length - wire.HEADER_SIZE)
            await self._stall_released.wait()
            packet = wire.parse_packet(header + body)
            record = self.app.journal.packet(self.number, "in", packet)
            if "error" in record:
                continue
            self.dispatch(packet, packet.entries())

    # ---- requests and answers
    def dispatch(self, packet, entries):
        if packet.reqid and self.app.take_rule(packet, closing=True):
            self.app.journal.write({"ev": "closed_on", "conn": self.number, "reqid": packet.reqid,
                                    "type": packet.type})
            self.close()
            return
        handler = _HANDLERS.get(packet.type)
        try:
            answer = handler(self, packet, entries) if handler else None
        except (KeyError, ValueError, TypeError, IndexError, AttributeError) as failure:
            # A packet the handler cannot make sense of: told, not answered.
            self.app.journal.write({"ev": "error", "conn": self.number, "reqid": packet.reqid,
                                    "what": "%s: %s" % (type(failure).__name__, failure)})
            return
        if answer is None and packet.reqid and not packet.flags & wire.FLAG_REPLY and handler is None:
            answer = Answer([ok()])
        if answer is not None:
            self.answer(packet, answer)
        for watcher in _WATCHERS:
            watcher(self, packet)

    def answer(self, request, answer):
        rule = self.app.take_rule(request)
        if rule is None:
            self.deliver(request, answer)
            return
        if rule.error is not None:
            failure = error(rule.error.get("code", 1), rule.error.get("text", ""), rule.error.get("detail"))
            answer = Answer([failure])
        if rule.pre:
            answer = Answer([self.pre_reply(params, answer) for params in rule.pre] + answer.replies, answer.follow,
                            answer.then)
        if rule.delay:
            # Reading goes on meanwhile: pings and other requests are answered.
            asyncio.get_running_loop().create_task(self.answer_later(rule, request, answer))
            return
        self.apply(rule, request, answer)

    async def answer_later(self, rule, request, answer):
        await asyncio.sleep(rule.delay)
        self.apply(rule, request, answer)

    def apply(self, rule, request, answer):
        if rule.close_after is not None:
            asyncio.get_running_loop().create_task(self.close_later(float(rule.close_after), request))
            return
        if rule.withhold:
            self.withheld[request.reqid] = (request, answer)
            self.app.journal.write({"ev": "withheld", "conn": self.number, "reqid": request.reqid})
            return
        if rule.hold_final:
            final = answer.replies.pop()
            self.deliver(request, answer, final=False)
            self.withheld[request.reqid] = (request, Answer([final], answer.follow, answer.then))
            self.app.journal.write({"ev": "withheld", "conn": self.number, "reqid": request.reqid})
            return
        self.deliver(request, answer)

    async def close_later(self, seconds, request):
        await asyncio.sleep(seconds)
        if not self.closed:
            self.app.journal.write({"ev": "closed_after", "conn": self.number, "reqid": request.reqid,
                                    "seconds": seconds})
            self.close()

    @staticmethod
    def pre_reply(params, answer):
        """A reply sent before the answer: {"ok": true} repeats the answer's
        final Ok, {"ok": {"entries": [...]}} or {"error": {"code": ...}}."""
        if "error" in params:
            return error(params["error"].get("code", 1), params["error"].get("text", ""), params["error"].get("detail"))
        body = params.get("ok", True)
        if body is True:
            last = answer.replies[-1]
            return wire.Packet(last.type, last.flags, 0, last.fixed, last.body)
        return ok(body.get("entries", []))

    def deliver(self, request, answer, final=True):
        channel = request.channel << 24
        for index, reply in enumerate(answer.replies):
            last = final and index == len(answer.replies) - 1
            reply.flags = (reply.flags & 0x00FFFFFF) | channel | wire.FLAG_REPLY | (wire.FLAG_FINAL if last else 0)
            reply.reqid = request.reqid
            self.send(reply)
        if final and (not answer.replies or answer.replies[-1].type != 2):
            for packet in answer.follow:
                self.send(packet)
            if answer.then is not None and not self.closed:
                answer.then()

    def release(self, reqid=None):
        """Sends withheld answers (one request's, or all); returns their ids."""
        ids = [reqid] if reqid is not None else sorted(self.withheld)
        sent = []
        for number in ids:
            if number in self.withheld:
                request, answer = self.withheld.pop(number)
                self.deliver(request, answer)
                sent.append(number)
        return sent


def header_fields(head):
    """(request line, {lower-case name: value}) of an HTTP request head."""
    lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    return lines[0], fields


def check_upgrade(head):
    """What is wrong with an upgrade request; empty when it is acceptable.
    The key need only be 24 base64 characters of 16 bytes: its unused bits
    may be set."""
    line, fields = header_fields(head)
    problems = []
    parts = line.split(" ")
    if len(parts) != 3 or parts[0] != "GET" or parts[2] != "HTTP/1.1":
        problems.append("bad request line")
    if "websocket" not in fields.get("upgrade", "").lower():
        problems.append("no Upgrade: websocket")
    if "upgrade" not in fields.get("connection", "").lower():
        problems.append("no Connection: Upgrade")
    if not fields.get("host"):
        problems.append("no Host")
    key = fields.get("sec-websocket-key", "")
    if len(key) != 24 or not key.endswith("==") or not _is_base64(key[:22]):
        problems.append("bad Sec-WebSocket-Key")
    return problems


def _is_base64(text):
    alphabet = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    return all(c in alphabet for c in text)


def upgrade_reply(status, reason, head):
    if status == 101:
        key = header_fields(head)[1].get("sec-websocket-key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode("latin-1")).digest()).decode()
        return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode()
    text = reason or {400: "Bad Request", 403: "Forbidden", 404: "Not Found"}.get(status, "Refused")
    return ("HTTP/1.1 %u %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % (status, text)).encode()
