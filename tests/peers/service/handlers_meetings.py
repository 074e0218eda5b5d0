"""Meetings: MeetingPacket (type 43), the stand-in's own reading.

The packet: the 16-byte header, a 16-byte fixed part {u16 command, u16 0,
u32 0, u64 meeting id}, then entries. Byte strings (keys 56, 148, 151, 152)
travel as string entries holding little-endian values; an attendee record
is 16 bytes: u64 user id, six unused bytes, u8 state, u8 kind.

Each account (by the channel's uid) has its own meetings; every meeting is
{"id", "owner", "title", "text146", "ac", "url", "start", "flags", "config",
"version", "attendees_version", "attendees": [[uid, state, kind], ...]}.
The personal meeting (id 0) keeps "personal_flags", "personal_config" and
its attendees.

From the client (each journalled {"ev":"meeting","conn":..,"channel":..,
"reqid":..,"command":N,"what":name,"meeting_id":..} plus what it carried):
   1 create       meeting info: a new id, version 1, answered with the id in
                  the fixed part and the stored info
   2 info         the stored info (an Error 404 for an unknown meeting)
   3 list         per meeting: key 145 the id, its info, an end marker
   4 update       stores the info, version + 1, answered like create
   5 invite       65 one user, or 152 users + 56 their states: answered
                  150 the attendees version before, 149 after, 151 a record
                  per invited user
   6 attendees    149 the version, 148 the records
   7 remove       65 or 152: answered 150, 149
   8, 9           accept / reject an invitation: a bare Ok
  10 cancel       drops the meeting: a bare Ok
  13 flags        (no request) journalled only
  14 save         111 flags, 190 config: stored, a bare Ok
  15 chat         an Ok with key 22, the meeting's chat
  16 skip         an Ok with key 147, the start one week later
  17 update one   65 user, 56 state: answered 150, 149
Per-request rules (error, delay, withhold) apply as to every request.

Control:
  {"cmd":"meeting","uid":U,"meeting":N, ...fields above} adds or replaces one
                                                        ("remove": true drops it)
  {"cmd":"meeting_event","kind":"activate"|"deactivate","meeting":N,"bridge":B,
   "bridge2":B2,"owner":O,"status":S,"channel":0}       sends command 11 / 12
"""

import struct

import wire
from control import command, connection
from session import Answer, error, handles, ok

MEETING = 43
_WHAT = {1: "create", 2: "info", 3: "list", 4: "update", 5: "invite", 6: "attendees", 7: "remove",
         8: "accept", 9: "reject", 10: "cancel", 13: "ask_flags", 14: "save_personal", 15: "chat",
         16: "skip", 17: "update_attendee", 18: "lookup"}
WEEK = 7 * 24 * 3600
_BYTE_KEYS = {56, 148, 151, 152}  # raw little-endian values, shown in their own fields


def _meetings(world, uid):
    if not hasattr(world, "meetings"):
        world.meetings = {}  # uid -> {"next": id, "list": {id: meeting}, "personal": {...}}
    return world.meetings.setdefault(uid, {"next": 0x1000 + (uid & 0xFFF) * 0x100, "list": {},
                                           "personal": {"flags": 0, "config": "", "attendees": [],
                                                        "attendees_version": 0}})


def _uid(conn, channel):
    return conn.main_uid if channel == 0 else conn.channels.get(channel, 0)


def _u64s(raw):
    return [struct.unpack_from("<Q", raw, at)[0] for at in range(0, len(raw) - len(raw) % 8, 8)]


def _u32s(raw):
    return [struct.unpack_from("<I", raw, at)[0] for at in range(0, len(raw) - len(raw) % 4, 4)]


def _record(uid, state, kind):
    return struct.pack("<Q6xBB", uid, state & 0xFF, kind & 0xFF)


def _info_fields(entries):
    """The meeting info a create or update carries, by key."""
    out = {}
    for entry in entries:
        if entry["t"] in ("group", "end"):
            continue
        value = entry["raw"].decode("utf-8", "replace") if "raw" in entry else entry["v"]
        out[entry["k"]] = value
    return out


def _info_entries(meeting):
    out = [{"k": 83, "t": "u64", "v": meeting["owner"]}]
    for key, name in ((14, "title"), (146, "text146"), (141, "ac"), (85, "url"), (190, "config")):
        if meeting.get(name):
            out.append({"k": key, "t": "str", "v": meeting[name]})
    for key, kind, name in ((147, "u32", "start"), (156, "u64", "value156"), (111, "u32", "flags"),
                            (13, "u64", "version"), (149, "u64", "attendees_version")):
        if meeting.get(name):
            out.append({"k": key, "t": kind, "v": meeting[name]})
    return out


def _reply(meeting_id, entries):
    fixed = struct.pack("<HHIQ", 0, 0, 0, meeting_id)
    return wire.Packet(MEETING, 0, 0, fixed, wire.encode_entries(entries))


def _new_meeting(book, uid, fields):
    book["next"] += 1
    number = book["next"]
    meeting = {"id": number, "owner": uid, "version": 1, "attendees_version": 1, "attendees": [],
               "ac": str(number), "url": "https://meet.invalid/%x" % number}
    _store(meeting, fields)
    book["list"][number] = meeting
    return meeting


def _store(meeting, fields):
    for key, name in ((14, "title"), (146, "text146"), (147, "start"), (156, "value156"), (111, "flags"),
                      (190, "config")):
        if key in fields:
            meeting[name] = fields[key]


def _attendee_holder(book, meeting_id):
    return book["personal"] if meeting_id == 0 else book["list"].get(meeting_id)


def _change_attendees(holder, invite, users, states):
    before = holder["attendees_version"]
    listed = {a[0]: a for a in holder["attendees"]}
    for number, uid in enumerate(users):
        if invite:
            state = states[number] if number < len(states) else 0
            if uid in listed:
                listed[uid][1] = state
            else:
                holder["attendees"].append([uid, state, 1])
        else:
            holder["attendees"] = [a for a in holder["attendees"] if a[0] != uid]
    holder["attendees_version"] = before + 1
    return before


def _answer(conn, book, uid, command, meeting_id, entries, record):
    fields = _info_fields(entries)
    meetings = book["list"]
    if command in (1, 4):
        if command == 4 and meeting_id not in meetings:
            return Answer([error(404, "no such meeting")])
        meeting = _new_meeting(book, uid, fields) if command == 1 else meetings[meeting_id]
        if command == 4:
            _store(meeting, fields)
            meeting["version"] += 1
        return Answer([_reply(meeting["id"], _info_entries(meeting))])
    if command == 2:
        if meeting_id not in meetings:
            return Answer([error(404, "no such meeting")])
        return Answer([_reply(0, _info_entries(meetings[meeting_id]))])
    if command == 3:
        body = []
        for meeting in meetings.values():
            body += [{"k": 145, "t": "u64", "v": meeting["id"]}] + _info_entries(meeting) + [{"t": "end"}]
        return Answer([_reply(0, body)])
    holder = _attendee_holder(book, meeting_id)
    if command in (5, 6, 7, 17) and holder is None:
        return Answer([error(404, "no such meeting")])
    if command == 6:
        records = b"".join(_record(a[0], a[1], a[2]) for a in holder["attendees"])
        return Answer([_reply(meeting_id, [{"k": 149, "t": "u64", "v": holder["attendees_version"]},
                                           {"k": 148, "t": "str", "hex": records.hex()}])])
    if command in (5, 7, 17):
        users = [fields[65]] if 65 in fields else _u64s(wire.entry_value(entries, 152, b""))
        raw_states = wire.entry_value(entries, 56, b"")
        states = [raw_states] if isinstance(raw_states, int) else _u32s(raw_states)
        record.update({"users": users, "states": states})
        before = _change_attendees(holder, command != 7, users, states)
        body = [{"k": 150, "t": "u64", "v": before}, {"k": 149, "t": "u64", "v": holder["attendees_version"]}]
        if command == 5:
            listed = {a[0]: a for a in holder["attendees"]}
            body += [{"k": 151, "t": "str", "hex": _record(u, listed[u][1], listed[u][2]).hex()} for u in users]
        return Answer([_reply(meeting_id, body)])
    if command == 10:
        meetings.pop(meeting_id, None)
    elif command == 14:
        book["personal"]["flags"] = fields.get(111, 0)
        book["personal"]["config"] = fields.get(190, "")
    elif command == 15:
        chat = struct.pack("<QQ", meeting_id, uid).hex()
        return Answer([ok([{"k": 22, "t": "chatid", "v": chat}])])
    elif command == 16:
        start = meetings[meeting_id].get("start", 0) + WEEK if meeting_id in meetings else 0
        if meeting_id in meetings:
            meetings[meeting_id]["start"] = start
        return Answer([ok([{"k": 147, "t": "u32", "v": start}])])
    return Answer([ok()])


@handles("MeetingPacket")
def on_meeting(conn, packet, entries):
    fixed = packet.fixed
    command_number = struct.unpack_from("<H", fixed, 0)[0] if len(fixed) >= 2 else 0
    meeting_id = struct.unpack_from("<Q", fixed, 8)[0] if len(fixed) >= 16 else 0
    uid = _uid(conn, packet.channel)
    record = {"ev": "meeting", "conn": conn.number, "channel": packet.channel, "reqid": packet.reqid,
              "command": command_number, "what": _WHAT.get(command_number, "unknown"), "meeting_id": meeting_id,
              "uid": uid}
    fields = _info_fields(entries)
    record.update({"k%u" % key: value for key, value in fields.items() if key not in _BYTE_KEYS})
    answer = None
    if packet.reqid and not packet.flags & wire.FLAG_REPLY:
        answer = _answer(conn, _meetings(conn.app.world, uid), uid, command_number, meeting_id, entries, record)
    conn.app.journal.write(record)
    return answer


@command("meeting")
def meeting(app, params):
    """Adds or replaces one meeting of the account uid (fields as in the
    module text; "attendees": [[uid, state, kind], ...]); "remove": true
    drops it."""
    book = _meetings(app.world, params["uid"])
    number = int(params["meeting"])
    if params.get("remove"):
        book["list"].pop(number, None)
        return {"meeting": number, "removed": True}
    stored = {"id": number, "owner": params.get("owner", params["uid"]), "version": params.get("version", 1),
              "attendees_version": params.get("attendees_version", 1),
              "attendees": [list(a) for a in params.get("attendees", [])]}
    for name in ("title", "text146", "ac", "url", "start", "flags", "config"):
        if name in params:
            stored[name] = params[name]
    book["list"][number] = stored
    return {"meeting": number}


@command("meeting_event")
def meeting_event(app, params):
    """Sends an activation (command 11) or deactivation (12) of a meeting."""
    number = 11 if params.get("kind", "activate") == "activate" else 12
    fixed = struct.pack("<HHIQ", number, 0, 0, int(params.get("meeting", 0)))
    entries = [{"k": 153, "t": "u64", "v": params.get("bridge", 0)},
               {"k": 154, "t": "u64", "v": params.get("bridge2", 0)},
               {"k": 83, "t": "u64", "v": params.get("owner", 0)},
               {"k": 49, "t": "u32", "v": params.get("status", 0)}]
    packet = wire.Packet(MEETING, (params.get("channel", 0) & 0xFF) << 24, 0, fixed, wire.encode_entries(entries))
    connection(app, params).send(packet)
    return {"command": number}
