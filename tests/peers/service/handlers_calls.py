"""Phone calls (PhoneCall, type 40): the stand-in's own reading of the
commands a client sends and its builders of the packets the service sends.

The packet: the 16-byte header, a 32-byte fixed part {u16 command, u16
flags, u32 0, u64 call id, u64 argument A at 16, u64 argument B at 24} in
which smaller values overlay A and B byte by byte, then entries.

From the client (each journalled as {"ev":"phone_call","conn":..,
"channel":..,"call_id":..,"command":N,"what":name, ...the fields below}):
   7 start / add   "pstn": flags bit 0; call id 0 for a new call ("start",
                   entries 121 intent, 40 local number text, 120 local
                   number, 134 remote number, 168 device), else "add"
                   (121, 120 from, 134 to, 131 access code)
   3 accept        "flag": flags bit 0, "target": A, entries 83 chat owner,
                   22 chat, 131 access code
  11 upgrade       "meeting": A, "value": B
  14 transfer      entries 37 target call, 71 number
  20 meeting flags "flags": byte 16, "mask": byte 17
  15 mute          "one": u32 at 16, "mute": u32 at 20
   9 member        flags 1: "role" (byte 25); else "mask" = flags,
                   "bits" (byte 26); "member": A
  10 drop member   "member": A
   2 / 5 hang-up   "drop_conference": flags bit 0, "reason": key 45
   4 reconnect     "key": key 138 (masked: only its length is journalled)
Entries show in the record under their key numbers as text ("k40": ..).

Service to client, built by the "phone_call" control command:
   1 call info     entries of the call; key 48 packs direction (bits 0-3),
                   intent (4-7), call mode (8-11), status (12-15), the
                   extra bit (16)
   2 closed (key 45 reason), 4 connected, 5 disconnected, 6 status (u8 at
   16), 7 start confirmation (key 40: the local number as decimal text),
   8 member info (member id u64 at 16, its status u8 at 24; entries 65
   user, 71 number, 3 name, 121 intent, 45 reason), 10 member closed
   (member id at 16, key 45), 12 moved (call mode u8 at 16; entries 132,
   145, 199, 177, 136, 137, 131, 140), 17 price (u32 at 16), 19 chat id
   (room u16 at 2, the chat id's two halves at 16 and 24), 21 DTMF (key 1)

Command: {"cmd":"phone_call","kind":"info|closed|connected|disconnected|
status|start|member|member_closed|moved|price|chat_id|dtmf|raw",
"call_id":N,"channel":0, ...the kind's fields (see build_phone_call)}.
"""

import struct

import wire
from control import command, connection
from session import handles

PHONE_CALL = 40
SECRET_KEYS = {131, 138}  # access code, media key

_CLIENT_COMMANDS = {7: "start", 3: "accept", 11: "upgrade", 14: "transfer", 20: "meeting_flags", 15: "mute",
                    9: "member", 10: "drop_member", 2: "hangup", 5: "hangup", 4: "reconnect"}
_SERVICE_COMMANDS = {"info": 1, "closed": 2, "connected": 4, "disconnected": 5, "status": 6, "start": 7,
                     "member": 8, "member_closed": 10, "moved": 12, "price": 17, "chat_id": 19, "dtmf": 21}


def _u8(fixed, at):
    return fixed[at] if at < len(fixed) else 0


def _u16(fixed, at):
    return struct.unpack_from("<H", fixed, at)[0] if at + 2 <= len(fixed) else 0


def _u32(fixed, at):
    return struct.unpack_from("<I", fixed, at)[0] if at + 4 <= len(fixed) else 0


def _u64(fixed, at):
    return struct.unpack_from("<Q", fixed, at)[0] if at + 8 <= len(fixed) else 0


def _entry_fields(entries):
    """Top-level entries as {"k<key>": value}; texts as text, secret texts as
    their length only."""
    out = {}
    for entry in entries:
        if entry["t"] in ("group", "end"):
            continue
        name = "k%u" % entry["k"]
        if "raw" in entry:
            if entry["k"] in SECRET_KEYS:
                out[name + "_len"] = len(entry["raw"])
            else:
                out[name] = entry["raw"].decode("utf-8", "replace")
        else:
            out[name] = entry["v"]
    return out


def decode_client_command(packet, entries):
    """What a client's PhoneCall packet asks, by the stand-in's reading."""
    fixed = packet.fixed
    number = _u16(fixed, 0)
    flags = _u16(fixed, 2)
    record = {"command": number, "what": _CLIENT_COMMANDS.get(number, "unknown"), "call_id": _u64(fixed, 8),
              "flags": flags, "zero4": _u32(fixed, 4)}
    if number == 7:
        record["pstn"] = bool(flags & 1)
        record["what"] = "start" if record["call_id"] == 0 else "add"
    elif number == 3:
        record.update({"flag": bool(flags & 1), "target": _u64(fixed, 16)})
    elif number == 11:
        record.update({"meeting": _u64(fixed, 16), "value": _u64(fixed, 24)})
    elif number == 20:
        record.update({"meeting_flags": _u8(fixed, 16), "mask": _u8(fixed, 17), "rest": _u64(fixed, 16) >> 16})
    elif number == 15:
        record.update({"one": _u32(fixed, 16), "mute": _u32(fixed, 20)})
    elif number == 9:
        record["member"] = _u64(fixed, 16)
        if flags == 1:
            record.update({"what": "member_role", "role": _u8(fixed, 25)})
        else:
            record.update({"what": "member_override", "mask": flags, "bits": _u8(fixed, 26)})
        record["arg_b"] = _u64(fixed, 24)
    elif number == 10:
        record["member"] = _u64(fixed, 16)
    elif number in (2, 5):
        record["drop_conference"] = bool(flags & 1)
    if number not in (3, 9, 10, 11, 15, 20):
        record.update({"arg_a": _u64(fixed, 16), "arg_b": _u64(fixed, 24)})
    record.update(_entry_fields(entries))
    return record


@handles("PhoneCall")
def on_phone_call(conn, packet, entries):
    record = {"ev": "phone_call", "conn": conn.number, "channel": packet.channel}
    record.update(decode_client_command(packet, entries))
    conn.app.journal.write(record)
    import after_login  # here: it registers a control command, and control imports this module
    after_login.phone_call_sent(conn, record)
    return None


# ---- what the service sends

def key48(direction=0, intent=0, mode=0, status=0, extra=False):
    return (direction & 0xF) | (intent & 0xF) << 4 | (mode & 0xF) << 8 | (status & 0xF) << 12 | \
        (0x10000 if extra else 0)


def _text(key, value):
    return [{"k": key, "t": "str", "v": value}] if value else []


def _number(key, kind, value):
    return [{"k": key, "t": kind, "v": value}] if value else []


def call_info_entries(p):
    """The call-info record of a "phone_call" kind "info" command."""
    out = []
    if p.get("chat"):
        out.append({"k": 22, "t": "chatid", "v": p["chat"]})
    out += [{"k": 48, "t": "u64", "v": key48(p.get("direction", 0), p.get("intent", 0), p.get("mode", 0),
                                             p.get("status", 0), p.get("extra", False))}]
    out += _text(120, p.get("local_number"))
    out += _number(132, "u64", p.get("bridge"))
    out += _number(133, "u64", p.get("remote_uid"))
    out += _text(134, p.get("remote_number"))
    out += _text(135, p.get("remote_name"))
    out += _text(136, p.get("sbc"))
    out += _text(137, p.get("did"))
    out += _text(131, p.get("ac"))
    out += _text(138, p.get("key"))
    out += _number(139, "u64", p.get("value139"))
    out += _text(140, p.get("text140"))
    out += _number(145, "u64", p.get("value145"))
    out += _text(168, p.get("device"))
    out += _number(177, "u32", p.get("meeting_flags"))
    out += _number(199, "u64", p.get("value199"))
    return out


def build_phone_call(p):
    """A service PhoneCall packet from the fields of a "phone_call" command."""
    kind = p["kind"]
    number = p["command"] if kind == "raw" else _SERVICE_COMMANDS[kind]
    fixed = bytearray(32)
    struct.pack_into("<HH", fixed, 0, number, p.get("flags", 0))
    struct.pack_into("<Q", fixed, 8, p.get("call_id", 0))
    entries = list(p.get("entries", []))
    if kind == "info":
        entries = call_info_entries(p) + entries
    elif kind in ("closed", "member_closed"):
        entries = _text(45, p.get("reason")) + entries
        if kind == "member_closed":
            struct.pack_into("<Q", fixed, 16, p.get("member", 0))
    elif kind == "status":
        fixed[16] = p.get("status", 0)
    elif kind == "start":
        entries = _text(40, str(p["local_number"]) if "local_number" in p else p.get("local_text", "")) + entries
    elif kind == "member":
        struct.pack_into("<Q", fixed, 16, p.get("member", 0))
        fixed[24] = p.get("status", 0)
        if p.get("member", 0):
            entries = (_number(65, "u64", p.get("uid")) + _text(71, p.get("number")) + _text(3, p.get("name")) +
                       _number(121, "u32", p.get("intent")) + _text(45, p.get("reason")) + entries)
    elif kind == "moved":
        fixed[16] = p.get("mode", 0)
        entries = (_number(132, "u64", p.get("bridge")) + _number(145, "u64", p.get("value145")) +
                   _number(199, "u64", p.get("value199")) + _number(177, "u32", p.get("meeting_flags")) +
                   _text(136, p.get("sbc")) + _text(137, p.get("did")) + _text(131, p.get("ac")) +
                   _text(140, p.get("text140")) + entries)
    elif kind == "price":
        struct.pack_into("<I", fixed, 16, p.get("price", 0))
    elif kind == "chat_id":
        struct.pack_into("<H", fixed, 2, p.get("room", 0))
        fixed[16:32] = wire.chat_bytes(p["chat"])
    elif kind == "dtmf":
        entries = _text(1, p.get("text")) + entries
    elif kind == "raw" and "arg_a" in p:
        struct.pack_into("<Q", fixed, 16, p["arg_a"])
    return wire.Packet(PHONE_CALL, (p.get("channel", 0) & 0xFF) << 24, 0, bytes(fixed),
                       wire.encode_entries(entries))


@command("phone_call")
def phone_call(app, params):
    """Sends one service PhoneCall packet (see build_phone_call); "repeat"
    sends it that many times in one write."""
    packet = build_phone_call(params)
    conn = connection(app, params)
    for _ in range(int(params.get("repeat", 1))):
        conn.send(packet)
    return {"len": packet.length}
