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


async def run(app, spec):
    """Runs one command; the answer record (without "ev")."""
    name = spec.get("cmd")
    if name not in _COMMANDS:
        raise CommandError("unknown command %r" % (name,))
    result = _COMMANDS[name](app, spec)
    if asyncio.iscoroutine(result):
        result = await result
    return result or {}


def connection(app, spec):
    conn = app.connection(spec.get("conn"))
    if conn is None:
        raise CommandError("no open connection")
    return conn


# ---- settings of the service

@command("account")
def account(app, spec):
    """{"cmd":"account","name":"alice","uid":1001,"token":"..."}: a login name
    with its uid; with a token, logins must present it."""
    entry = app.world.accounts.setdefault(spec["name"], {"name": spec["name"]})
    entry["uid"] = spec.get("uid") or entry.get("uid") or app.world.new_uid()
    if "token" in spec:
        entry["token"] = spec["token"]
    return {"uid": entry["uid"]}


@command("login")
def login(app, spec):
    """Settings of the login reply and of what follows it (see World.login)."""
    settings = app.world.login
    for key, value in spec.items():
        if key in ("cmd", "id"):
            continue
        if key not in settings:
            raise CommandError("unknown login setting %r" % (key,))
        settings[key] = value


@command("upgrade")
def upgrade(app, spec):
    """How the next connections answer the upgrade: status, reason, split
    (number of pieces or list of piece lengths), split_delay, trailing
    (packets right behind the 101), oversize, close, none (no upgrade)."""
    app.upgrade = {k: v for k, v in spec.items() if k not in ("cmd", "id")}


@command("rule")
def rule(app, spec):
    """{"cmd":"rule","match":{"type":"HistoryRequest","subtype":1},"delay":0.5,
    "error":{"code":5,"text":"..."},"pre":[{"ok":true},{"error":{...}}],
    "withhold":true,"hold_final":true,"count":1}"""
    app.rules.append(Rule(spec))
    return {"rules": len(app.rules)}


@command("clear_rules")
def clear_rules(app, spec):
    app.rules.clear()


@command("history")
def history(app, spec):
    """{"cmd":"history","chat":"<hex>","messages":[{"from":1,"to":2,"text":"..",
    "time":..,"id":..}]}: stored messages for history pages and sync."""
    chat = state.chat_id_arg(spec["chat"])
    for message in spec.get("messages", []):
        message = dict(message)
        message.setdefault("time", app.world.now())
        message.setdefault("id", app.world.message_id())
        app.world.store_message(chat, message)
    return {"messages": len(app.world.history.get(chat, []))}


@command("recent")
def recent(app, spec):
    """{"cmd":"recent","chats":[{"chat":"<hex>","time":..,"tag":..,"value":..}]}"""
    app.world.recent = list(spec.get("chats", []))


# ---- connection switches

@command("silent")
def silent(app, spec):
    connection(app, spec).silent = spec.get("on", True)


@command("stall")
def stall(app, spec):
    """Stop reading and answering (on: false goes on again)."""
    connection(app, spec).stall(spec.get("on", True))


@command("drop")
def drop(app, spec):
    connection(app, spec).close(reset=spec.get("reset", False))


@command("release")
def release(app, spec):
    return {"released": connection(app, spec).release(spec.get("reqid"))}


# ---- packets

@command("send")
def send(app, spec):
    """Injects a packet: {"cmd":"send","type":"ChatMessage","flags":0,"reqid":0,
    "channel":0,"fixed":{...},"entries":[...],"fixed_len":..,"raw":"<hex>"}"""
    packet = app.build_packet(spec)
    connection(app, spec).send(packet)
    return {"len": packet.length}


@command("send_raw")
def send_raw(app, spec):
    """Writes bytes as they are: {"cmd":"send_raw","hex":"..."}"""
    data = bytes.fromhex(spec["hex"])
    connection(app, spec).send_raw(data)
    return {"len": len(data)}


@command("send_max")
def send_max(app, spec):
    """A UserData packet of exactly the largest allowed length, or with
    "over": true one byte more."""
    length = wire.MAX_PACKET + (1 if spec.get("over") else 0)
    data_len = length - wire.HEADER_SIZE - wire.fixed_size(wire.USER_DATA)
    packet = wire.build("UserData", {"key": spec.get("key", 1)}, raw=bytes(data_len), channel=spec.get("channel", 0))
    conn = connection(app, spec)
    app.journal.write({"ev": "send_max", "conn": conn.number, "len": packet.length})
    conn.send_raw(packet.to_bytes())
    return {"len": packet.length}


@command("ping")
def ping(app, spec):
    connection(app, spec).send(handlers_session.server_ping(app.world, spec.get("channel", 0)))


@command("session_ready")
def session_ready(app, spec):
    connection(app, spec).send(handlers_session.session_ready(spec.get("channel", 0)))


@command("user_info")
def user_info(app, spec):
    """{"cmd":"user_info","uid":..,"entries":[...],"channel":0}"""
    conn = connection(app, spec)
    conn.send(handlers_session.user_info(spec["uid"], spec.get("entries", []), spec.get("channel", 0)))


@command("subchannel")
def subchannel(app, spec):
    """Assigns {"channel","uid"} (with the sub-channel token), or with
    "remove": true takes the channel away again."""
    conn = connection(app, spec)
    channel = spec["channel"]
    if spec.get("remove"):
        uid = spec.get("uid", conn.channels.get(channel, 0))
        conn.channels.pop(channel, None)
        conn.send(handlers_session.subchannel(channel, uid))
    else:
        conn.channels[channel] = spec["uid"]
        conn.send(handlers_session.subchannel(channel, spec["uid"], app.world.subchannel_token))


@command("chat_object")
def chat_object(app, spec):
    """Chat ready ({"ready": true}, the default) or closed."""
    command_number = 5 if spec.get("ready", True) else 4
    connection(app, spec).send(handlers_session.chat_object(state.chat_id_arg(spec["chat"]), command_number,
                                                            spec.get("channel", 0)))


@command("chat_message")
def chat_message(app, spec):
    """A message from another party: {"cmd":"chat_message","chat":"<hex>",
    "from":uid,"to":uid,"text":"..","channel":0,"silent":false,
    "historic":false,"flags":0,"entries":[...],"store":false}"""
    world = app.world
    chat = state.chat_id_arg(spec["chat"])
    message = {"from": spec.get("from", 0), "to": spec.get("to", 0), "text": spec.get("text", ""),
               "time": spec.get("time") or world.now(), "id": spec.get("message_id") or world.message_id()}
    flags = spec.get("flags", 0)
    if spec.get("silent"):
        flags |= handlers_chat.FLAG_SILENT
    if spec.get("historic"):
        flags |= handlers_chat.FLAG_HISTORIC
    if spec.get("store"):
        world.store_message(chat, message)
    packet = handlers_chat.chat_message(world, chat, message, spec.get("channel", 0), flags, spec.get("entries", []))
    connection(app, spec).send(packet)
    return {"message_id": message["id"], "time": message["time"]}


@command("room")
def room(app, spec):
    """A live room packet: {"cmd":"room","kind":"launch|join|kick|leave|update",
    "chat":"<hex>","version":..,"uid":..,"actor":..,"subject":..,"members":[..],
    "short":false,"historic":false,"channel":0}"""
    connection(app, spec).send(handlers_chat.room_event(app.world, spec))


# ---- the stand-in itself

@command("status")
def status(app, spec):
    return {"connections": [c.number for c in app.connections], "rules": len(app.rules),
            "withheld": {c.number: sorted(c.withheld) for c in app.connections}}


@command("quit")
def quit_(app, spec):
    app.stop()
