"""The stand-in's JSON-lines log: one object per line on standard output and,
when asked, in a file. Secrets (credentials, tokens, storage authorisation)
are masked here, where every packet passes, so no other code can leak them.
"""

import json
import sys

import wire

# Keys whose values are secrets, per packet type.
_SECRET_KEYS = {
    5: {7, 131},   # Login: credential, access token
    37: {106},     # SubChannel: the sub-channel's token
    1: {87},       # Ok of a login: the storage authorisation text
    40: {131, 138},  # PhoneCall: a conference's access code, a call's media key
}


def _any_masked(entries):
    return any(e.get("masked") or _any_masked(e.get("items", [])) for e in entries)


def secret_keys(ptype):
    return _SECRET_KEYS.get(ptype, set())


class Journal:
    def __init__(self, path=None):
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, record):
        line = json.dumps(record, separators=(",", ":"), ensure_ascii=False)
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
        if self._file:
            self._file.write(line + "\n")
            self._file.flush()

    def packet(self, conn, direction, packet, extra=None):
        """Logs a packet received ("in") or sent ("out") on a connection."""
        record = {
            "ev": "packet", "conn": conn, "dir": direction, "type": packet.type,
            "name": wire.type_name(packet.type), "len": packet.length, "flags": packet.flags,
            "channel": packet.channel, "reqid": packet.reqid,
            "reply": bool(packet.flags & wire.FLAG_REPLY), "final": bool(packet.flags & wire.FLAG_FINAL),
            "fixed": packet.fields(), "fixed_hex": packet.fixed.hex(),
        }
        if len(packet.fixed) < wire.fixed_size(packet.type):
            record["short"] = True
        if packet.type == wire.USER_DATA:
            record["data_len"] = len(packet.body)
            record["data_hex"] = packet.body[:wire.LOG_TEXT_LIMIT].hex()
        else:
            secrets = secret_keys(packet.type)
            try:
                entries = packet.entries()
            except wire.WireError as error:
                entries = error.entries
                record["error"] = str(error)
            record["entries"] = wire.loggable(entries, lambda key: key in secrets)
            # Raw bytes only when no secret is in them (a malformed packet of
            # a type with secrets may hide one in its undecoded rest).
            hidden = _any_masked(record["entries"]) or (secrets and "error" in record)
            if not hidden and len(packet.body) <= wire.LOG_TEXT_LIMIT:
                record["body_hex"] = packet.body.hex()
        if extra:
            record.update(extra)
        self.write(record)
        return record
