"""Account handlers: the persona profile load (ObjectInfo object type 11,
command 1) and the events sync (EventPacket event 1) with the missed events
kept for each account; plus the profile record's entries."""

import handlers_contacts
import wire
from session import Answer, handles, ok

OBJECT_PROFILE = 11
EVENT_SYNC = 1


def owner_of(conn, channel):
    return conn.main_uid if channel == 0 else conn.channels.get(channel, 0)


def profile_entries(uid, profile):
    """The Ok of a profile load: account id, name, the number groups, the
    default number and the share groups."""
    entries = [{"k": 65, "t": "u64", "v": uid}]
    if profile.get("name"):
        entries.append({"k": 3, "t": "str", "v": profile["name"]})
    if profile.get("ringtone"):
        entries.append({"k": 197, "t": "str", "v": profile["ringtone"]})
    for index, number in enumerate(profile.get("numbers", [])):
        entries.append({"k": 71, "t": "group", "items": [
            {"k": 173, "t": "u64", "v": number.get("id", index + 1)},
            {"k": 92, "t": "str", "v": number["number"]}]})
    if profile.get("default"):
        entries.append({"k": 182, "t": "str", "v": profile["default"]})
    for share in profile.get("share", []):
        entries.append({"k": 221, "t": "group", "items": [
            {"k": 65, "t": "u64", "v": share["uid"]}, {"k": 49, "t": "u32", "v": share.get("value", 0)}]})
    return entries


@handles("ObjectInfo")
def on_object_info(conn, packet, entries):
    fields = packet.fields()
    if not packet.reqid or packet.flags & wire.FLAG_REPLY:
        return None
    if fields.get("object_type") == handlers_contacts.OBJECT_ROSTER and fields.get("command") == 1:
        return handlers_contacts.roster_answer(conn, packet)
    if fields.get("object_type") == OBJECT_PROFILE and fields.get("command") == 1:
        uid = owner_of(conn, packet.channel)
        profile = conn.app.world.profiles.get(uid, {})
        conn.app.journal.write({"ev": "profile_load", "conn": conn.number, "uid": uid, "reqid": packet.reqid})
        return Answer([ok(profile_entries(uid, profile))])
    return Answer([ok()])


@handles("EventPacket")
def on_event(conn, packet, entries):
    fields = packet.fields()
    if not packet.reqid or packet.flags & wire.FLAG_REPLY:
        return None
    if fields.get("event") != EVENT_SYNC:
        return Answer([ok()])
    world = conn.app.world
    uid = owner_of(conn, packet.channel)
    missed = world.missed_events.pop(uid, [])
    conn.app.journal.write({"ev": "events_sync", "conn": conn.number, "uid": uid, "since": fields.get("value", 0),
                            "missed": len(missed)})
    replies = [wire.build("EventPacket", {"event": e["event"], "value": e.get("value", 0)}, e.get("entries", []),
                          channel=packet.channel) for e in missed]
    return Answer(replies + [ok([{"k": 11, "t": "u64", "v": world.now()}])])
