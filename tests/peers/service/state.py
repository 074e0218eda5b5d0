"""What the stand-in knows of the service's world: accounts, the login reply's
settings, stored chat messages and recent chats, rooms, and the clock and
counters that hand out times, message ids, chat tags and chat ids.
"""

import os
import struct
import time

import wire


def timestamp(seconds=None):
    """A server time: seconds in the high 32 bits, microseconds in the low."""
    now = time.time() if seconds is None else seconds
    return (int(now) << 32) | int((now % 1) * 1000000)


def private_chat(uid_a, uid_b):
    """The chat id of two parties: the smaller uid first, kind private."""
    low, high = sorted((uid_a & 0xFFFFFFFFFFFFFFFF, uid_b & 0xFFFFFFFFFFFFFFFF))
    raw = bytearray(struct.pack("<QQ", low, high))
    raw[7] &= 0x0F
    return bytes(raw)


def chat_kind(chat):
    return chat[7] >> 4


class World:
    def __init__(self):
        # login name -> {"name", "uid", "token" (optional)}
        self.accounts = {}
        self.next_uid = 1001
        self.login = {
            "roster_type": 1, "timeout": None, "limited": False, "time": None,
            "storage": {"url": "https://storage.invalid/", "container": "container-1",
                        "auth": "storage-secret", "ttl": 0},
            # what follows an accepted main login
            "session_ready": True, "self_info": True, "vip": 0, "ott": 0,
            # refusal code for a token that does not match the account's
            "refuse_code": 2, "refuse_text": "Invalid token",
            # a second login's sub-channel is followed by session ready on it
            "subchannel_session_ready": True,
        }
        # main logins still to refuse whatever their token: {"code", "text"}
        self.refusals = []
        self.profiles = {}        # uid -> profile (see handlers_account)
        self.missed_events = {}   # uid -> events for its next events sync
        self.flush_value = 0      # key 1 of the flush answer when not 0
        self.idle_timeout = None  # seconds without a packet before a drop
        # second logins: uid -> {"channel", "token"}
        self.subchannel_token = os.urandom(8).hex()
        self.history = {}   # chat id bytes -> list of message dicts, by time
        self.recent = []    # list of {"chat", "time", "tag", "value"}
        self.rooms = {}     # chat id bytes -> {"version", "members", "subject"}
        self._last_time = 0
        self._next_message = 1
        self._next_tag = 1
        self.tags = {}      # chat id bytes -> chat tag
        self._next_room = 1

    # ---- accounts
    def account(self, name):
        """The account of a login name, made on first use when unknown."""
        if name not in self.accounts:
            self.accounts[name] = {"name": name, "uid": self.new_uid()}
        return self.accounts[name]

    def account_by_uid(self, uid):
        for account in self.accounts.values():
            if account["uid"] == uid:
                return account
        return None

    def new_uid(self):
        while self.account_by_uid(self.next_uid):
            self.next_uid += 1
        self.next_uid += 1
        return self.next_uid - 1

    # ---- counters
    def now(self):
        """A server time later than every one handed out before."""
        self._last_time = max(timestamp(), self._last_time + 1)
        return self._last_time

    def message_id(self):
        self._next_message += 1
        return self._next_message - 1

    def tag_of(self, chat):
        """The chat's tag, handed out on first use."""
        if chat not in self.tags:
            self.tags[chat] = self._next_tag
            self._next_tag += 1
        return self.tags[chat]

    def new_room_id(self):
        raw = bytearray(os.urandom(8) + struct.pack("<Q", self._next_room))
        raw[7] = (raw[7] & 0x0F) | 0x10
        self._next_room += 1
        return bytes(raw)

    # ---- messages
    def store_message(self, chat, message):
        """Keeps a message (dict with "from", "to", "text", "time", "id" and,
        for a message a client sent, its "uuid") in the chat's history,
        ordered by time."""
        messages = self.history.setdefault(chat, [])
        messages.append(message)
        messages.sort(key=lambda m: m["time"])

    def message_by_uuid(self, chat, uuid):
        """The stored message of the chat with that client uuid, or None
        (always None for an empty uuid)."""
        if not uuid:
            return None
        return next((m for m in self.history.get(chat, []) if m.get("uuid") == uuid), None)

    def edit_message(self, chat, message_id, text):
        """A stored message takes a new text (none stored: nothing)."""
        for message in self.history.get(chat, []):
            if message.get("id") == message_id:
                message["text"] = text

    def history_page(self, chat, start, quantity, newer):
        """At most quantity messages from start: ascending towards newer ones,
        or descending towards older ones."""
        messages = self.history.get(chat, [])
        if newer:
            chosen = [m for m in messages if m["time"] >= start]
        else:
            chosen = [m for m in reversed(messages) if start == 0 or m["time"] <= start]
        return chosen[:quantity]

    def messages_since(self, chat, start):
        chats = [chat] if chat else list(self.history)
        found = [(c, m) for c in chats for m in self.history.get(c, []) if m["time"] > start]
        return sorted(found, key=lambda cm: cm[1]["time"])

    def room(self, chat):
        return self.rooms.setdefault(chat, {"version": 0, "members": set(), "subject": ""})


def chat_id_arg(value):
    """A chat id from a control command (32 hex digits or two halves)."""
    return wire.chat_bytes(value)
