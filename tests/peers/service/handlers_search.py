"""Message search: the history request of subtype 6.

The request names the chat (key 22, chat id), the search text (key 15), a
second text (key 59, optional), the kind of what is searched as a text
(key 16, optional: "message", "file" or "url"), where the page starts (key
19, a time, optional: from the newest message on), how many messages the
page holds at most (key 21) and a user whose messages alone count (key 65,
optional). The answer: each found message as a ChatMessage reply (newest
first, flagged as history), then a final Ok with the number of messages
(key 1) and, when any came, the cursor of the next page (key 11: the time
of the last one; the next page holds older messages only).

Here a message matches when its text holds the search text, ignoring case;
the kind and the second text are recorded, not interpreted. Every search is
journalled as {"ev":"search", ...}.

Other history subtypes go on to the handler registered before this module.
"""

import handlers_chat
import session
import wire
from session import Answer, ok

SEARCH = 6

_HISTORY = wire.type_number("HistoryRequest")
_previous = session._HANDLERS.get(_HISTORY)


def text_of(entries, key):
    return handlers_chat.text_of(entries, key) or ""


def found(world, chat, text, start, count, user):
    """Newest first: the messages before start (any when 0) that match."""
    wanted = text.casefold()
    hits = []
    for message in reversed(world.history.get(chat, [])):
        if start and message["time"] >= start:
            continue
        if user and message.get("from", 0) != user:
            continue
        if wanted in message.get("text", "").casefold():
            hits.append(message)
        if len(hits) == count:
            break
    return hits


def on_search(conn, packet, entries):
    world = conn.app.world
    chat = wire.chat_bytes(wire.entry_value(entries, 22, bytes(16)))
    text = text_of(entries, 15)
    start = wire.entry_value(entries, 19, 0)
    count = wire.entry_value(entries, 21, 0)
    user = wire.entry_value(entries, 65, 0)
    hits = found(world, chat, text, start, count, user)
    conn.app.journal.write({"ev": "search", "conn": conn.number, "reqid": packet.reqid, "chat": chat.hex(),
                            "text": text, "kind": text_of(entries, 16), "extension": text_of(entries, 59),
                            "from": start, "count": count, "user": user, "hits": len(hits)})
    replies = [handlers_chat.chat_message(world, chat, m, packet.channel, handlers_chat.FLAG_HISTORIC)
               for m in hits]
    status = [{"k": 1, "t": "u32", "v": len(hits)}]
    if hits:
        status.append({"k": 11, "t": "u64", "v": hits[-1]["time"]})
    return Answer(replies + [ok(status)])


@session.handles("HistoryRequest")
def on_history(conn, packet, entries):
    if packet.fields().get("subtype") == SEARCH:
        return on_search(conn, packet, entries)
    return _previous(conn, packet, entries) if _previous else None
