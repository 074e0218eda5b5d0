"""Number lookups and the account's phone numbers.

Number lookup: ObjectInfo object type 3, command 6; fixed-part flags (the
u16 at 4) bit 0 asks for a PSTN lookup; entries 173 the group key (16 bytes:
two little-endian u64) and 71 the number text ("+" in front of an
international number). Answered by a final Ok with what the number_info
command set for that number text (nothing set: a bare Ok): 3 name, 65 user
id, 71 number (92 instead with "as92", both with "both"), 97 country, 112
call price, 113 message price. Journalled as
  {"ev":"number_lookup","conn":1,"reqid":5,"channel":0,"number":"+4930",
   "pstn":false,"group":[first, second],"flags":0}

Phone-number manager: PNMPacket (type 45, fixed part {u16 command, u16
flags, u32 0}). Every request is journalled as
  {"ev":"pnm_request","conn":1,"reqid":5,"command":1,"flags":3,
   "entries":{"k26":..,"k71":"..",...}}
(groups are left out) and answered by a final Ok with the entries that
pnm_answer set for its command (none: a bare Ok).

Commands:
  {"cmd":"number_info","number":"+4930","name":"..","uid":N,"country":"..",
   "call_price":N,"msg_price":N,"as92":false,"both":false}
  {"cmd":"pnm_answer","command":1,"entries":[...]}
Errors and withheld answers come from the general rules (match
{"type":"ObjectInfo","object_type":3} or {"type":"PNMPacket","subtype":N}).
"""

import struct

import control
import session
import wire
from session import Answer, handles, ok

OBJECT_NUMBER, LOOKUP = 3, 6

_earlier = session._HANDLERS.get(wire.type_number("ObjectInfo"))


def _numbers(world):
    if not hasattr(world, "number_infos"):
        world.number_infos = {}   # number text -> its answer's entries
        world.pnm_answers = {}    # command -> entries of the Ok
    return world


def _text(entry):
    return entry["raw"].decode("utf-8", "replace")


def _lookup_answer(p):
    out = []
    if "name" in p:
        out.append({"k": 3, "t": "str", "v": p["name"]})
    if "uid" in p:
        out.append({"k": 65, "t": "u64", "v": p["uid"]})
    digits = "".join(c for c in p["number"] if c.isdigit())
    if p.get("both"):
        out += [{"k": 71, "t": "str", "v": "0" + digits}, {"k": 92, "t": "str", "v": digits}]
    else:
        out.append({"k": 92 if p.get("as92") else 71, "t": "str", "v": digits})
    if "country" in p:
        out.append({"k": 97, "t": "str", "v": p["country"]})
    if "call_price" in p:
        out.append({"k": 112, "t": "s32", "v": p["call_price"]})
    if "msg_price" in p:
        out.append({"k": 113, "t": "s32", "v": p["msg_price"]})
    return out


@handles("ObjectInfo")
def on_object_info(conn, packet, entries):
    fields = packet.fields()
    if fields.get("object_type") != OBJECT_NUMBER or fields.get("command") != LOOKUP:
        return _earlier(conn, packet, entries) if _earlier else None
    flags = struct.unpack_from("<H", packet.fixed, 4)[0] if len(packet.fixed) >= 6 else 0
    number = wire.find_entry(entries, 71)
    group = wire.find_entry(entries, 173)
    group_raw = wire.chat_bytes(group["v"]) if group else bytes(16)
    text = _text(number) if number else ""
    conn.app.journal.write({"ev": "number_lookup", "conn": conn.number, "reqid": packet.reqid,
                            "channel": packet.channel, "number": text, "pstn": bool(flags & 1),
                            "group": list(struct.unpack("<QQ", group_raw)), "flags": flags})
    return Answer([ok(_numbers(conn.app.world).number_infos.get(text, []), channel=packet.channel)])


@control.command("number_info")
def number_info(app, params):
    _numbers(app.world).number_infos[params["number"]] = _lookup_answer(params)
    return {"number": params["number"]}


def _entry_fields(entries):
    out = {}
    for entry in entries:
        if entry["t"] in ("group", "end"):
            continue
        out["k%u" % entry["k"]] = _text(entry) if "raw" in entry else entry["v"]
    return out


@handles("PNMPacket")
def on_pnm(conn, packet, entries):
    if not packet.reqid:
        return None
    command, flags = struct.unpack_from("<HH", packet.fixed, 0) if len(packet.fixed) >= 4 else (0, 0)
    conn.app.journal.write({"ev": "pnm_request", "conn": conn.number, "reqid": packet.reqid, "command": command,
                            "flags": flags, "entries": _entry_fields(entries)})
    return Answer([ok(_numbers(conn.app.world).pnm_answers.get(command, []), channel=packet.channel)])


@control.command("pnm_answer")
def pnm_answer(app, params):
    _numbers(app.world).pnm_answers[int(params["command"])] = list(params.get("entries", []))
    return {"command": int(params["command"])}
