"""What a client's ChatMessage or ChatTransaction says, journalled as one
record for tests to compare with what the robot was told to send:

  {"ev":"message","conn":1,"type":"ChatMessage","chat":"<hex>","uid":1001,
   "flags":..,"value_a":..,"value_b":..,"second_uid":..,
   "texts":{"15":"hello","57":"..",...},     every text entry of the record
   "mentions":[{"value":6,"uid":2002}],     key 58: 12-byte items {u32, u64}
   "styles":[{"size":8,"tag":1,"offset":0},  key 170: style records
             {"size":17,"tag":4,"offset":6,"at":12,"value":"http:"}]}

Texts that are not UTF-8 show as {"hex": ".."}. A malformed item list or
style block adds "mentions_error" or "styles_error" with what was read so
far. Of a transaction the first record is read (up to its end marker).

The item and style layouts are read as the protocol describes them: a
mention item is a u32 followed by a u64 (the user), little-endian, packed;
a style record is u16 size, u16 tag, i32 text offset, and for a size above
8 an i32 value position (12) and size - 12 value bytes.
"""

import struct

import wire

MENTION_ITEM = struct.Struct("<IQ")
STYLE_HEAD = struct.Struct("<HHi")


def mention_items(data):
    """The 12-byte items of a key-58 text; the error text or None."""
    items = []
    whole = len(data) - len(data) % MENTION_ITEM.size
    for at in range(0, whole, MENTION_ITEM.size):
        value, uid = MENTION_ITEM.unpack_from(data, at)
        items.append({"value": value, "uid": uid})
    error = None if whole == len(data) else "%d bytes after the last item" % (len(data) - whole)
    return items, error


def style_records(data):
    """The records of a key-170 style block; the error text or None."""
    records = []
    at = 0
    while at < len(data):
        if len(data) - at < STYLE_HEAD.size:
            return records, "a record head cut at %d" % at
        size, tag, offset = STYLE_HEAD.unpack_from(data, at)
        if size < STYLE_HEAD.size or at + size > len(data) or 8 < size < 12:
            return records, "a record of size %d at %d" % (size, at)
        record = {"size": size, "tag": tag, "offset": offset}
        if size > 8:
            record["at"] = struct.unpack_from("<i", data, at + 8)[0]
            value = data[at + 12:at + size]
            try:
                record["value"] = value.decode("utf-8")
            except UnicodeDecodeError:
                record["value_hex"] = value.hex()
        records.append(record)
        at += size
    return records, None


def journal(conn, packet, entries, sender):
    """Writes the message record of a client's ChatMessage or ChatTransaction
    (entries: those of the message, a transaction's first record)."""
    fields = packet.fields()
    record = {"ev": "message", "conn": conn.number, "type": wire.type_name(packet.type),
              "chat": fields.get("chat", "").upper(), "uid": sender, "flags": packet.flags,
              "value_a": fields.get("value_a", 0), "value_b": fields.get("value_b", 0),
              "second_uid": fields.get("second_uid", 0), "texts": {}}
    for entry in entries:
        if entry["t"] not in ("str8", "str32"):
            continue
        raw = entry.get("raw", b"")
        key = entry["k"]
        if key == 58:
            record["mentions"], error = mention_items(raw)
            if error:
                record["mentions_error"] = error
        elif key == 170:
            record["styles"], error = style_records(raw)
            if error:
                record["styles_error"] = error
        else:
            try:
                record["texts"][str(key)] = raw.decode("utf-8")
            except UnicodeDecodeError:
                record["texts"][str(key)] = {"hex": raw.hex()}
    conn.app.journal.write(record)
