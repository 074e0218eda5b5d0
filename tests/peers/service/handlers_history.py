"""Call history: CallMessage packets (type 39).

The fixed part (48 bytes, little-endian): 0 u16 command, 2 u16 flags (bit 0:
a sync request, echoed in the answer), 4 u8 group kind + 1 (0: no group),
5 u8 0, 6 u16 count, 8 u64 group peer id, 16 u64 timestamp, 24..47 zero.

The service keeps a list of call records per account (set with the
call_history command). A record: {"peer":N, "kind":bool, "ts":N,
"number":"..", "name":"..", "time":N, "v122":N, "v124":N, "v125":N,
"flags":N, "v142":N, "t91":"..", "t97":"..", "t98":"..", "t99":".."}.
On the wire (key 118 group): 119 u64 ts, 120 number, 121 u32 (2 for kind
true, else 1), 122 u32, 123 u64 time, 124 u32, 125 u32, 127 u32 flags,
128 group {3 name, 65 u64 peer, 91, 97, 98, 99 texts}, 142 s64.

From the client (journalled as {"ev":"call_history","conn":..,"reqid":..,
"channel":..,"command":N,"what":name,"flags":..,"kind":..,"peer":..,
"ts":..,"count":..}):
  1 recent    a page of groups (the newest record of each peer and kind)
              older than ts (0: from the newest), count of them; count 0
              (flags bit 0) asks for every record newer than ts (sync).
              Answer: command 3 {count, ts of the oldest group sent, flags
              bit 0 as asked} with one 118 group per record.
  2 group     the same for one group's records: answer command 4 with the
              kind byte and peer id.
  6 clear alert (kind, peer, ts): the record's flag 8 is cleared; Ok.
  8 remove group (kind, peer, ts): the group's records go; Ok.
  9 clear (ts): every record not newer than ts goes; Ok.

Commands:
  {"cmd":"call_history","uid":1001,"records":[...],"push":false,
   "bare":false,"channel":0}: adds records to the account's list; with
   "push" each also goes to the account's connection as command 5 (one
   record, in a 118 group unless "bare").
"""

import struct

import control
import wire
from session import Answer, handles, ok

CALL_MESSAGE = 39
_WHAT = {1: "recent", 2: "group", 6: "clear_alert", 8: "remove_group", 9: "clear"}


def _records(world, uid):
    if not hasattr(world, "call_records"):
        world.call_records = {}
    return world.call_records.setdefault(uid, [])


def _owner(conn, channel):
    return conn.main_uid if channel == 0 else conn.channels.get(channel, 0)


def record_entries(r):
    peer = [{"k": 3, "t": "str", "v": r.get("name", "")}, {"k": 65, "t": "u64", "v": r["peer"]}]
    for key in (91, 97, 98, 99):
        if "t%u" % key in r:
            peer.append({"k": key, "t": "str", "v": r["t%u" % key]})
    return [{"k": 119, "t": "u64", "v": r["ts"]}, {"k": 120, "t": "str", "v": r.get("number", "")},
            {"k": 121, "t": "u32", "v": 2 if r.get("kind") else 1},
            {"k": 122, "t": "u32", "v": r.get("v122", 0)}, {"k": 123, "t": "u64", "v": r.get("time", 0)},
            {"k": 124, "t": "u32", "v": r.get("v124", 0)}, {"k": 125, "t": "u32", "v": r.get("v125", 0)},
            {"k": 127, "t": "u32", "v": r.get("flags", 0)},
            {"k": 128, "t": "group", "items": peer}, {"k": 142, "t": "s64", "v": r.get("v142", 0)}]


def call_message(command, flags=0, kind=0, count=0, peer=0, ts=0, entries=(), channel=0):
    fixed = bytearray(48)
    struct.pack_into("<HHBBHQQ", fixed, 0, command, flags, kind, 0, count, peer, ts)
    return wire.Packet(CALL_MESSAGE, (channel & 0xFF) << 24, 0, bytes(fixed), wire.encode_entries(entries))


def _page(records, ts, count, sync):
    """Newest first: records newer than ts (sync), else up to count older
    than ts (0: from the newest)."""
    ordered = sorted(records, key=lambda r: r["ts"], reverse=True)
    if sync:
        return [r for r in ordered if r["ts"] > ts]
    return [r for r in ordered if ts == 0 or r["ts"] < ts][:count]


def _groups(records):
    seen, out = set(), []
    for r in sorted(records, key=lambda r: r["ts"], reverse=True):
        key = (r["peer"], bool(r.get("kind")))
        if key not in seen:
            seen.add(key)
            out.append(r)
    return out


@handles("CallMessage")
def on_call_message(conn, packet, entries):
    command, flags, kind, _, count, peer, ts = struct.unpack_from("<HHBBHQQ", packet.fixed.ljust(48, b"\0"), 0)
    conn.app.journal.write({"ev": "call_history", "conn": conn.number, "reqid": packet.reqid,
                            "channel": packet.channel, "command": command, "what": _WHAT.get(command, "unknown"),
                            "flags": flags, "kind": kind, "peer": peer, "ts": ts, "count": count})
    if not packet.reqid:
        return None
    records = _records(conn.app.world, _owner(conn, packet.channel))
    sync = bool(flags & 1)
    group = (peer, kind == 2)
    if command in (1, 2):
        pool = _groups(records) if command == 1 else \
            [r for r in records if (r["peer"], bool(r.get("kind"))) == group]
        page = _page(pool, ts, count, sync)
        last = page[-1]["ts"] if page else ts
        body = [{"k": 118, "t": "group", "items": record_entries(r)} for r in page]
        answer = call_message(command + 2, flags & 1, kind if command == 2 else 0, len(page),
                              peer if command == 2 else 0, last, body, packet.channel)
        return Answer([answer])
    if command == 6:
        for r in records:
            if (r["peer"], bool(r.get("kind"))) == group and r["ts"] == ts:
                r["flags"] = r.get("flags", 0) & ~8
    elif command == 8:
        records[:] = [r for r in records if (r["peer"], bool(r.get("kind"))) != group]
    elif command == 9:
        records[:] = [r for r in records if r["ts"] > ts]
    return Answer([ok(channel=packet.channel)])


@control.command("call_history")
def call_history(app, params):
    records = _records(app.world, params["uid"])
    records.extend(params.get("records", []))
    if params.get("push"):
        channel = params.get("channel", 0)
        for conn in app.connections:
            if conn.closed or conn.main_uid != params["uid"]:
                continue
            for r in params.get("records", []):
                items = record_entries(r)
                body = items if params.get("bare") else [{"k": 118, "t": "group", "items": items}]
                conn.send(call_message(5, entries=body, channel=channel))
    return {"records": len(records)}
