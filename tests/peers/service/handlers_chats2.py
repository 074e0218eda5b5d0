"""Accounts that share chats: what one account sends in a chat reaches the
other members' connections, as the service relays it.

A chat's members: the two uids of a private chat's id, the members of a
room (started here, or named by shared_chat). Every packet below goes to
each connection on which a member account is logged in (the main account
on channel 0, a second login on its sub-channel):

  ChatMessage / ChatTransaction   Ok {4 message id, 11 time, 22 chat}; the
      message (first record of a transaction) as a ChatMessage to every
      member, the sender included (its echo, after the Ok): sender at fixed
      32, addressee at 24, message id (a server time) at 40 and 48, the
      entries as sent. An edit (a ChatMessage naming its message at fixed
      40, a transaction naming it as its first record's value B) keeps the
      message's id at 40; 48 and the Ok's time are the edit's time. The publish and wipe forms: Ok, and the same form
      (flags and message id) from the sender to every member.
  NotifyMessage                   to the other members, sender at fixed 32.
  CnfInvite (a call started, or stopped: header flag 0x4)   Ok when asked;
                                  to the other members, inviter at fixed 32,
                                  call id at 40, the entries as sent.
  MessageReadStatus               to every member (the reader gets its echo),
                                  reader at fixed 24, the time at 40.
  MessageUserData                 Ok; to every member, sender at fixed 32.
  ChatInfo subtype 6 (unread mark)   Ok; to the account's other connections.
  ChatConfig                      journalled: {"ev":"chat_config",...}.
  RoomLaunch, zero chat (start)   Ok {22 chat, 11 time}; a RoomLaunch of the
      new room (version 1, subject, the start's key-40 text, member marks)
      to every member. Key 38
      (the private chat it grew from) is journalled in "upgrade".
  RoomLaunch of a room (load): as handlers_chat answers it (a member gets
      the room's live launch with the member marks first).
  RoomJoin, RoomKick, RoomLeave, RoomUpdate, ShareHistory: Ok; the room
      packet with the room's new version (actor at fixed 40 of a join or
      kick; ShareHistory: from at 24, to at 32, the time at 40 and 48) to
      every member before the change and after it.

Each relay is journalled as {"ev":"relay","type":"ChatMessage","chat":hex,
"from":uid,"to":[uids]}. Relays go out when the request is handled, whatever
a rule makes of its answer. In a chat where no other member is connected
nothing is relayed and nothing echoed: requests are answered as
handlers_chat answers them.

Command: {"cmd":"shared_chat","chat":"<hex>","members":[1001,1002],
"title":"Team","version":1}: a room that the accounts share (also answered
by resolve requests, as directory_chat).
"""

import struct

import handlers_chat
import handlers_follow
import message_record
import state
import wire
from control import command
from session import Answer, handles, ok

NOTIFY_SILENT = 0x80000
CALL_STOP = 0x4
WIPE_OR_PUBLISH = handlers_chat.FLAG_WIPE | handlers_chat.FLAG_PUBLISH
CHAT_INFO_UNREAD = 6


# ---- who is in a chat and where they are

def members_of(world, chat):
    """The member uids of a chat: a private chat's two halves, a room's
    members."""
    if state.chat_kind(chat) == 0:
        low, high = struct.unpack("<QQ", chat)
        return {low, high}
    return set(world.room(chat)["members"])


def connections_of(app, uid):
    """(connection, channel) of every open connection the account is on."""
    for conn in app.connections:
        if conn.closed:
            continue
        if conn.main_uid == uid:
            yield conn, 0
        for channel, owner in conn.channels.items():
            if owner == uid:
                yield conn, channel


def shared(app, chat, uid):
    """Whether another member of the chat is connected."""
    return any(next(connections_of(app, m), None) for m in members_of(app.world, chat) - {uid})


def relay(conn, make, chat, sender, uids, skip=None):
    """Sends make(channel) to every connection of the uids, except the
    (connection, channel) pair skip; journals who got it."""
    reached = []
    name = None
    for uid in sorted(uids):
        for target, channel in connections_of(conn.app, uid):
            if (target, channel) == skip:
                continue
            packet = make(channel)
            name = wire.type_name(packet.type)
            target.send(packet)
            reached.append(uid)
    if name:
        conn.app.journal.write({"ev": "relay", "type": name, "chat": wire.chat_hex(chat), "from": sender,
                                "to": reached})


def sendable(entries):
    """Decoded entries in the shape the packet builder takes again."""
    out = []
    for entry in entries:
        entry = dict(entry)
        if entry["t"] == "group":
            entry["items"] = sendable(entry["items"])
        elif "raw" in entry:
            entry = {"k": entry["k"], "t": entry["t"], "hex": entry["raw"].hex()}
        out.append(entry)
    return out


def first_record(entries):
    """The entries of a transaction's first message (up to the end marker)."""
    out = []
    for entry in entries:
        if entry["t"] == "end":
            break
        out.append(entry)
    return out


def sender_of(conn, packet):
    return handlers_chat.owner_of(conn, packet.channel)


def chat_of(packet):
    fields = packet.fields()
    return wire.chat_bytes(fields["chat"]) if "chat" in fields else bytes(16)


def message_packet(ptype, chat, tag, fixed, entries, flags, channel):
    values = {"chat": chat, "tag": tag}
    values.update(fixed)
    return wire.build(ptype, values, entries, flags=flags, channel=channel)


# ---- messages

@handles("ChatMessage", "ChatTransaction")
def on_message(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    chat = chat_of(packet)
    sender = sender_of(conn, packet)
    message_record.journal(conn, packet, first_record(entries) if packet.type == 22 else entries, sender)
    if not shared(conn.app, chat, sender):
        return handlers_chat.on_chat_message(conn, packet, entries)
    fields = packet.fields()
    tag = world.tag_of(chat)
    if packet.type == 18 and packet.flags & WIPE_OR_PUBLISH:
        message_id = fields.get("value_a", 0)
        flags = packet.flags & 0x00FFFFFF & ~(wire.FLAG_REPLY | wire.FLAG_FINAL)
        relay(conn, lambda channel: message_packet(
            "ChatMessage", chat, tag, {"first_uid": sender, "value_a": message_id, "value_b": world.now()},
            [], flags, channel), chat, sender, members_of(world, chat))
        return Answer([ok([{"k": 4, "t": "u64", "v": message_id}, {"k": 11, "t": "u64", "v": world.now()},
                           {"k": 22, "t": "chatid", "v": chat}])])
    record = first_record(entries) if packet.type == 22 else entries
    body = sendable(record)
    second = fields.get("second_uid", 0)
    text = handlers_chat.text_of(record, 15) or ""
    # An edit keeps its message's id; its second value is the edit's time.
    target = handlers_chat.edit_target(packet)
    message_id = target or world.now()
    changed = world.now() if target else message_id
    if target:
        world.edit_message(chat, target, text)
        conn.app.journal.write({"ev": "edit", "conn": conn.number, "chat": wire.chat_hex(chat), "id": target,
                                "uid": sender,
                                "text": text})
    else:
        world.store_message(chat, {"from": sender, "to": second, "id": message_id, "time": message_id,
                                   "text": text})

    def make(channel):
        return message_packet("ChatMessage", chat, tag, {"first_uid": sender, "second_uid": second,
                                                         "value_a": message_id, "value_b": changed},
                              body, 0, channel)

    own = (conn, packet.channel)
    relay(conn, make, chat, sender, members_of(world, chat), skip=own)
    answer = ok([{"k": 4, "t": "u64", "v": message_id}, {"k": 11, "t": "u64", "v": changed},
                 {"k": 22, "t": "chatid", "v": chat}])
    return Answer([answer], [make(packet.channel)])


def pass_on(conn, packet, entries, fixed, flags, echo=False):
    """The packet as its sender sent it (its fixed fields, the header flags
    among flags, its entries) from the sender to the other members, and
    with echo to the sender too."""
    world = conn.app.world
    chat = chat_of(packet)
    sender = sender_of(conn, packet)
    body = sendable(entries)
    uids = members_of(world, chat) - (set() if echo else {sender})
    relay(conn, lambda channel: message_packet(
        wire.type_name(packet.type), chat, world.tag_of(chat), dict(fixed, first_uid=sender), body,
        packet.flags & flags, channel), chat, sender, uids)


@handles("NotifyMessage")
def on_notify(conn, packet, entries):
    pass_on(conn, packet, entries, {"second_uid": packet.fields().get("second_uid", 0)}, NOTIFY_SILENT)
    return None


@handles("CnfInvite")
def on_call_invite(conn, packet, entries):
    if shared(conn.app, chat_of(packet), sender_of(conn, packet)):
        fields = packet.fields()
        pass_on(conn, packet, entries, {"value_a": fields.get("value_a", 0), "value_b": fields.get("value_b", 0)},
                CALL_STOP)
    return Answer([ok()]) if packet.reqid else None


@handles("MessageReadStatus")
def on_read_status(conn, packet, entries):
    world = conn.app.world
    chat = chat_of(packet)
    reader = sender_of(conn, packet)
    if not shared(conn.app, chat, reader):
        return None
    time = packet.fields().get("time", 0)
    relay(conn, lambda channel: wire.build("MessageReadStatus", {"chat": chat, "tag": world.tag_of(chat),
                                                                 "uid": reader, "time": time}, channel=channel),
          chat, reader, members_of(world, chat))
    return None


@handles("MessageUserData")
def on_user_data(conn, packet, entries):
    if not packet.reqid:
        return None
    if shared(conn.app, chat_of(packet), sender_of(conn, packet)):
        pass_on(conn, packet, entries, {"value_a": packet.fields().get("value_a", 0)}, 0, echo=True)
    return Answer([ok()])


@handles("ChatInfo")
def on_chat_info(conn, packet, entries):
    fields = packet.fields()
    if fields.get("subtype") != CHAT_INFO_UNREAD:
        return Answer([ok()]) if packet.reqid else None
    chat = chat_of(packet)
    owner = sender_of(conn, packet)
    mark = fields.get("time", 0)
    conn.app.journal.write({"ev": "unread_mark", "conn": conn.number, "chat": wire.chat_hex(chat), "uid": owner,
                            "mark": mark})
    relay(conn, lambda channel: wire.build("ChatInfo", {"chat": chat, "subtype": CHAT_INFO_UNREAD,
                                                        "tag": conn.app.world.tag_of(chat), "time": mark},
                                           channel=channel),
          chat, owner, {owner}, skip=(conn, packet.channel))
    return Answer([ok()]) if packet.reqid else None


@handles("ChatConfig")
def on_chat_config(conn, packet, entries):
    fields = packet.fields()
    mode = fields.get("mode", 0)
    conn.app.journal.write({"ev": "chat_config", "conn": conn.number, "chat": fields.get("chat"),
                            "uid": sender_of(conn, packet), "subtype": fields.get("v20", 0),
                            "mute": {1: True, 2: False}.get(mode & 3)})
    return Answer([ok()]) if packet.reqid else None


# ---- rooms

def publish_room(world, chat):
    """Keeps the resolve directory's record of a room in step with it."""
    room = world.room(chat)
    handlers_follow.directory(world)["chats"][wire.chat_hex(chat)] = {
        "title": room["subject"], "version": room["version"], "members": sorted(room["members"]), "guests": []}


@handles("RoomLaunch")
def on_room_launch(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    answer = handlers_chat.on_room_launch(conn, packet, entries)
    if chat_of(packet) != bytes(16):
        # A load: handlers_chat answers it as it answers every loader.
        return answer
    chat = wire.chat_bytes(wire.entry_value(answer.replies[-1].entries(), 22))
    if not shared(conn.app, chat, sender_of(conn, packet)):
        return answer
    world.room(chat)["launch_text"] = handlers_chat.text_of(entries, 40) or ""
    origin = wire.entry_value(entries, 38)
    if origin:
        conn.app.journal.write({"ev": "upgrade", "conn": conn.number, "from": wire.chat_hex(wire.chat_bytes(origin)),
                                "to": wire.chat_hex(chat)})
    publish_room(world, chat)
    relay(conn, lambda channel: handlers_chat.member_launch(world, chat, channel), chat, sender_of(conn, packet),
          members_of(world, chat))
    return answer


ROOM_PACKETS = {14: "RoomJoin", 15: "RoomKick", 16: "RoomLeave", 17: "RoomUpdate", 42: "ShareHistory"}


@handles("RoomJoin", "RoomKick", "RoomLeave", "RoomUpdate", "ShareHistory")
def on_room_command(conn, packet, entries):
    if not packet.reqid:
        return None
    world = conn.app.world
    chat = chat_of(packet)
    actor = sender_of(conn, packet)
    before = members_of(world, chat)
    if not shared(conn.app, chat, actor):
        return handlers_chat.on_room_command(conn, packet, entries)
    answer = handlers_chat.on_room_command(conn, packet, entries)
    room = world.room(chat)
    publish_room(world, chat)
    fields = packet.fields()
    uid = fields.get("uid", actor)
    fixed = {"uid": uid, "version": room["version"]}
    body = []
    if packet.type in (14, 15):
        fixed["actor"] = actor
    elif packet.type == 16:
        fixed["uid"] = actor
    elif packet.type == 17:
        fixed = {"version": room["version"]}
        body = sendable([e for e in entries if e.get("k") in (14, 64)])
    elif packet.type == 42:
        fixed = {"uid": uid, "u24": actor}
    name = ROOM_PACKETS[packet.type]
    now = world.now()

    def make(channel):
        built = wire.build(name, dict(fixed, chat=chat, tag=world.tag_of(chat)), body, channel=channel)
        if packet.type == 42:
            # The time of the share and the member's joined time.
            raw = bytearray(built.fixed)
            struct.pack_into("<QQ", raw, 40, now, now)
            built.fixed = bytes(raw)
        return built

    relay(conn, make, chat, actor, before | members_of(world, chat))
    return answer


@command("shared_chat")
def shared_chat(app, params):
    chat = state.chat_id_arg(params["chat"])
    room = app.world.room(chat)
    room["members"] = {int(m) for m in params.get("members", [])}
    room["subject"] = params.get("title", "")
    room["version"] = int(params.get("version", 1))
    publish_room(app.world, chat)
    return {"chat": wire.chat_hex(chat)}
