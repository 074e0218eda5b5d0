"""Control commands: one JSON object per line with a "cmd" member (and an
optional "id" echoed in the answer), from standard input, the control socket
or a scenario file. Commands that act on a connection take "conn" (default:
the newest open one). The list is in service_peer.py's help text."""

import asyncio

import handlers_chat
import handlers_session
import state
import wire
from session import Rule

_COMMANDS = {}


def command(name):
    def register(function):
        _COMMANDS[name] = function
        return function
    return register


class CommandError(Exception):
    pass


async def run(app, params):
    """Runs one command; the answer record (without "ev")."""
    name = params.get("cmd")
    if name not in _COMMANDS:
        raise CommandError("unknown command %r" % (name,))
    result = _COMMANDS[name](app, params)
    if asyncio.iscoroutine(result):
        result = await result
    return result or {}


def connection(app, params):
    conn = app.connection(params.get("conn"))
    if conn is None:
        raise CommandError("no open connection")
    return conn


# ---- settings of the service

@command("account")
def account(app, params):
    """{"cmd":"account","name":"alice","uid":1001,"token":"..."}: a login name
    with its uid; with a token, logins must present it."""
    entry = app.world.accounts.setdefault(params["name"], {"name": params["name"]})
    entry["uid"] = params.get("uid") or entry.get("uid") or app.world.new_uid()
    if "token" in params:
        entry["token"] = params["token"]
    return {"uid": entry["uid"]}


@command("login")
def login(app, params):
    """Settings of the login reply and of what follows it (see World.login)."""
    settings = app.world.login
    for key, value in params.items():
        if key in ("cmd", "id"):
            continue
        if key not in settings:
            raise CommandError("unknown login setting %r" % (key,))
        settings[key] = value


@command("upgrade")
def upgrade(app, params):
    """How the next connections answer the upgrade: status, reason, split
    (number of pieces or list of piece lengths), split_delay, trailing
    (packets right behind the 101), oversize, close, none (no upgrade)."""
    app.upgrade = {k: v for k, v in params.items() if k not in ("cmd", "id")}


@command("rule")
def rule(app, params):
    """{"cmd":"rule","match":{"type":"HistoryRequest","subtype":1},"delay":0.5,
    (ObjectInfo matches may name "object_type" too, any request "text": its
    key-15 text exactly)
    "error":{"code":5,"text":"..."},"pre":[{"ok":true},{"error":{...}}],
    "withhold":true,"hold_final":true,"count":1}
    "close":true closes the connection on the request instead of answering
    it (logged as "closed_on"); "close_after":1.0 leaves it unanswered and
    closes the connection that many seconds after it came (logged as
    "closed_after")."""
    app.rules.append(Rule(params))
    return {"rules": len(app.rules)}


@command("clear_rules")
def clear_rules(app, params):
    app.rules.clear()


@command("history")
def history(app, params):
    """{"cmd":"history","chat":"<hex>","messages":[{"from":1,"to":2,"text":"..",
    "time":..,"id":..,"uuid":"..","echo_uuid":true}],"unedited":false}:
    stored messages for history pages and sync. A message without an id gets
    a message number of its own, one that is not its time, as an edited
    message has; with "unedited" its id is its time, as a message never
    edited has. A message's client "uuid" makes a client's new message with
    that uuid a resend of it; its packets carry the uuid unless "echo_uuid"
    is false."""
    chat = state.chat_id_arg(params["chat"])
    unedited = bool(params.get("unedited", False))
    for message in params.get("messages", []):
        message = dict(message)
        message.setdefault("time", app.world.now())
        message.setdefault("id", message["time"] if unedited else app.world.message_id())
        app.world.store_message(chat, message)
    return {"messages": len(app.world.history.get(chat, []))}


@command("recent")
def recent(app, params):
    """{"cmd":"recent","chats":[{"chat":"<hex>","time":..,"tag":..,"value":..}]}"""
    app.world.recent = list(params.get("chats", []))


@command("profile")
def profile(app, params):
    """{"cmd":"profile","uid":1001,"name":"..","ringtone":"..","numbers":[{"id":1,
    "number":"15550100"}],"default":"15550100","share":[{"uid":..,"value":..}]}:
    the answer of that account's profile loads (default: its uid alone)."""
    uid = params["uid"]
    app.world.profiles[uid] = {k: v for k, v in params.items() if k not in ("cmd", "id", "uid")}


@command("missed_events")
def missed_events(app, params):
    """{"cmd":"missed_events","uid":1001,"events":[{"event":101,"value":..,
    "entries":[...]}]}: event packets that the account's next events sync
    receives before its Ok (once)."""
    app.world.missed_events.setdefault(params["uid"], []).extend(params.get("events", []))
    return {"missed": len(app.world.missed_events[params["uid"]])}


@command("flush")
def flush(app, params):
    """{"cmd":"flush","value":N}: key 1 of the flush answers (0: left out)."""
    app.world.flush_value = int(params.get("value", 0))


@command("refuse_login")
def refuse_login(app, params):
    """{"cmd":"refuse_login","count":1,"code":2,"text":"Invalid token"}: the
    next main logins are answered with this error, whatever their token."""
    refusal = {"code": params.get("code", app.world.login["refuse_code"]),
               "text": params.get("text", app.world.login["refuse_text"])}
    app.world.refusals.extend(dict(refusal) for _ in range(int(params.get("count", 1))))
    return {"refusals": len(app.world.refusals)}


@command("idle_timeout")
def idle_timeout(app, params):
    """{"cmd":"idle_timeout","seconds":2.5}: a connection that receives no
    packet for that long is dropped (null or 0: never)."""
    seconds = params.get("seconds")
    app.world.idle_timeout = float(seconds) if seconds else None


# ---- connection switches

@command("silent")
def silent(app, params):
    connection(app, params).silent = params.get("on", True)


@command("stall")
def stall(app, params):
    """Stop reading and answering (on: false goes on again)."""
    connection(app, params).stall(params.get("on", True))


@command("drop")
def drop(app, params):
    connection(app, params).close(reset=params.get("reset", False))


@command("drop_after")
def drop_after(app, params):
    """{"cmd":"drop_after","seconds":2.5,"count":4}: each of the next count
    connections (0: every one) is dropped that many seconds after it opens,
    whatever it is doing (journalled as "dropped_after")."""
    app.drop_after = {"seconds": float(params["seconds"]), "count": int(params.get("count", 1))}


@command("release")
def release(app, params):
    return {"released": connection(app, params).release(params.get("reqid"))}


# ---- packets

@command("send")
def send(app, params):
    """Injects a packet: {"cmd":"send","type":"ChatMessage","flags":0,"reqid":0,
    "channel":0,"fixed":{...},"entries":[...],"fixed_len":..,"raw":"<hex>"}"""
    packet = app.build_packet(params)
    connection(app, params).send(packet)
    return {"len": packet.length}


@command("send_raw")
def send_raw(app, params):
    """Writes bytes as they are: {"cmd":"send_raw","hex":"..."}"""
    data = bytes.fromhex(params["hex"])
    connection(app, params).send_raw(data)
    return {"len": len(data)}


@command("send_max")
def send_max(app, params):
    """A UserData packet of exactly the largest allowed length, or with
    "over": true one byte more."""
    length = wire.MAX_PACKET + (1 if params.get("over") else 0)
    data_len = length - wire.HEADER_SIZE - wire.fixed_size(wire.USER_DATA)
    packet = wire.build("UserData", {"key": params.get("key", 1)}, raw=bytes(data_len), channel=params.get("channel", 0))
    conn = connection(app, params)
    app.journal.write({"ev": "send_max", "conn": conn.number, "len": packet.length})
    conn.send_raw(packet.to_bytes())
    return {"len": packet.length}


@command("ping")
def ping(app, params):
    """A ping of the stand-in's own that asks for the echo; with "count": N,
    N of them back to back in one write, journalled once as the reply's
    count (a flood that a stalled connection makes the client queue echoes
    for); "pad": bytes of a text entry in each, which the echo carries too."""
    conn = connection(app, params)
    packet = handlers_session.server_ping(app.world, params.get("channel", 0), int(params.get("pad", 0)))
    count = int(params.get("count", 1))
    if count == 1:
        conn.send(packet)
        return None
    conn.send_raw(packet.to_bytes() * count)
    return {"count": count, "len": packet.length}


@command("session_ready")
def session_ready(app, params):
    connection(app, params).send(handlers_session.session_ready(params.get("channel", 0)))


@command("user_info")
def user_info(app, params):
    """{"cmd":"user_info","uid":..,"entries":[...],"channel":0}"""
    conn = connection(app, params)
    conn.send(handlers_session.user_info(params["uid"], params.get("entries", []), params.get("channel", 0)))


@command("subchannel")
def subchannel(app, params):
    """Assigns {"channel","uid"} (with the sub-channel token), or with
    "remove": true takes the channel away again."""
    conn = connection(app, params)
    channel = params["channel"]
    if params.get("remove"):
        uid = params.get("uid", conn.channels.get(channel, 0))
        conn.channels.pop(channel, None)
        conn.send(handlers_session.subchannel(channel, uid))
    else:
        conn.channels[channel] = params["uid"]
        conn.send(handlers_session.subchannel(channel, params["uid"], app.world.subchannel_token))


@command("chat_object")
def chat_object(app, params):
    """Chat ready ({"ready": true}, the default) or closed."""
    command_number = 5 if params.get("ready", True) else 4
    connection(app, params).send(handlers_session.chat_object(state.chat_id_arg(params["chat"]), command_number,
                                                            params.get("channel", 0)))


@command("chat_message")
def chat_message(app, params):
    """A message from another party: {"cmd":"chat_message","chat":"<hex>",
    "from":uid,"to":uid,"text":"..","channel":0,"silent":false,
    "historic":false,"flags":0,"entries":[...],"store":false}; its id
    ("message_id") is its time unless given."""
    world = app.world
    chat = state.chat_id_arg(params["chat"])
    # A new message's id is its server time: both values alike, unless given.
    time = params.get("time") or world.now()
    message = {"from": params.get("from", 0), "to": params.get("to", 0), "text": params.get("text", ""),
               "time": time, "id": params.get("message_id") or time}
    flags = params.get("flags", 0)
    if params.get("silent"):
        flags |= handlers_chat.FLAG_SILENT
    if params.get("historic"):
        flags |= handlers_chat.FLAG_HISTORIC
    if params.get("store"):
        world.store_message(chat, message)
    packet = handlers_chat.chat_message(world, chat, message, params.get("channel", 0), flags, params.get("entries", []))
    connection(app, params).send(packet)
    return {"message_id": message["id"], "time": message["time"]}


@command("room")
def room(app, params):
    """A live room packet: {"cmd":"room","kind":"launch|join|kick|leave|update",
    "chat":"<hex>","version":..,"uid":..,"actor":..,"subject":..,"members":[..],
    "short":false,"historic":false,"channel":0}; the stand-in's room takes
    the change (a newer version, members, subject) as the packet states it."""
    connection(app, params).send(handlers_chat.room_event(app.world, params))


# ---- the stand-in itself

@command("status")
def status(app, params):
    return {"connections": [c.number for c in app.connections], "rules": len(app.rules),
            "withheld": {c.number: sorted(c.withheld) for c in app.connections}}


@command("quit")
def quit_(app, params):
    app.stop()
