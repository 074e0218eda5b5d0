"""Session handlers: login (main and second), pings, and the packets that
announce a session, a user or a sub-channel."""

import wire
from session import Answer, error, handles, ok

OBJECT_USER, OBJECT_SESSION, OBJECT_CHAT = 1, 2, 4


def session_ready(channel=0):
    return wire.build("ObjectInfo", {"object_type": OBJECT_SESSION, "command": 5}, channel=channel)


def user_info(uid, entries=(), channel=0):
    return wire.build("ObjectInfo", {"object_type": OBJECT_USER, "command": 3, "object_uid": uid},
                      entries=entries, channel=channel)


def self_info(uid, vip, ott):
    return user_info(uid, [{"k": 78, "t": "u64", "v": vip}, {"k": 79, "t": "u32", "v": ott}])


def chat_object(chat, command, channel=0):
    """Chat ready (command 5) or closed (command 4)."""
    return wire.build("ObjectInfo", {"object_type": OBJECT_CHAT, "command": command,
                                     "object_id": chat}, channel=channel)


def subchannel(channel, uid, token=None):
    """Assigns a channel to an account (with its token), or with no token
    takes it away again."""
    entries = [{"k": 106, "t": "str", "v": token}] if token is not None else []
    return wire.build("SubChannel", {"channel": channel, "command": 1 if token is not None else 2,
                                     "uid": uid}, entries=entries)


def login_ok(world, uid):
    """The final Ok of an accepted login: the own record up to its end
    marker, then server time, roster type, connection time-out, the
    limited-session bit and the storage group."""
    settings = world.login
    entries = [{"k": 4, "t": "u64", "v": uid}, {"t": "end"},
               {"k": 11, "t": "u64", "v": settings["time"] or world.now()},
               {"k": 18, "t": "u32", "v": settings["roster_type"]}]
    if settings["timeout"] is not None:
        entries.append({"k": 29, "t": "u32", "v": settings["timeout"]})
    entries.append({"k": 56, "t": "u32", "v": 1 if settings["limited"] else 0})
    storage = settings.get("storage")
    if storage:
        items = [{"k": 85, "t": "str", "v": storage["url"]}, {"k": 86, "t": "str", "v": storage["container"]},
                 {"k": 87, "t": "str", "v": storage["auth"]}]
        if storage.get("ttl"):
            items.append({"k": 88, "t": "u32", "v": storage["ttl"]})
        entries.append({"k": 84, "t": "group", "items": items})
    return ok(entries)


@handles("Login")
def on_login(conn, packet, entries):
    world = conn.app.world
    second_uid = wire.entry_value(entries, 65)
    token = wire.entry_value(entries, 131, b"").decode("utf-8", "replace")
    if second_uid is not None:
        return second_login(conn, second_uid, token)
    name = wire.entry_value(entries, 6, b"").decode("utf-8", "replace")
    account = world.account(name)
    accepted = "token" not in account or account["token"] == token
    record = {"ev": "login", "conn": conn.number, "name": name, "uid": account["uid"],
              "token_ok": accepted if "token" in account else None}
    refusal = world.refusals.pop(0) if world.refusals else None
    if refusal is not None:
        record["refused"] = refusal["code"]
    conn.app.journal.write(record)
    if refusal is not None:
        return Answer([error(refusal["code"], refusal["text"])])
    if not accepted:
        return Answer([error(world.login["refuse_code"], world.login["refuse_text"])])
    conn.main_uid = account["uid"]
    import after_login  # here: it registers a control command, and control imports this module
    # A plan that comes before the session is ready takes the ready packet
    # along, behind its own commands.
    ready_after_plan = world.login["session_ready"] and after_login.before_ready(world, name)
    follow = []
    if world.login["session_ready"] and not ready_after_plan:
        follow.append(session_ready(0))
    if world.login["self_info"]:
        follow.append(self_info(account["uid"], world.login["vip"], world.login["ott"]))
    return Answer([login_ok(world, account["uid"])], follow,
                  then=lambda: after_login.logged_in(conn, name, ready_after_plan))


def second_login(conn, uid, token):
    """A further account on the connection: final Ok, then its sub-channel
    (the lowest free channel from 1) with the sub-channel token and the
    session ready on that channel."""
    world = conn.app.world
    account = world.account_by_uid(uid)
    accepted = account is None or "token" not in account or account["token"] == token
    conn.app.journal.write({"ev": "login", "conn": conn.number, "second": True, "uid": uid,
                            "token_ok": accepted if account and "token" in account else None})
    if not accepted:
        return Answer([error(world.login["refuse_code"], world.login["refuse_text"])])
    channel = next((c for c, owner in conn.channels.items() if owner == uid), None)
    if channel is None:
        channel = next(c for c in range(1, 256) if c not in conn.channels)
    conn.channels[channel] = uid
    follow = [subchannel(channel, uid, world.subchannel_token)]
    if world.login["subchannel_session_ready"]:
        follow.append(session_ready(channel))
    return Answer([ok()], follow)


@handles("Ping")
def on_ping(conn, packet, entries):
    flags = packet.fields().get("ping_flags", 0)
    if flags & 1 and not conn.silent and len(packet.fixed) >= 12:
        fixed = bytearray(packet.fixed)
        fixed[8:12] = (2).to_bytes(4, "little")
        conn.send(wire.Packet(packet.type, packet.flags, packet.reqid, fixed, packet.body))
    return None


def server_ping(world, channel=0, pad=0):
    """A ping of the stand-in's own that asks for the echo; pad adds a text
    entry of that many bytes, which the echo carries back."""
    entries = [{"k": 1, "t": "str", "v": "p" * pad}] if pad else ()
    return wire.build("Ping", {"time": world.now(), "ping_flags": 1}, entries, channel=channel)
