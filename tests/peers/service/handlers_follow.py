"""Resolve answers: a directory of users and chats that the stand-in
describes when a ResolveRequest (type 26) asks for them.

Commands: {"cmd":"directory_user","uid":2002,"name":"Bob"} and
{"cmd":"directory_chat","chat":"<32 hex digits>","title":"T","version":3,
"members":[1001,2002],"guests":[{"id":2305,"name":"Gina"}]}. A request's users (groups of key 65) and chats
(groups of key 22) are answered with one record each: the directory's, else
a bare one (the service knows every id it names: a user record with the
account's login name or none, a chat record with only its chat id). A chat
given as {"cmd":"directory_chat","chat":"<hex>","silent":true} gets no
record at all: the answer says nothing of it, however often it is asked. Each
request is journalled as
{"ev":"resolve","conn":N,"users":[...],"chats":[...],"user_count":U,
"chat_count":C,"bytes":B} with the counts of its fixed part and its
length. {"cmd":"resolve_stats"} answers {"requests":N,"largest":B,
"users":U,"chats":C}: the requests so far, the largest one's length and the
ids asked in all; {"cmd":"resolve_stats","reset":true} also starts the
counts anew.
"""

import struct

import state
import wire
from control import command
from session import Answer, handles, ok


def directory(world):
    if not hasattr(world, "directory"):
        world.directory = {"users": {}, "chats": {}}
    return world.directory


def stats(world):
    if not hasattr(world, "resolve_stats"):
        world.resolve_stats = {"requests": 0, "largest": 0, "users": 0, "chats": 0}
    return world.resolve_stats


@command("resolve_stats")
def resolve_stats(app, params):
    answer = dict(stats(app.world))
    if params.get("reset"):
        app.world.resolve_stats = None
        del app.world.resolve_stats
    return answer


@command("directory_user")
def directory_user(app, params):
    directory(app.world)["users"][int(params["uid"])] = {"name": params.get("name", "")}


@command("directory_chat")
def directory_chat(app, params):
    """The chat's record; a group chat the record describes is also the
    service's room as it now stands (its title, version and members)."""
    chat = state.chat_id_arg(params["chat"])
    if not params.get("silent") and state.chat_kind(chat) != 0:
        room = app.world.room(chat)
        room["subject"] = params.get("title", "")
        room["version"] = int(params.get("version", 1))
        room["members"] = {int(m) for m in params.get("members", [])}
    directory(app.world)["chats"][params["chat"].upper()] = {"silent": bool(params.get("silent", False)),
        "title": params.get("title", ""), "version": int(params.get("version", 1)),
        "members": [int(m) for m in params.get("members", [])],
        "guests": [(int(g["id"]), g.get("name", "")) for g in params.get("guests", [])]}


def asked(entries):
    """The user ids and chat ids of a request, in order."""
    users, chats = [], []
    for entry in entries:
        if entry.get("k") == 65 and entry.get("t") == "u64":
            users.append(entry["v"])
        elif entry.get("k") == 22 and entry.get("t") == "chatid":
            chats.append(entry["v"].upper())
    return users, chats


def user_record(uid, user):
    return [{"k": 65, "t": "u64", "v": uid}, {"k": 3, "t": "str", "v": user["name"]}, {"t": "end"}]


def chat_record(chat, info):
    members = b"".join(struct.pack("<QQQ", uid, 0, 0) for uid in info["members"])
    record = [{"k": 22, "t": "chatid", "v": chat}, {"k": 13, "t": "u64", "v": info["version"]},
              {"k": 14, "t": "str", "v": info["title"]}, {"k": 50, "t": "str", "hex": members.hex()}]
    if info.get("guests"):
        record.append({"k": 30, "t": "group", "items": guest_list(info["guests"])})
    return record + [{"t": "end"}]


def guest_list(guests):
    """Guest records (key 4 id, key 26 name), each closed by a group end."""
    items = []
    for guest_id, name in guests:
        items += [{"k": 4, "t": "u64", "v": guest_id}, {"k": 26, "t": "str", "v": name}, {"t": "end"}]
    return items


@handles("ResolveRequest")
def on_resolve(conn, packet, entries):
    if not packet.reqid or packet.flags & wire.FLAG_REPLY:
        return None
    known = directory(conn.app.world)
    users, chats = asked(entries)
    chat_count, user_count = struct.unpack_from("<HH", packet.fixed.ljust(4, b"\0"))
    conn.app.journal.write({"ev": "resolve", "conn": conn.number, "users": users, "chats": chats,
                            "user_count": user_count, "chat_count": chat_count, "bytes": packet.length})
    counts = stats(conn.app.world)
    counts["requests"] += 1
    counts["largest"] = max(counts["largest"], packet.length)
    counts["users"] += len(users)
    counts["chats"] += len(chats)
    logins = {entry.get("uid"): name for name, entry in conn.app.world.accounts.items()}
    records = []
    for chat in chats:
        if known["chats"].get(chat, {}).get("silent"):
            continue
        if chat in known["chats"]:
            records += chat_record(chat, known["chats"][chat])
        else:
            records += [{"k": 22, "t": "chatid", "v": chat}, {"t": "end"}]
    for uid in users:
        records += user_record(uid, known["users"].get(uid, {"name": logins.get(uid, "")}))
    return Answer([ok(records, channel=packet.channel)])
