"""Scheduled messages: the list of an account's messages that the service
holds for later delivery, loaded with history command 7 (one ChatMessage per
message, then Ok), and the "send now" command (ObjectInfo object type 12,
command 5, the message's timestamp in the first 8 bytes of the object id).

A scheduled message's ChatMessage: the timestamp at fixed 40, the update id
at fixed 48, the sender at fixed 32, the text (key 15), the client UUID
(key 40) and the scheduled time in seconds (key 216, U32).

The two packet types have handlers elsewhere; this module takes its own cases
and hands every other packet to the handler registered before it."""

import control
import handlers_chat
import session
import wire
from session import Answer, handles, ok

SCHEDULED_LIST = 7
OBJECT_SCHEDULED, SEND_NOW = 12, 5
EVENT_SCHEDULED_CHANGED = 123

_earlier = {name: session._HANDLERS.get(wire.type_number(name)) for name in ("HistoryRequest", "ObjectInfo")}


def _delegate(name, conn, packet, entries):
    handler = _earlier[name]
    return handler(conn, packet, entries) if handler else None


def scheduled_of(world, uid):
    """The account's scheduled messages: a list of dicts with "chat" (bytes),
    "id", "update", "time", "from", "text", "uuid"."""
    if not hasattr(world, "scheduled"):
        world.scheduled = {}
    return world.scheduled.setdefault(uid, [])


def scheduled_message(world, message, channel):
    fixed = {"chat": message["chat"], "tag": world.tag_of(message["chat"]), "first_uid": message.get("from", 0),
             "value_a": message["id"], "value_b": message.get("update", message["id"])}
    body = []
    if message.get("text"):
        body.append({"k": 15, "t": "str", "v": message["text"]})
    if message.get("uuid"):
        body.append({"k": 40, "t": "str", "v": message["uuid"]})
    body.append({"k": 216, "t": "u32", "v": message.get("time", 0)})
    return wire.build("ChatMessage", fixed, body, channel=channel)


@handles("HistoryRequest")
def on_history(conn, packet, entries):
    if packet.fields().get("subtype") != SCHEDULED_LIST:
        return _delegate("HistoryRequest", conn, packet, entries)
    world = conn.app.world
    owner = handlers_chat.owner_of(conn, packet.channel)
    listed = scheduled_of(world, owner)
    conn.app.journal.write({"ev": "scheduled_load", "conn": conn.number, "uid": owner, "count": len(listed),
                            "reqid": packet.reqid})
    return Answer([scheduled_message(world, m, packet.channel) for m in listed] + [ok()])


@handles("ObjectInfo")
def on_object_info(conn, packet, entries):
    fields = packet.fields()
    if fields.get("object_type") != OBJECT_SCHEDULED or fields.get("command") != SEND_NOW:
        return _delegate("ObjectInfo", conn, packet, entries)
    conn.app.journal.write({"ev": "send_now", "conn": conn.number, "channel": packet.channel,
                            "id": fields.get("object_uid", 0), "reqid": packet.reqid})
    return None


@control.command("scheduled")
def scheduled(app, params):
    """{"cmd":"scheduled","uid":1001,"messages":[{"chat":"<32 hex>","id":..,
    "update":..,"time":..,"from":..,"text":..,"uuid":..}],"event":true}:
    replaces the account's scheduled messages; with "event" the connection is
    told that they changed (user event 123)."""
    listed = scheduled_of(app.world, params["uid"])
    listed[:] = [dict(m, chat=wire.chat_bytes(m["chat"])) for m in params.get("messages", [])]
    if params.get("event"):
        event = wire.build("EventPacket", {"event": EVENT_SCHEDULED_CHANGED}, channel=params.get("channel", 0))
        control.connection(app, params).send(event)
    return {"count": len(listed)}
