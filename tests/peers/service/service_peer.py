#!/usr/bin/python3
"""The service stand-in: a test peer that speaks the service's side of the
connection (WebSocket upgrade, then raw length-prefixed packets), logs every
packet it receives as JSON lines and is driven by control commands.

Command line:
  service_peer.py [--tls-cert PEM --tls-key PEM] [--port N] [--log FILE]
                  [--ready-file FILE] [--scenario FILE]
    --port        listening port on 127.0.0.1 (default 0: chosen by the system)
    --tls-cert/--tls-key   serve TLS with this certificate (e.g. of the test CA)
    --log         also append every log line to FILE
    --ready-file  write the ready line to FILE as well
    --scenario    control commands (a JSON array, or one object per line) run
                  before the first connection is accepted

Standard output carries one JSON object per line. The first is
  {"ev":"ready","port":P,"control_port":C,"tls":false,"pid":N}
then, among others:
  {"ev":"connect","conn":1,"peer":"127.0.0.1:5000","tls":false}
  {"ev":"upgrade","conn":1,"raw":"GET / HTTP/1.1\\r\\n...","problems":[]}
  {"ev":"packet","conn":1,"dir":"in"|"out","type":5,"name":"Login","len":..,
   "flags":..,"channel":0,"reqid":1,"reply":false,"final":false,
   "fixed":{"version":65563,...},"fixed_hex":"..","entries":[...],
   "body_hex":".."}  (the bytes after the fixed part, for packets without
                      secrets up to 2048 bytes)
     entries as wire.py describes; secrets show as {"k":131,"t":"str8",
     "len":12,"masked":true}; "error" tells of a malformed entry
  {"ev":"login","conn":1,"name":"alice","uid":1001,"token_ok":true|false|null}
     ("refused": code when a refuse_login command refused it)
  {"ev":"profile_load","conn":1,"uid":1001,"reqid":4}
  {"ev":"events_sync","conn":1,"uid":1001,"since":T,"missed":0}
  {"ev":"timeout","conn":1,"idle":2.0}      the stand-in dropped a silent client
  {"ev":"withheld","conn":1,"reqid":3}
  {"ev":"search","conn":1,"reqid":7,"chat":"<hex>","text":"..","kind":"file",
   "extension":"","from":0,"count":20,"user":0,"hits":3}  a message search
  {"ev":"user_data_save","conn":1,"uid":1001,"key":1,"version":0,
   "accepted":true,"hex":".."}      a user data save (user_data_load: a load)
  {"ev":"edit","conn":1,"chat":"<hex>","id":..,"text":".."}   a message edited
  {"ev":"stored","conn":1,"chat":"<hex>","id":..,"time":..,"uuid":"..",
   "text":".."}  a client's new message kept (its id is its time), or, when
                 the chat holds its client uuid already, the copy it resends
  {"ev":"closed","conn":1,"reason":".."}
  connect and closed records carry "t": seconds of a monotonic clock (a
  closed record's: when the stand-in closed the connection, taken before it
  did; else when it noticed the client's close)
  {"ev":"control","id":..,"cmd":"..","ok":true,...}   answer to a command
                                                       (on stdout for stdin,
                                                       on the socket for it)
Control commands (JSON per line on standard input or on the control port):
  account, login, upgrade, rule, clear_rules, history, recent,
  profile, missed_events, flush, refuse_login, idle_timeout,
  api_answer                                                      settings
  silent, stall, drop, drop_after, release                        switches
  send, send_raw, send_max, ping, session_ready, user_info, subchannel,
  chat_object, chat_message, room, scheduled (handlers_sched.py),
  phone_call (handlers_calls.py), meeting, meeting_event
  (handlers_meetings.py)                                          packets
  shared_chat: accounts sharing chats (handlers_chats2.py)
  user_data: an account's versioned user data block (handlers_userdata.py)
  contacts_answer, contact_answer, send_contacts, send_suggested, roster,
  group_answer: contacts, roster and groups (handlers_contacts.py)
  after_login, after_phone_call, after_packet: commands to run once an
  account has logged in, once a client has sent a call command, or once it
  has sent a packet of a type (after_login.py)
  chat_burst: many chat messages built once, then sent in one go (handlers_burst.py)
  number_info, pnm_answer: number lookups and phone numbers (handlers_numbers.py)
  call_history: an account's call records (handlers_history.py)
  directory_user, directory_chat, resolve_stats: the directory that
  resolve requests are answered from (handlers_follow.py)
  status, quit
The fields of the general commands are in control.py, those of an area's
commands in the module named beside them (README.md has the table). Examples:
  {"cmd":"rule","match":{"type":"Login"},"pre":[{"ok":true}]}
  {"cmd":"rule","match":{"type":"RoomJoin"},"error":{"code":403,"text":"no"}}
  {"cmd":"upgrade","split":3,"trailing":[{"type":"Ping","fixed":{"ping_flags":1}}]}
"""

import argparse
import asyncio
import json
import os
import ssl
import stat
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import control  # noqa: E402
import after_login  # noqa: E402,F401  (registers its command)
import handlers_account  # noqa: E402,F401  (registers its handlers)
import handlers_api  # noqa: E402,F401
import handlers_calls  # noqa: E402,F401
import handlers_meetings  # noqa: E402,F401
import handlers_chat  # noqa: E402,F401
import handlers_contacts  # noqa: E402,F401
import handlers_search  # noqa: E402,F401  (after handlers_chat: hands other history requests on to it)
import handlers_session  # noqa: E402,F401
import handlers_tokens  # noqa: E402,F401
import handlers_follow  # noqa: E402,F401
import handlers_chats2  # noqa: E402,F401  (after handlers_chat: relays between accounts)
import handlers_sched  # noqa: E402,F401  (after handlers_chat and handlers_account)
import handlers_burst  # noqa: E402,F401  (a burst of chat messages for benchmarks)
import handlers_userdata  # noqa: E402,F401  (after handlers_account and handlers_sched: takes ObjectInfo 14)
import handlers_numbers  # noqa: E402,F401  (after handlers_userdata: takes ObjectInfo 3)
import handlers_history  # noqa: E402,F401
import journal  # noqa: E402
import state  # noqa: E402
import wire  # noqa: E402
from session import Connection  # noqa: E402


class App:
    def __init__(self, args):
        self.args = args
        self.journal = journal.Journal(args.log)
        self.world = state.World()
        self.upgrade = {}
        self.rules = []
        self.drop_after = None   # {"seconds", "count"}: drop_after in control.py
        self.connections = []
        self._numbers = 0
        self._stopped = None

    # ---- connections
    def connection(self, number=None):
        open_ones = [c for c in self.connections if not c.closed]
        if number is None:
            return open_ones[-1] if open_ones else None
        return next((c for c in open_ones if c.number == number), None)

    def forget(self, conn):
        if conn in self.connections:
            self.connections.remove(conn)

    async def accept(self, reader, writer):
        self._numbers += 1
        conn = Connection(self, reader, writer, self._numbers)
        self.connections.append(conn)
        self.plan_drop(conn)
        await conn.run()

    def plan_drop(self, conn):
        plan = self.drop_after
        if plan is None:
            return
        if plan["count"] > 0:
            plan["count"] -= 1
            if plan["count"] == 0:
                self.drop_after = None

        async def drop_later():
            await asyncio.sleep(plan["seconds"])
            if not conn.closed:
                self.journal.write({"ev": "dropped_after", "conn": conn.number, "seconds": plan["seconds"]})
                conn.close()
        asyncio.get_running_loop().create_task(drop_later())

    # ---- rules and packets
    def take_rule(self, packet, closing=False):
        """The first rule for the request (closing: only the rules that
        close the connection on it, else only the others)."""
        for rule in self.rules:
            if rule.close == closing and rule.matches(packet):
                if rule.count > 0:
                    rule.count -= 1
                    if rule.count == 0:
                        self.rules.remove(rule)
                return rule
        return None

    def build_packet(self, params):
        return wire.build(params["type"], params.get("fixed"), params.get("entries", []), params.get("flags", 0),
                          params.get("reqid", 0), params.get("channel", 0), params.get("fixed_len"),
                          bytes.fromhex(params.get("raw", "")))

    def packet_bytes(self, params):
        return bytes.fromhex(params["hex"]) if "hex" in params else self.build_packet(params).to_bytes()

    # ---- control
    async def control_line(self, line, answer):
        line = line.strip()
        if not line:
            return
        record = {"ev": "control"}
        try:
            params = json.loads(line)
            record.update({"cmd": params.get("cmd"), "id": params.get("id")})
            record.update(await control.run(self, params))
            record["ok"] = True
        except Exception as failure:  # a bad command is answered, never fatal
            record.update({"ok": False, "error": "%s: %s" % (type(failure).__name__, failure)})
        answer(record)

    async def control_client(self, reader, writer):
        def answer(record):
            writer.write((json.dumps(record, separators=(",", ":")) + "\n").encode())
        while True:
            line = await reader.readline()
            if not line:
                break
            await self.control_line(line.decode("utf-8", "replace"), answer)
            await writer.drain()
        writer.close()

    async def read_stdin(self):
        if not watchable_input(sys.stdin.fileno()):
            return
        loop = asyncio.get_running_loop()
        # A command may carry a message as large as the largest packet, in
        # JSON (escapes take up to 6 bytes for one).
        reader = asyncio.StreamReader(limit=6 * wire.MAX_PACKET + 65536)
        try:
            await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        except (ValueError, OSError):
            return  # no usable standard input (a terminal or /dev/null may refuse)
        while True:
            line = await reader.readline()
            if not line:
                return
            await self.control_line(line.decode("utf-8", "replace"), self.journal.write)

    async def run_scenario(self, path):
        with open(path, encoding="utf-8") as source:
            text = source.read()
        stripped = text.strip()
        lines = [json.dumps(c) for c in json.loads(stripped)] if stripped.startswith("[") else text.splitlines()
        for line in lines:
            await self.control_line(line, self.journal.write)

    def stop(self):
        self._stopped.set()

    async def main(self):
        self._stopped = asyncio.Event()
        context = None
        if self.args.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.args.tls_cert, self.args.tls_key)
        if self.args.scenario:
            await self.run_scenario(self.args.scenario)
        server = await asyncio.start_server(self.accept, "127.0.0.1", self.args.port, ssl=context,
                                            limit=wire.MAX_PACKET + 1)
        controls = await asyncio.start_server(self.control_client, "127.0.0.1", 0)
        ready = {"ev": "ready", "port": server.sockets[0].getsockname()[1],
                 "control_port": controls.sockets[0].getsockname()[1], "tls": context is not None,
                 "pid": os.getpid()}
        self.journal.write(ready)
        if self.args.ready_file:
            with open(self.args.ready_file, "w", encoding="utf-8") as out:
                out.write(json.dumps(ready) + "\n")
        stdin_task = asyncio.create_task(self.read_stdin())
        await self._stopped.wait()
        stdin_task.cancel()
        server.close()
        controls.close()
        for conn in list(self.connections):
            conn.close(reset=True)


def watchable_input(fd):
    """Whether the event loop can wait for input on fd: a pipe, a socket or
    a terminal. /dev/null and the like would be accepted by the pipe
    transport, then refused by the selector with a traceback."""
    try:
        mode = os.fstat(fd).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or (stat.S_ISCHR(mode) and os.isatty(fd))


def main():
    parser = argparse.ArgumentParser(description="Stand-in of the service for tests.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--log")
    parser.add_argument("--ready-file")
    parser.add_argument("--scenario")
    args = parser.parse_args()
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    try:
        asyncio.run(App(args).main())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
