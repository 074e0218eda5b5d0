"""Packet codec of the service stand-in.

A packet is a 16-byte little-endian header {total length, flags, type,
request id}, a fixed part whose size depends on the type, then typed
key-value entries (raw bytes for UserData). This module builds and parses
them and turns them into the JSON shapes of the stand-in's log.

Entry shapes (as built and as decoded):
  {"k": 6, "t": "str", "v": "text"}        text; written as str8 up to 254
                                           bytes, else str32; "hex" instead of
                                           "v" for bytes that are not UTF-8
  {"k": 77, "t": "u32", "v": 29}           also "s32", "u64", "s64"
  {"k": 22, "t": "chatid", "v": "<32 hex digits>"}
  {"k": 42, "t": "udinfo", "v": [u32, u64]}
  {"k": 84, "t": "group", "items": [...]}  a begin marker, its entries and the
                                           end marker; "open": true when the
                                           packet ended before the end marker
  {"t": "end"}                             an end marker outside any group
Decoded strings say which width they came in: "t" is "str8" or "str32".
"""

import struct

HEADER = struct.Struct("<IIII")
HEADER_SIZE = 16
# The largest packet on the chat connection, header included.
MAX_PACKET = 0x800000

FLAG_REPLY = 0x1
FLAG_FINAL = 0x2

T_GROUP, T_STR8, T_STR32, T_U32, T_S32, T_U64, T_CHATID, T_UDINFO, T_S64 = range(9)
TYPE_NAMES = {T_STR8: "str8", T_STR32: "str32", T_U32: "u32", T_S32: "s32", T_U64: "u64",
              T_CHATID: "chatid", T_UDINFO: "udinfo", T_S64: "s64"}
_SCALARS = {"u32": (T_U32, "<I"), "s32": (T_S32, "<i"), "u64": (T_U64, "<Q"), "s64": (T_S64, "<q")}
# Text values longer than this are logged by length and prefix only.
LOG_TEXT_LIMIT = 2048


class WireError(Exception):
    """A malformed header or entry."""


# ---- fixed parts -------------------------------------------------------------
# Field formats: "u8", "u16", "u32", "u64" (little-endian), "chat" (16 bytes,
# shown as 32 hex digits). Offsets are from the end of the header.

def _chat_head():
    return [("chat", 0, "chat"), ("tag", 16, "u32"), ("u20", 20, "u32")]


_AMESSAGE = _chat_head() + [("second_uid", 24, "u64"), ("first_uid", 32, "u64"),
                            ("value_a", 40, "u64"), ("value_b", 48, "u64")]
_COMMAND = [("command", 0, "u16"), ("command_flags", 2, "u16")]

# type: (name, fixed size, fields)
PACKET_TYPES = {
    1: ("Ok", 0, []),
    2: ("Error", 0, []),
    3: ("Ping", 32, [("time", 0, "u64"), ("ping_flags", 8, "u32")]),
    5: ("Login", 8, [("version", 0, "u32"), ("login_flags", 4, "u32")]),
    6: ("ClientStatus", 28, [("uid", 0, "u64"), ("u8", 8, "u32"), ("location", 12, "u32"),
                             ("priority", 16, "u32"), ("code", 20, "u32"), ("value", 24, "u32")]),
    7: ("ClientOff", 16, [("uid", 0, "u64"), ("u8", 8, "u32"), ("location", 12, "u32")]),
    8: ("Bye", 0, []),
    9: ("SessionAttr", 32, []),
    10: ("RosterItems", 0, []),
    12: ("PChatLaunch", 48, [("peer_uid", 0, "u64"), ("u8", 8, "u32"), ("u12", 12, "u32"),
                             ("chat", 16, "chat"), ("tag", 32, "u32"), ("u36", 36, "u32"),
                             ("value", 40, "u64")]),
    13: ("RoomLaunch", 48, _chat_head() + [("version", 24, "u64"), ("value", 32, "u64"),
                                           ("u40", 40, "u64")]),
    14: ("RoomJoin", 80, _chat_head() + [("uid", 24, "u64"), ("u32", 32, "u32"), ("u36", 36, "u32"),
                                         ("actor", 40, "u64"), ("u48", 48, "u64"),
                                         ("version", 56, "u64"), ("phone", 64, "u64"),
                                         ("replaced", 72, "u64")]),
    15: ("RoomKick", 64, _chat_head() + [("uid", 24, "u64"), ("u32", 32, "u32"), ("u36", 36, "u32"),
                                         ("actor", 40, "u64"), ("u48", 48, "u64"),
                                         ("version", 56, "u64")]),
    16: ("RoomLeave", 48, _chat_head() + [("uid", 24, "u64"), ("u32", 32, "u64"),
                                          ("version", 40, "u64")]),
    17: ("RoomUpdate", 48, _chat_head() + [("value", 24, "u64"), ("version", 32, "u64"),
                                           ("u40", 40, "u64")]),
    18: ("ChatMessage", 80, _AMESSAGE),
    19: ("NotifyMessage", 80, _AMESSAGE),
    20: ("CnfInvite", 80, _AMESSAGE),
    21: ("CnfSubscription", 32, [("chat", 0, "chat"), ("tag", 16, "u32"), ("subscribe", 20, "u32"),
                                 ("conference", 24, "u64")]),
    22: ("ChatTransaction", 80, _AMESSAGE),
    23: ("GuestJoined", 48, _chat_head() + [("uid", 24, "u64"), ("u32", 32, "u32"),
                                            ("u36", 36, "u32"), ("u40", 40, "u64")]),
    24: ("HistoryRequest", 16, [("subtype", 0, "u8"), ("u1", 1, "u8"), ("u2", 2, "u16")]),
    25: ("MessageReadStatus", 56, _chat_head() + [("uid", 24, "u64"), ("u32", 32, "u64"),
                                                  ("time", 40, "u64"), ("u48", 48, "u64")]),
    26: ("ResolveRequest", 32, []),
    27: ("UserData", 24, [("u0", 0, "u32"), ("key", 4, "u32"), ("value", 8, "u64"), ("u16", 16, "u64")]),
    28: ("MessageUserData", 80, _AMESSAGE),
    29: ("PersonalNotification", 40, [("v0", 0, "u64"), ("v8", 8, "u32"), ("v16", 16, "u64"),
                                      ("notification", 28, "u32")]),
    30: ("ChatConfig", 48, [("chat", 0, "chat"), ("v16", 16, "u32"), ("v20", 20, "u16"),
                            ("v22", 22, "u16"), ("mode", 24, "u32"), ("v28", 28, "u32"),
                            ("member", 32, "u64")]),
    31: ("UserDevice", 24, [("subtype", 0, "u32")]),
    33: ("ChatInfo", 32, [("chat", 0, "chat"), ("subtype", 16, "u16"), ("tag", 20, "u32"),
                          ("time", 24, "u64")]),
    34: ("MessageDeliveryStatus", 40, [("chat", 0, "chat"), ("v16", 16, "u64"), ("v24", 24, "u64")]),
    35: ("LookupRequest", 16, [("command", 0, "u16")]),
    36: ("ObjectInfo", 32, [("object_type", 0, "u16"), ("command", 2, "u16"),
                            ("object_id", 8, "chat"), ("object_uid", 8, "u64"), ("value", 24, "u64")]),
    37: ("SubChannel", 28, [("channel", 0, "u8"), ("command", 1, "u8"), ("uid", 4, "u64")]),
    38: ("ContactCmd", 32, [("command", 0, "u16"), ("options", 2, "u16"), ("uid", 8, "u64")]),
    39: ("CallMessage", 48, [("command", 0, "u16")]),
    40: ("PhoneCall", 32, _COMMAND + [("call_id", 8, "u64")]),
    41: ("APIRequest", 8, [("command", 0, "u16")]),
    42: ("ShareHistory", 72, _chat_head() + [("u24", 24, "u64"), ("uid", 32, "u64")]),
    43: ("MeetingPacket", 16, [("command", 0, "u16"), ("value", 8, "u64")]),
    44: ("EventPacket", 32, [("event", 0, "u32"), ("value", 8, "u64")]),
    45: ("PNMPacket", 8, [("command", 0, "u16")]),
    46: ("GroupPacket", 48, [("command", 0, "u16"), ("group_flags", 2, "u16"), ("value", 8, "u64"),
                             ("first", 16, "u64"), ("second", 24, "u64")]),
    47: ("ProductPacket", 40, [("command", 0, "u16")]),
}
TYPE_BY_NAME = {name: number for number, (name, _, _) in PACKET_TYPES.items()}
USER_DATA = 27

_FIELD_FORMATS = {"u8": "<B", "u16": "<H", "u32": "<I", "u64": "<Q"}


def type_number(value):
    """A packet type given as a number or a class name."""
    if isinstance(value, int):
        return value
    if value in TYPE_BY_NAME:
        return TYPE_BY_NAME[value]
    raise ValueError("unknown packet type %r" % (value,))


def type_name(number):
    return PACKET_TYPES[number][0] if number in PACKET_TYPES else "Type%u" % number


def fixed_size(number):
    return PACKET_TYPES[number][1] if number in PACKET_TYPES else 0


def chat_bytes(value):
    """A chat id from 32 hex digits, 16 bytes, or a pair of u64 halves."""
    if isinstance(value, (bytes, bytearray)):
        if len(value) != 16:
            raise ValueError("a chat id has 16 bytes")
        return bytes(value)
    if isinstance(value, (list, tuple)):
        return struct.pack("<QQ", value[0], value[1])
    raw = bytes.fromhex(value)
    if len(raw) != 16:
        raise ValueError("a chat id has 32 hex digits")
    return raw


def chat_hex(raw):
    return raw.hex().upper()


def pack_fixed(number, values, size=None):
    """The fixed part of a type from named field values; unnamed bytes zero."""
    size = fixed_size(number) if size is None else size
    out = bytearray(max(size, fixed_size(number)))
    fields = {name: (offset, fmt) for name, offset, fmt in PACKET_TYPES.get(number, ("", 0, []))[2]}
    for name, value in (values or {}).items():
        if name not in fields:
            raise ValueError("packet type %u has no fixed field %r" % (number, name))
        offset, fmt = fields[name]
        if fmt == "chat":
            out[offset:offset + 16] = chat_bytes(value)
        else:
            struct.pack_into(_FIELD_FORMATS[fmt], out, offset, value)
    return bytes(out[:size])


def unpack_fixed(number, data):
    """Named fields of a fixed part; fields past the end of data are left out."""
    result = {}
    for name, offset, fmt in PACKET_TYPES.get(number, ("", 0, []))[2]:
        if fmt == "chat":
            if offset + 16 <= len(data):
                result[name] = chat_hex(data[offset:offset + 16])
        else:
            width = struct.calcsize(_FIELD_FORMATS[fmt])
            if offset + width <= len(data):
                result[name] = struct.unpack_from(_FIELD_FORMATS[fmt], data, offset)[0]
    return result


# ---- entries -----------------------------------------------------------------

def key_word(key, value_type):
    if not 0 <= key <= 0xFFFFFF:
        raise ValueError("key %r out of range" % (key,))
    return (value_type << 24) | key


def encode_string(key, value):
    raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if len(raw) <= 254:
        return struct.pack("<IB", key_word(key, T_STR8), len(raw)) + raw
    return struct.pack("<II", key_word(key, T_STR32), len(raw)) + raw


def encode_entries(entries):
    """Bytes of a list of entry shapes (see the module text)."""
    out = bytearray()
    for entry in entries:
        out += encode_entry(entry)
    return bytes(out)


def encode_entry(entry):
    kind = entry.get("t")
    key = entry.get("k", 0)
    if kind == "group":
        body = struct.pack("<I", key_word(key, T_GROUP)) + encode_entries(entry.get("items", []))
        return body if entry.get("open") else body + struct.pack("<I", 0)
    if kind == "begin":
        return struct.pack("<I", key_word(key, T_GROUP))
    if kind == "end":
        return struct.pack("<I", 0)
    if kind in ("str", "str8", "str32"):
        raw = bytes.fromhex(entry["hex"]) if "hex" in entry else entry["v"].encode("utf-8")
        if kind == "str":
            return encode_string(key, raw)
        width = T_STR8 if kind == "str8" else T_STR32
        if width == T_STR8 and len(raw) > 255:
            raise ValueError("a str8 entry holds at most 255 bytes")
        head = struct.pack("<IB" if width == T_STR8 else "<II", key_word(key, width), len(raw))
        return head + raw
    if kind in _SCALARS:
        value_type, fmt = _SCALARS[kind]
        return struct.pack("<I", key_word(key, value_type)) + struct.pack(fmt, entry["v"])
    if kind == "chatid":
        return struct.pack("<I", key_word(key, T_CHATID)) + chat_bytes(entry["v"])
    if kind == "udinfo":
        return struct.pack("<IIQ", key_word(key, T_UDINFO), entry["v"][0], entry["v"][1])
    if kind == "raw":
        return bytes.fromhex(entry["hex"])
    raise ValueError("unknown entry type %r" % (kind,))


def _entry_size(data, pos):
    remain = len(data) - pos
    if remain < 4:
        raise WireError("entry at %u: only %u bytes left, a key word needs 4" % (pos, remain))
    word = struct.unpack_from("<I", data, pos)[0]
    value_type = word >> 24
    if value_type == T_GROUP:
        size = 4
    elif value_type == T_STR8:
        if remain < 5:
            raise WireError("entry 0x%08X at %u: no room for its length byte" % (word, pos))
        size = 5 + data[pos + 4]
    elif value_type == T_STR32:
        if remain < 8:
            raise WireError("entry 0x%08X at %u: no room for its length word" % (word, pos))
        size = 8 + struct.unpack_from("<I", data, pos + 4)[0]
    elif value_type in (T_U32, T_S32):
        size = 8
    elif value_type in (T_U64, T_S64):
        size = 12
    elif value_type == T_CHATID:
        size = 20
    elif value_type == T_UDINFO:
        size = 16
    else:
        raise WireError("entry 0x%08X at %u: unknown type %u" % (word, pos, value_type))
    if size > remain:
        raise WireError("entry 0x%08X at %u: needs %u bytes, %u left" % (word, pos, size, remain))
    return word, size


def _decode_value(word, data, pos, size):
    value_type, key = word >> 24, word & 0xFFFFFF
    entry = {"k": key, "t": TYPE_NAMES[value_type]}
    if value_type in (T_STR8, T_STR32):
        start = pos + (5 if value_type == T_STR8 else 8)
        raw = bytes(data[start:pos + size])
        entry["raw"] = raw
    elif value_type == T_U32:
        entry["v"] = struct.unpack_from("<I", data, pos + 4)[0]
    elif value_type == T_S32:
        entry["v"] = struct.unpack_from("<i", data, pos + 4)[0]
    elif value_type == T_U64:
        entry["v"] = struct.unpack_from("<Q", data, pos + 4)[0]
    elif value_type == T_S64:
        entry["v"] = struct.unpack_from("<q", data, pos + 4)[0]
    elif value_type == T_CHATID:
        entry["v"] = chat_hex(data[pos + 4:pos + 20])
    elif value_type == T_UDINFO:
        entry["v"] = list(struct.unpack_from("<IQ", data, pos + 4))
    return entry


def decode_entries(data, start=0):
    """Entries of data[start:] as a tree of entry shapes.

    Strings carry their bytes under "raw" (see loggable()). Raises WireError at
    the first malformed entry; its .entries holds what was read before it.
    """
    root = []
    stack = [root]
    pos = start
    try:
        while pos < len(data):
            word, size = _entry_size(data, pos)
            if word == 0:
                if len(stack) > 1:
                    stack.pop()
                    stack[-1][-1].pop("open", None)
                else:
                    stack[-1].append({"t": "end"})
            elif word >> 24 == T_GROUP:
                group = {"k": word & 0xFFFFFF, "t": "group", "items": [], "open": True}
                stack[-1].append(group)
                stack.append(group["items"])
            else:
                stack[-1].append(_decode_value(word, data, pos, size))
            pos += size
    except WireError as error:
        error.entries = root
        raise
    return root


def flat_entries(entries):
    """Every value entry of a tree, group contents included, in order."""
    for entry in entries:
        if entry["t"] == "group":
            yield from flat_entries(entry["items"])
        elif entry["t"] != "end":
            yield entry


def find_entry(entries, key, top_only=True):
    """The last entry with the key (at the top level unless top_only is off)."""
    found = None
    for entry in (entries if top_only else flat_entries(entries)):
        if entry.get("k") == key and entry["t"] not in ("group", "end"):
            found = entry
    return found


def entry_value(entries, key, default=None):
    entry = find_entry(entries, key)
    if entry is None:
        return default
    if "raw" in entry:
        return entry["raw"]
    return entry["v"]


# ---- packets -----------------------------------------------------------------

class Packet:
    """One packet: header fields, fixed-part bytes and the body after them."""

    def __init__(self, ptype, flags=0, reqid=0, fixed=b"", body=b""):
        self.type = ptype
        self.flags = flags
        self.reqid = reqid
        self.fixed = bytes(fixed)
        self.body = bytes(body)

    @property
    def channel(self):
        return self.flags >> 24

    @property
    def length(self):
        return HEADER_SIZE + len(self.fixed) + len(self.body)

    def to_bytes(self):
        return HEADER.pack(self.length, self.flags, self.type, self.reqid) + self.fixed + self.body

    def fields(self):
        return unpack_fixed(self.type, self.fixed)

    def entries(self):
        """Decoded entries (raises WireError); none for UserData's raw bytes."""
        if self.type == USER_DATA:
            return []
        return decode_entries(self.body)


def build(ptype, fixed=None, entries=(), flags=0, reqid=0, channel=0, fixed_len=None, raw=b""):
    """A packet from named fixed fields and entry shapes.

    fixed_len shortens or keeps the type's fixed size; raw follows the entries
    (UserData's data, or deliberately malformed bytes).
    """
    number = type_number(ptype)
    fixed_part = pack_fixed(number, fixed, fixed_len)
    body = encode_entries(entries) + bytes(raw)
    return Packet(number, (flags & 0x00FFFFFF) | ((channel & 0xFF) << 24) | (flags & 0xFF000000),
                  reqid, fixed_part, body)


def parse_header(data):
    """(total length, flags, type, request id) of 16 header bytes; WireError
    when the length is below the header or above the largest packet."""
    length, flags, ptype, reqid = HEADER.unpack(bytes(data[:HEADER_SIZE]))
    if length < HEADER_SIZE:
        raise WireError("packet length %u is below the header size" % length)
    if length > MAX_PACKET:
        raise WireError("packet length %u is above the largest allowed %u" % (length, MAX_PACKET))
    return length, flags, ptype, reqid


def parse_packet(data):
    """A Packet from its complete bytes (header included)."""
    length, flags, ptype, reqid = parse_header(data)
    if length != len(data):
        raise WireError("packet announces %u bytes, has %u" % (length, len(data)))
    size = min(fixed_size(ptype), length - HEADER_SIZE)
    return Packet(ptype, flags, reqid, data[HEADER_SIZE:HEADER_SIZE + size], data[HEADER_SIZE + size:])


def loggable(entries, masked=lambda key: False):
    """Entries as JSON-ready shapes: string bytes become "v" (UTF-8) or "hex",
    long ones are cut, and the values of masked keys never appear."""
    out = []
    for entry in entries:
        entry = dict(entry)
        if entry["t"] == "group":
            entry["items"] = loggable(entry["items"], masked)
        elif "raw" in entry:
            raw = entry.pop("raw")
            entry["len"] = len(raw)
            if masked(entry["k"]):
                entry["masked"] = True
            else:
                shown = raw[:LOG_TEXT_LIMIT]
                if len(raw) > LOG_TEXT_LIMIT:
                    entry["cut"] = True
                try:
                    entry["v"] = shown.decode("utf-8")
                except UnicodeDecodeError:
                    entry["hex"] = shown.hex()
        elif masked(entry.get("k")):
            entry.pop("v", None)
            entry["masked"] = True
        out.append(entry)
    return out
