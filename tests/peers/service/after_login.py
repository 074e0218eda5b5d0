"""Commands that wait for an account to log in, for a client's call command
or for a packet of a type that a client sends:

  {"cmd":"after_login","name":"demo","delay":1.0,"before_ready":false,"commands":[{...},...]}

Once the answer that accepts the next main login of that account has gone
out (when a rule holds it back or delays it, that much later), the commands
run in order, delay seconds later (default 0), as if typed on standard input
(so on the newest open connection); each answer is journalled as a control
record. A command may carry "after": seconds to wait before it runs (the key
is not passed on). With "before_ready", the session-ready packet that follows
the login (when the login settings send one) goes behind the plan's commands
instead: what they send reaches the client while its session is being set
up, ahead of anything the client does once it is ready. The plan is used
once; a later after_login for the same name replaces one that has not run
yet.

  {"cmd":"after_phone_call","what":"accept","call_id":77,"delay":0.5,"commands":[...]}

The same for a client's PhoneCall command: after the next one whose name
(the "what" of its phone_call record) and call id match, on whichever
connection, its commands run the same way. A scenario that puts a call
through once the client has accepted it then does not depend on how long the
client took to log in and answer.

  {"cmd":"after_packet","type":"UserDevice","delay":0,"commands":[...]}

The same for any packet: after the next one of that type (a name or a
number) that a client sends, on whichever connection, once the stand-in has
handled it (and answered it, unless a rule holds the answer back). A client
that reports its device once it is ready, for example, can be called then."""

import asyncio
import json

import session
import wire
from control import command


def store(world, kind):
    """The world's plans of one kind (login, phone call, packet), made empty
    at the first use."""
    if not hasattr(world, kind):
        setattr(world, kind, {})
    return getattr(world, kind)


def plans(world):
    return store(world, "after_login_plans")


@command("after_login")
def after_login(app, params):
    plan = plan_of(params)
    plan["before_ready"] = bool(params.get("before_ready", False))
    plans(app.world)[params["name"]] = plan
    return {"commands": len(plan["commands"])}


def before_ready(world, name):
    """Whether the plan waiting for the account's next login runs before its
    session is ready."""
    plan = plans(world).get(name)
    return bool(plan and plan["before_ready"])


def call_plans(world):
    return store(world, "after_phone_call_plans")


def plan_of(params):
    return {"delay": float(params.get("delay", 0)), "commands": list(params.get("commands", []))}


@command("after_phone_call")
def after_phone_call(app, params):
    call_plans(app.world)[(params["what"], int(params["call_id"]))] = plan_of(params)
    return {"commands": len(params.get("commands", []))}


def packet_plans(world):
    return store(world, "after_packet_plans")


@command("after_packet")
def after_packet(app, params):
    packet_plans(app.world)[wire.type_number(params["type"])] = plan_of(params)
    return {"commands": len(params.get("commands", []))}


@session.watch_packets
def packet_handled(conn, packet):
    plan = packet_plans(conn.app.world).pop(packet.type, None)
    if plan:
        asyncio.get_running_loop().create_task(run(conn.app, plan))


def phone_call_sent(conn, record):
    """The client sent a PhoneCall command, read as record."""
    plan = call_plans(conn.app.world).pop((record["what"], record["call_id"]), None)
    if plan:
        asyncio.get_running_loop().create_task(run(conn.app, plan))


def logged_in(conn, name, ready_after_plan=False):
    """The answer accepting the main login of the account has gone out on
    conn; ready_after_plan: without the session-ready packet, which the plan
    sends last."""
    plan = plans(conn.app.world).pop(name, None)
    if ready_after_plan:
        plan = dict(plan or plan_of({}))
        plan["commands"] = plan["commands"] + [{"cmd": "session_ready", "conn": conn.number}]
    if plan:
        asyncio.get_running_loop().create_task(run(conn.app, plan))


async def run(app, plan):
    await asyncio.sleep(plan["delay"])
    for params in plan["commands"]:
        params = dict(params)
        pause = float(params.pop("after", 0))
        if pause > 0:
            await asyncio.sleep(pause)
        await app.control_line(json.dumps(params), app.journal.write)
