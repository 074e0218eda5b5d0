"""Resolve answers: a directory of users and chats that the stand-in
describes when a ResolveRequest (type 26) asks for them.

Commands: {"cmd":"directory_user","uid":2002,"name":"Bob"} and
{"cmd":"directory_chat","chat":"<32 hex digits>","title":"T","version":3,
"members":[1001,2002]}. A request's users (groups of key 65) and chats
(groups of key 22) are answered with one record each for those the
directory holds; unknown ids get no record. Each request is journalled as
{"ev":"resolve","conn":N,"users":[...],"chats":[...],"user_count":U,
"chat_count":C} with the counts of its fixed part.
"""

import struct

import wire
from control import command
from session import Answer, handles, ok


def directory(world):
    if not hasattr(world, "directory"):
        world.directory = {"users": {}, "chats": {}}
    return world.directory


@command("directory_user")
def directory_user(app, params):
    directory(app.world)["users"][int(params["uid"])] = {"name": params.get("name", "")}


@command("directory_chat")
def directory_chat(app, params):
    directory(app.world)["chats"][params["chat"].upper()] = {
        "title": params.get("title", ""), "version": int(params.get("version", 1)),
        "members": [int(m) for m in params.get("members", [])]}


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
    return [{"k": 22, "t": "chatid", "v": chat}, {"k": 13, "t": "u64", "v": info["version"]},
            {"k": 14, "t": "str", "v": info["title"]}, {"k": 50, "t": "str", "hex": members.hex()},
            {"t": "end"}]


@handles("ResolveRequest")
def on_resolve(conn, packet, entries):
    if not packet.reqid or packet.flags & wire.FLAG_REPLY:
        return None
    known = directory(conn.app.world)
    users, chats = asked(entries)
    chat_count, user_count = struct.unpack_from("<HH", packet.fixed.ljust(4, b"\0"))
    conn.app.journal.write({"ev": "resolve", "conn": conn.number, "users": users, "chats": chats,
                            "user_count": user_count, "chat_count": chat_count})
    records = []
    for chat in chats:
        if chat in known["chats"]:
            records += chat_record(chat, known["chats"][chat])
    for uid in users:
        if uid in known["users"]:
            records += user_record(uid, known["users"][uid])
    return Answer([ok(records, channel=packet.channel)])
