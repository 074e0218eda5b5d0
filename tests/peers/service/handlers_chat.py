"""Chat handlers: message send, history (pages, recent chats, sync, flush and
the rest), room start and chat load, and the room commands; plus the
builders of unsolicited chat traffic that control commands inject."""

import struct

import state
import wire
from session import Answer, handles, ok

FLAG_HISTORIC = 0x8
FLAG_SILENT = 0x200000  # a chat message that does not touch its chat (bit 21)
FLAG_WIPE = 0x80000
FLAG_PUBLISH = 0x400000

HISTORY_PAGE, RECENT_CHATS, SYNC, FLUSH = 1, 2, 3, 4


def owner_of(conn, channel):
    return conn.main_uid if channel == 0 else conn.channels.get(channel, 0)


def text_of(entries, key):
    value = wire.entry_value(entries, key)
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else None


def chat_message(world, chat, message, channel=0, flags=0, entries=()):
    """A ChatMessage packet of a stored or injected message: sender at fixed
    32, second party at 24, message id and time as the two values."""
    fixed = {"chat": chat, "tag": world.tag_of(chat), "first_uid": message.get("from", 0),
             "second_uid": message.get("to", 0), "value_a": message.get("id", 0),
             "value_b": message.get("time", 0)}
    body = list(entries)
    if message.get("text"):
        body.insert(0, {"k": 15, "t": "str", "v": message["text"]})
    if message.get("uuid") and message.get("echo_uuid", True):
        body.append({"k": 40, "t": "str", "v": message["uuid"]})
    return wire.build("ChatMessage", fixed, body, flags=flags, channel=channel)


# ---- messages

def edit_target(packet):
    """The message a ChatMessage (its value A) or a ChatTransaction (its first
    record's value B) edits; 0 for a new message."""
    fields = packet.fields()
    if packet.type == 18 and not packet.flags & (FLAG_PUBLISH | FLAG_WIPE):
        return fields.get("value_a", 0)
    if packet.type == 22:
        return fields.get("value_b", 0)
    return 0


@handles("ChatMessage", "ChatTransaction")
def on_chat_message(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    fields = packet.fields()
    chat = wire.chat_bytes(fields["chat"]) if "chat" in fields else bytes(16)
    target = edit_target(packet)
    if packet.type == 18 and packet.flags & (FLAG_PUBLISH | FLAG_WIPE):
        message_id = fields.get("value_a", 0)
    elif target:
        message_id = target
        world.edit_message(chat, target, text_of(entries, 15) or "")
        conn.app.journal.write({"ev": "edit", "conn": conn.number, "chat": wire.chat_hex(chat), "id": target,
                                "uid": owner_of(conn, packet.channel),
                                "text": text_of(entries, 15) or ""})
    else:
        # A new message: its id is its time, in the answer and in the
        # history pages alike. One whose client uuid the chat holds already
        # is a resend of that one, answered with its id and time and not
        # stored again.
        uuid = text_of(entries, 40) or ""
        stored = world.message_by_uuid(chat, uuid)
        if stored is None:
            stored = {"from": owner_of(conn, packet.channel), "to": fields.get("second_uid", 0),
                      "text": text_of(entries, 15) or "", "uuid": uuid}
            stored["id"] = stored["time"] = world.now()
            world.store_message(chat, stored)
        conn.app.journal.write({"ev": "stored", "conn": conn.number, "chat": wire.chat_hex(chat), "id": stored["id"],
                                "time": stored["time"], "uuid": uuid, "text": stored["text"]})
        return Answer([ok([{"k": 4, "t": "u64", "v": stored["id"]}, {"k": 11, "t": "u64", "v": stored["time"]},
                           {"k": 22, "t": "chatid", "v": chat}])])
    return Answer([ok([{"k": 4, "t": "u64", "v": message_id}, {"k": 11, "t": "u64", "v": world.now()},
                       {"k": 22, "t": "chatid", "v": chat}])])


# ---- history

@handles("HistoryRequest")
def on_history(conn, packet, entries):
    world = conn.app.world
    subtype = packet.fields().get("subtype")
    chat = wire.entry_value(entries, 22)
    chat = wire.chat_bytes(chat) if chat else None
    channel = packet.channel
    if subtype == HISTORY_PAGE:
        newer = wire.entry_value(entries, 41, 0) > 0
        page = world.history_page(chat, wire.entry_value(entries, 19, 0), wire.entry_value(entries, 21, 0), newer)
        # The status: how many came (key 1) and where the next page starts (key 11).
        status = [{"k": 1, "t": "u32", "v": len(page)}]
        if page:
            status.append({"k": 11, "t": "u64", "v": page[-1]["time"] + (1 if newer else -1)})
        return Answer([chat_message(world, chat, m, channel) for m in page] + [ok(status)])
    if subtype == RECENT_CHATS:
        return Answer([recent_chats(world, wire.entry_value(entries, 19, 0), wire.entry_value(entries, 21, 0))])
    if subtype == SYNC:
        found = world.messages_since(chat, wire.entry_value(entries, 19, 0))
        replies = [chat_message(world, c, m, channel) for c, m in found]
        return Answer(replies + [ok([{"k": 11, "t": "u64", "v": world.now()}])])
    if subtype == FLUSH:
        answer = [{"k": 11, "t": "u64", "v": world.now()}]
        if world.flush_value:
            answer.append({"k": 1, "t": "u64", "v": world.flush_value})
        return Answer([ok(answer)])
    return Answer([ok()])


def recent_chats(world, since, count):
    """The final Ok of a recent-chats request: one record per chat ended by
    an end marker, a closing end marker, then the number of chats."""
    chosen = [c for c in world.recent if c.get("time", 0) >= since]
    if count:
        chosen = chosen[:count]
    entries = []
    for record in chosen:
        chat = wire.chat_bytes(record["chat"])
        entries += [{"k": 11, "t": "u64", "v": record.get("time", 0)}, {"k": 22, "t": "chatid", "v": chat},
                    {"k": 25, "t": "u32", "v": record.get("tag", world.tag_of(chat))},
                    {"k": 51, "t": "u64", "v": record.get("value", 0)}, {"t": "end"}]
    entries += [{"t": "end"}, {"k": 1, "t": "u32", "v": len(chosen)}]
    return ok(entries)


# ---- rooms and chat loads

@handles("RoomLaunch")
def on_room_launch(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    chat = wire.chat_bytes(packet.fields().get("chat", "00" * 16))
    if chat != bytes(16):
        # Loading a group chat: its launch under the request, then the final
        # Ok. A member learns the room from a live launch, sent first: the
        # launch under the request is not one a client takes the room from.
        room = world.room(chat)
        if owner_of(conn, packet.channel) in room["members"]:
            conn.send(member_launch(world, chat, packet.channel))
        launch = room_launch(world, chat, room["version"], room["subject"])
        return Answer([launch, ok([{"k": 22, "t": "chatid", "v": chat}])])
    chat = world.new_room_id()
    room = world.room(chat)
    room["version"] = 1
    room["subject"] = text_of(entries, 3) or ""
    members = wire.entry_value(entries, 75, b"")
    room["members"] = {struct.unpack_from("<Q", members, at)[0] for at in range(0, len(members) - 23, 24)}
    room["members"].add(owner_of(conn, packet.channel))
    return Answer([ok([{"k": 22, "t": "chatid", "v": chat}, {"k": 11, "t": "u64", "v": world.now()}])])


@handles("PChatLaunch")
def on_private_launch(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    fields = packet.fields()
    owner = owner_of(conn, packet.channel)
    chat = state.private_chat(owner, fields.get("peer_uid", 0))
    now = world.now()
    launch = wire.build("PChatLaunch", {"peer_uid": fields.get("peer_uid", 0), "u8": 0xFFFFFFFF, "chat": chat,
                                        "tag": world.tag_of(chat), "value": now},
                        [{"k": 11, "t": "u64", "v": now}])
    return Answer([launch, ok([{"k": 22, "t": "chatid", "v": chat}])])


@handles("RoomJoin", "RoomKick", "RoomLeave", "RoomUpdate", "ShareHistory")
def on_room_command(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    fields = packet.fields()
    if "chat" in fields:
        room = world.room(wire.chat_bytes(fields["chat"]))
        room["version"] += 1
        uid = fields.get("uid", owner_of(conn, packet.channel))
        if packet.type == 14:
            room["members"].add(uid)
        elif packet.type in (15, 16):
            room["members"].discard(uid)
        elif packet.type == 17:
            room["subject"] = text_of(entries, 14) or ""
    return Answer([ok()])


def room_launch(world, chat, version, subject="", channel=0, entries=()):
    body = [{"k": 14, "t": "str", "v": subject}] if subject else []
    body += list(entries)
    packet = wire.build("RoomLaunch", {"chat": chat, "tag": world.tag_of(chat), "version": version},
                        body, channel=channel)
    return packet


def member_marks(uids):
    return {"k": 50, "t": "str", "hex": b"".join(struct.pack("<QQQ", m, 0, 0) for m in sorted(uids)).hex()}


def member_launch(world, chat, channel):
    """The room as it stands, for a member: its version, subject, the
    starter's key-40 text and the member marks."""
    room = world.room(chat)
    extra = [{"k": 40, "t": "str", "v": room["launch_text"]}] if room.get("launch_text") else []
    return room_launch(world, chat, room["version"], room["subject"], channel=channel,
                       entries=extra + [member_marks(room["members"])])


def follow_room_event(world, chat, params):
    """The stand-in's room follows a room packet it is told to send: a
    version not below its own is taken, a launch adds its members and sets
    its subject, a join adds the member (and drops the one it replaces), a
    kick or leave drops it, an update sets the subject. A packet flagged
    historic changes no member."""
    if state.chat_kind(chat) == 0:
        return
    room = world.room(chat)
    kind = params.get("kind", "launch")
    room["version"] = max(room["version"], int(params.get("version", 0)))
    if kind in ("launch", "update") and "subject" in params:
        room["subject"] = params["subject"]
    if params.get("historic"):
        return
    uid = int(params.get("uid", 0))
    if kind == "launch":
        room["members"].update(int(m) for m in params.get("members", []))
    elif kind == "join":
        room["members"].discard(int(params.get("replaced", 0)))
        room["members"].add(uid)
    elif kind in ("kick", "leave"):
        room["members"].discard(uid)


def room_event(world, params):
    """A live room packet of a control command: kind launch, join, kick,
    leave or update, with its version; "short" sends a join with the 64-byte
    fixed part, "historic" sets the flag of a change not to apply."""
    chat = state.chat_id_arg(params["chat"])
    kind = params.get("kind", "launch")
    version = params.get("version", 0)
    channel = params.get("channel", 0)
    flags = FLAG_HISTORIC if params.get("historic") else 0
    uid = params.get("uid", 0)
    actor = params.get("actor", 0)
    tag = world.tag_of(chat)
    follow_room_event(world, chat, params)
    if kind == "launch":
        marks = b"".join(struct.pack("<QQQ", m, 0, 0) for m in params.get("members", []))
        extra = [{"k": 50, "t": "str", "hex": marks.hex()}] if marks else []
        packet = room_launch(world, chat, version, params.get("subject", ""), channel=channel,
                             entries=extra + params.get("entries", []))
    elif kind == "join":
        packet = wire.build("RoomJoin", {"chat": chat, "tag": tag, "uid": uid, "actor": actor, "version": version,
                                         "replaced": params.get("replaced", 0)},
                            fixed_len=64 if params.get("short") else None, channel=channel)
    elif kind == "kick":
        packet = wire.build("RoomKick", {"chat": chat, "tag": tag, "uid": uid, "actor": actor, "version": version},
                            channel=channel)
    elif kind == "leave":
        packet = wire.build("RoomLeave", {"chat": chat, "tag": tag, "uid": uid, "version": version},
                            channel=channel)
    elif kind == "update":
        body = [{"k": 14, "t": "str", "v": params.get("subject", "")}]
        if params.get("text"):
            body.append({"k": 64, "t": "str", "v": params["text"]})
        packet = wire.build("RoomUpdate", {"chat": chat, "tag": tag, "version": version}, body, channel=channel)
    else:
        raise ValueError("unknown room event kind %r" % (kind,))
    packet.flags |= flags
    return packet
