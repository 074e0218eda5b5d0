"""Contacts, roster, suggestions and groups.

ContactCmd (type 38): command 1 synchronises the address book. Its answers
are queued with {"cmd":"contacts_answer", ...}: each sync request takes the
next one (none left: a final Ok carrying the requested version again).
An answer is {"chunks":[chunk, ...], "error":{"code":..,"text":..}}: one Ok
per chunk, the last one final, or the error after the chunks. A chunk is
{"version":V, "reset":true, "deleted":[ids], "records":[record, ...]} and a
record {"contact_id":..,"user_id":..,"first":"..","last":"..","flags":..,
"avatar":"..","bio":"..","profile":"<json text>","value76":..,
"numbers":[{"e164":"..","country":"..","global":"..","local":"..",
"number":"..","name":"..","flags":..,"type":..}]} (every member optional),
written as a group of key 93 with the keys of the contact record: 26
contact id, 65 user id, 8 and 9 the names, 56 flags, 90 avatar, 89 bio, 67
the profile JSON, 76, and a group of key 71 per number (91 number, 92 e164,
94 flags, 97 country, 98 global, 99 local, 101 name, 102 type).
Each sync is journalled {"ev":"contacts_sync","conn":N,"version":V,
"channel":C,"reqid":R}.

The other ContactCmd requests (2 suggestions, 5 to 11 contact actions) get
a final Ok, or what {"cmd":"contact_answer","command":7,"entries":[...]} or
{"cmd":"contact_answer","command":8,"error":{"code":..,"text":..}} set for
the next one of that command ("count": how many, default 1); they and
command 12 (sent without a request) are journalled {"ev":"contact_cmd",
"conn":N,"command":C,"value":V,"options":O,"channel":C,"reqid":R}.

{"cmd":"send_contacts","chunk":{...},"channel":0} pushes a contacts packet
(ContactCmd command 4, no request) with one chunk's entries;
{"cmd":"send_suggested","version":V,"ids":[..],"channel":0} pushes the
suggested list (command 12: the version in the fixed value, key 152 the ids
as little-endian u64).

Roster by request (ObjectInfo object type 6, command 1): the groups set by
{"cmd":"roster","groups":[{"group":G,"users":[{"uid":U,"name":".."}]}]}
go out as one RosterItems reply per group (key 76 the group, then one group
entry per user: key 4 the uid, key 3 the name), then the final Ok. Each is
journalled {"ev":"roster_request","conn":N,"channel":C,"reqid":R}.

GroupPacket (type 46) requests get a final Ok, or for command 7 (start a
watcher) a group packet with command 2 carrying the group id, the version
and the AID {"cmd":"group_answer","command":7,"aid":A,"version":V,
"info":[entries]} (no info: flags bit 0); {"cmd":"group_answer",
"command":C,"entries":[...]} or "error" as for the contacts. Each request
is journalled {"ev":"group_cmd","conn":N,"command":C,"group":G,
"first":F,"second":S,"flags":X,"channel":C,"reqid":R}.
"""

import struct

import control
import wire
from session import Answer, error, handles, ok

OBJECT_ROSTER = 6


def _state(world):
    if not hasattr(world, "contacts"):
        world.contacts = {"syncs": [], "answers": {}, "roster": [], "groups": {}}
    return world.contacts


# ---- encoding of records

def number_entries(number):
    return [{"k": 91, "t": "str", "v": number.get("number", "")},
            {"k": 92, "t": "str", "v": number.get("e164", "")},
            {"k": 94, "t": "u32", "v": number.get("flags", 0)},
            {"k": 97, "t": "str", "v": number.get("country", "")},
            {"k": 98, "t": "str", "v": number.get("global", "")},
            {"k": 99, "t": "str", "v": number.get("local", "")},
            {"k": 101, "t": "str", "v": number.get("name", "")},
            {"k": 102, "t": "u32", "v": number.get("type", 0)}]


def record_entries(record):
    entries = []
    for name, key, kind in (("contact_id", 26, "u64"), ("user_id", 65, "u64"), ("flags", 56, "u32"),
                            ("value76", 76, "u64")):
        if name in record:
            entries.append({"k": key, "t": kind, "v": record[name]})
    for name, key in (("first", 8), ("last", 9), ("avatar", 90), ("bio", 89), ("profile", 67)):
        if name in record:
            entries.append({"k": key, "t": "str", "v": record[name]})
    for number in record.get("numbers", []):
        entries.append({"k": 71, "t": "group", "items": number_entries(number)})
    return entries


def chunk_entries(chunk):
    entries = []
    if "version" in chunk:
        entries.append({"k": 13, "t": "u64", "v": chunk["version"]})
    if chunk.get("reset"):
        entries.append({"k": 103, "t": "u32", "v": 1})
    for contact_id in chunk.get("deleted", []):
        entries.append({"k": 104, "t": "u64", "v": contact_id})
    for record in chunk.get("records", []):
        entries.append({"k": 93, "t": "group", "items": record_entries(record)})
    return entries


# ---- control

@control.command("contacts_answer")
def contacts_answer(app, params):
    syncs = _state(app.world)["syncs"]
    syncs.append({"chunks": params.get("chunks", []), "error": params.get("error")})
    return {"queued": len(syncs)}


@control.command("contact_answer")
def contact_answer(app, params):
    answers = _state(app.world)["answers"]
    answer = {"entries": params.get("entries", []), "error": params.get("error")}
    answers.setdefault(int(params["command"]), []).extend(answer for _ in range(int(params.get("count", 1))))


@control.command("send_contacts")
def send_contacts(app, params):
    packet = wire.build("ContactCmd", {"command": 4}, chunk_entries(params.get("chunk", {})),
                        channel=params.get("channel", 0))
    control.connection(app, params).send(packet)


@control.command("send_suggested")
def send_suggested(app, params):
    ids = b"".join(struct.pack("<Q", uid) for uid in params.get("ids", []))
    entries = [{"k": 152, "t": "str", "hex": ids.hex()}] + list(params.get("entries", []))
    packet = wire.build("ContactCmd", {"command": 12, "uid": params.get("version", 0)}, entries,
                        channel=params.get("channel", 0))
    control.connection(app, params).send(packet)


@control.command("roster")
def roster(app, params):
    _state(app.world)["roster"] = list(params.get("groups", []))


@control.command("group_answer")
def group_answer(app, params):
    answers = _state(app.world)["groups"]
    answer = {k: v for k, v in params.items() if k not in ("cmd", "id", "count")}
    answers.setdefault(int(params["command"]), []).extend(dict(answer) for _ in range(int(params.get("count", 1))))


def _scripted(answers, command):
    queue = answers.get(command)
    return queue.pop(0) if queue else None


def _ok_or_error(answer):
    if answer and answer.get("error"):
        return Answer([error(answer["error"].get("code", 1), answer["error"].get("text", ""))])
    return Answer([ok(answer.get("entries", []) if answer else [])])


# ---- requests

@handles("ContactCmd")
def on_contact_cmd(conn, packet, entries):
    fields = packet.fields()
    command = fields.get("command", 0)
    value = fields.get("uid", 0)
    options = struct.unpack_from("<H", packet.fixed, 2)[0] if len(packet.fixed) >= 4 else 0
    journal = conn.app.journal
    if command == 1 and packet.reqid:
        journal.write({"ev": "contacts_sync", "conn": conn.number, "version": value, "channel": packet.channel,
                       "reqid": packet.reqid})
        syncs = _state(conn.app.world)["syncs"]
        if not syncs:
            return Answer([ok([{"k": 13, "t": "u64", "v": value}])])
        answer = syncs.pop(0)
        replies = [ok(chunk_entries(chunk)) for chunk in answer["chunks"]]
        if answer.get("error"):
            replies.append(error(answer["error"].get("code", 1), answer["error"].get("text", "")))
        return Answer(replies or [ok()])
    journal.write({"ev": "contact_cmd", "conn": conn.number, "command": command, "value": value,
                   "options": options, "channel": packet.channel, "reqid": packet.reqid})
    if not packet.reqid or packet.flags & wire.FLAG_REPLY:
        return None
    return _ok_or_error(_scripted(_state(conn.app.world)["answers"], command))


def roster_answer(conn, packet):
    """The answer to a roster request (ObjectInfo 6/1)."""
    conn.app.journal.write({"ev": "roster_request", "conn": conn.number, "channel": packet.channel,
                            "reqid": packet.reqid})
    replies = []
    for group in _state(conn.app.world)["roster"]:
        # The group key, a begin marker that opens the group's records, then
        # each record's entries up to its end marker.
        body = [{"k": 76, "t": "u64", "v": group["group"]}, {"k": 10, "t": "begin"}]
        for user in group.get("users", []):
            body.append({"k": 4, "t": "u64", "v": user["uid"]})
            if user.get("name"):
                body.append({"k": 3, "t": "str", "v": user["name"]})
            body.append({"t": "end"})
        replies.append(wire.build("RosterItems", entries=body))
    return Answer(replies + [ok()])


@handles("GroupPacket")
def on_group_packet(conn, packet, entries):
    fixed = packet.fixed + bytes(max(0, 48 - len(packet.fixed)))
    command, flags = struct.unpack_from("<HH", fixed, 0)
    group, first, second = struct.unpack_from("<QQQ", fixed, 8)
    conn.app.journal.write({"ev": "group_cmd", "conn": conn.number, "command": command, "group": group,
                            "first": first, "second": second, "flags": flags, "channel": packet.channel,
                            "reqid": packet.reqid})
    if not packet.reqid or packet.flags & wire.FLAG_REPLY:
        return None
    answer = _scripted(_state(conn.app.world)["groups"], command)
    if command == 7 and not (answer and answer.get("error")):
        answer = answer or {}
        info = answer.get("info")
        reply_fixed = bytearray(48)
        struct.pack_into("<HH", reply_fixed, 0, 2, 0 if info is not None else 1)
        struct.pack_into("<QQI", reply_fixed, 8, group, answer.get("version", 0), answer.get("aid", 1))
        reply = wire.Packet(wire.type_number("GroupPacket"), 0, 0, bytes(reply_fixed),
                            wire.encode_entries(info or []))
        return Answer([reply])
    return _ok_or_error(answer)
