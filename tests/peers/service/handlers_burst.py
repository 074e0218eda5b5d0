"""A burst of chat messages for speed measurements: many messages from
several accounts to one account, built once and then written in one go.

  {"cmd":"chat_burst","prepare":true,"to":1001,"senders":[1002,1003],
   "count":100000,"text":"..."}       builds the ChatMessage packets (each
                                       sender's private chat with "to", in
                                       turn; ids and times rising), keeps
                                       their bytes; answers {"bytes":B}
  {"cmd":"chat_burst","send":true}     writes the prepared bytes on the
                                       newest open connection (again on
                                       every send); answers {"bytes":B}

The messages are not stored in the history. Journalled:
{"ev":"chat_burst","count":N,"bytes":B} when sent."""

import handlers_chat
import state
from control import command, connection


@command("chat_burst")
def chat_burst(app, params):
    world = app.world
    if params.get("prepare"):
        to = int(params["to"])
        senders = [int(s) for s in params.get("senders", [])] or [to + 1]
        text = params.get("text", "burst")
        parts = []
        for i in range(int(params.get("count", 1))):
            sender = senders[i % len(senders)]
            time = world.now()
            message = {"from": sender, "to": to, "text": text, "time": time, "id": time}
            chat = state.private_chat(to, sender)
            parts.append(handlers_chat.chat_message(world, chat, message).to_bytes())
        world.burst = {"bytes": b"".join(parts), "count": len(parts)}
    if params.get("send"):
        burst = getattr(world, "burst", None)
        if not burst:
            raise ValueError("no burst prepared")
        connection(app, params).send_raw(burst["bytes"])
        app.journal.write({"ev": "chat_burst", "count": burst["count"], "bytes": len(burst["bytes"])})
    return {"bytes": len(getattr(world, "burst", {}).get("bytes", b""))}
