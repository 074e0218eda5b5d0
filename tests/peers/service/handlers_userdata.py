"""An account's user data blocks (the favourites list is key 1): versioned
raw bytes that the service keeps per account and key.

  ObjectInfo object type 14, command 1 (the key in the first four bytes of
      the object id): the account's block comes as a UserData packet
      {u32 0, u32 key, u64 version, u64 0} followed by the bytes (version 0
      and no bytes for a block never saved); no other answer.
  UserData request (type 27, same fixed part, the bytes after it): a save
      naming the version the client holds. The same version as the service's
      is taken: the version grows by one, Ok {11 new version}. Any other is
      refused as out of date: Error {1 code 17, 2 "version expired"}, a
      final answer (the service's own choice of code).

Each load and save is journalled: {"ev":"user_data_load",...} and
{"ev":"user_data_save","key":..,"version":..,"accepted":..,"hex":..}.

Command: {"cmd":"user_data","uid":1001,"key":1,"version":5,"hex":"<bytes>",
"push":false,"refuse":0}: sets an account's block (another device saved
it); with "push" the account's connections get it as a UserData packet at
once; "refuse": the next that many saves are refused as out of date whatever
version they name (the block stays as it is).
"""

import struct

import control
import session
import wire
from session import Answer, error, handles, ok

OBJECT_USER_DATA, LOAD = 14, 1
VERSION_EXPIRED = 17

_earlier = session._HANDLERS.get(wire.type_number("ObjectInfo"))


def blocks(world):
    """(uid, key) -> {"version": int, "data": bytes}."""
    if not hasattr(world, "user_data"):
        world.user_data = {}
    return world.user_data


def block_of(world, uid, key):
    return blocks(world).setdefault((uid, key), {"version": 0, "data": b""})


def owner_of(conn, channel):
    return conn.main_uid if channel == 0 else conn.channels.get(channel, 0)


def user_data_packet(key, block, channel):
    return wire.build("UserData", {"key": key, "value": block["version"]}, raw=block["data"], channel=channel)


@handles("ObjectInfo")
def on_object_info(conn, packet, entries):
    fields = packet.fields()
    if fields.get("object_type") != OBJECT_USER_DATA or fields.get("command") != LOAD:
        return _earlier(conn, packet, entries) if _earlier else None
    uid = owner_of(conn, packet.channel)
    key = fields.get("object_uid", 0) & 0xFFFFFFFF
    block = block_of(conn.app.world, uid, key)
    conn.app.journal.write({"ev": "user_data_load", "conn": conn.number, "uid": uid, "key": key,
                            "version": block["version"]})
    conn.send(user_data_packet(key, block, packet.channel))
    return None


@handles("UserData")
def on_user_data(conn, packet, entries):
    if not packet.reqid:
        return None
    fields = packet.fields()
    uid = owner_of(conn, packet.channel)
    key = fields.get("key", 0)
    block = block_of(conn.app.world, uid, key)
    # The block may be set to refuse its next saves as out of date.
    accepted = fields.get("value", 0) == block["version"] and not block.get("refuse")
    if block.get("refuse"):
        block["refuse"] -= 1
    conn.app.journal.write({"ev": "user_data_save", "conn": conn.number, "uid": uid, "key": key,
                            "version": fields.get("value", 0), "accepted": accepted, "hex": packet.body.hex()})
    if not accepted:
        return Answer([error(VERSION_EXPIRED, "version expired")])
    block["version"] += 1
    block["data"] = packet.body
    return Answer([ok([{"k": 11, "t": "u64", "v": block["version"]}])])


@control.command("user_data")
def user_data(app, params):
    block = block_of(app.world, params["uid"], params.get("key", 1))
    block["refuse"] = params.get("refuse", 0)
    if "version" in params or "hex" in params:
        block["version"] = params.get("version", block["version"] + 1)
        block["data"] = bytes.fromhex(params.get("hex", "").replace(" ", ""))
    if params.get("push"):
        for conn in app.connections:
            if not conn.closed and conn.main_uid == params["uid"]:
                conn.send(user_data_packet(params.get("key", 1), block, 0))
    return {"version": block["version"]}
