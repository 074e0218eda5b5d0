"""API and product requests: APIRequest (type 41) and ProductPacket (type 47)
are answered with a final Ok whose entries the api_answer command set for the
request's type and command (none: a bare Ok). Each request is logged as
  {"ev":"api_request","conn":1,"name":"ProductPacket","command":2,"reqid":5,
   "channel":0}
(the packet record before it carries the bytes). Per-request rules (error,
pre, hold_final, withhold, delay) apply as to every request."""

import control
from session import Answer, handles, ok


def answers(world):
    if not hasattr(world, "api_answers"):
        world.api_answers = {}  # (type name, command) -> entries of the Ok
    return world.api_answers


@control.command("api_answer")
def api_answer(app, params):
    """{"cmd":"api_answer","type":"APIRequest"|"ProductPacket","command":8,
    "entries":[...]}: the entries of the final Ok to such requests from now
    on (entries omitted: a bare Ok again)."""
    key = (params.get("type", "APIRequest"), int(params["command"]))
    answers(app.world)[key] = list(params.get("entries", []))
    return {"type": key[0], "command": key[1]}


@handles("APIRequest", "ProductPacket")
def on_api_request(conn, packet, entries):
    if not packet.reqid or packet.flags & 0x1:
        return None
    name = "APIRequest" if packet.type == 41 else "ProductPacket"
    command = packet.fields().get("command", 0)
    conn.app.journal.write({"ev": "api_request", "conn": conn.number, "name": name, "command": command,
                            "reqid": packet.reqid, "channel": packet.channel})
    return Answer([ok(answers(conn.app.world).get((name, command), []))])
