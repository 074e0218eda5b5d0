#!/usr/bin/env python3
"""Reads an event stream (a file, or standard input with "-") and prints one
line per item, for tests to compare:

  J <the line>          an event line in UTF-8 that is one JSON object with a
                        "headers" object whose first member is "Event", and
                        that is written exactly as compact JSON would be
  R <count> <sha256>    a raw-data block: "RAWDATA: <count>" and its bytes

Anything else (a line that is not such JSON, a raw block cut short, a
missing final line feed) ends the run with a message on standard error and
exit status 1.

With --end-may-be-cut (the output of a run that ended with exit code 2), the
last item may be cut short, and is then printed as

  C line <bytes>           a last line without its line feed
  C block <bytes> <count>  a raw block with fewer bytes than its header says
"""
import hashlib
import json
import sys


class StreamError(Exception):
    pass


def fail(msg):
    raise StreamError(msg)


class Pairs(list):
    """An object's members in order, duplicate names kept: chat events carry
    "ChatID" twice (the chat event's own and the message's)."""


def compact(value):
    """The compact JSON text of a parsed value, duplicate members kept."""
    if isinstance(value, Pairs):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + compact(v) for k, v in value) + "}"
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def check_line(raw):
    # A line is UTF-8, strictly (no overlong form, no surrogate), as JSON
    # text exchanged between programs must be.
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("not UTF-8 (%s): %r" % (e, raw))
    try:
        obj = json.loads(text, object_pairs_hook=Pairs)
    except ValueError as e:
        fail("not JSON (%s): %r" % (e, text))
    headers = dict(obj).get("headers") if isinstance(obj, Pairs) else None
    if not isinstance(headers, Pairs):
        fail("no headers object: %r" % text)
    if not headers or headers[0][0] != "Event":
        fail("first header is not Event: %r" % text)
    again = compact(obj)
    if again != text:
        fail("not compact JSON: %r, expected %r" % (text, again))
    return text


def raw_item(block):
    return "R %d %s" % (len(block), hashlib.sha256(block).hexdigest())


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    args = sys.argv[1:]
    cut = "--end-may-be-cut" in args
    args = [a for a in args if a != "--end-may-be-cut"]
    path = args[0] if args else "-"
    data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
    try:
        scan(data, sys.stdout, cut)
    except StreamError as e:
        sys.stderr.write("event_stream: %s\n" % e)
        sys.exit(1)


def scan(data, out, cut=False):
    pos = 0
    while pos < len(data):
        end = data.find(b"\n", pos)
        if end < 0:
            if cut:
                out.write("C line %d\n" % (len(data) - pos))
                return
            fail("unterminated line at %d: %r" % (pos, data[pos:pos + 80]))
        line = data[pos:end]
        pos = end + 1
        if line.startswith(b"RAWDATA: "):
            count = int(line[9:])
            block = data[pos:pos + count]
            if len(block) != count and cut:
                out.write("C block %d %d\n" % (len(block), count))
                return
            if len(block) != count:
                fail("raw block cut short: %d of %d bytes" % (len(block), count))
            pos += count
            out.write(raw_item(block) + "\n")
        else:
            out.write("J " + check_line(line) + "\n")


if __name__ == "__main__":
    main()
