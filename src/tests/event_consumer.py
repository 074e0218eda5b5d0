#!/usr/bin/env python3
"""An event-channel consumer for tests: listens on 127.0.0.1 (on the port
given as its argument, else on one the system picks), accepts the
program's event channels and reports every item it receives on standard
output, one line each, flushed at once:

  PORT <port>              first line: where it listens
  <conn> J <line>          an event line (valid compact JSON, see event_stream)
  <conn> R <count> <sha>   a raw-data block
  <conn> EOF               the program closed the connection
  <conn> BAD <message>     the stream broke the format (the connection is closed)

Connections are numbered from 1 in the order they are accepted. Commands on
standard input, one a line:

  CLOSE <conn>             close that connection
  SEND <conn> <text>       send the text and a line feed on it
  AUTOCLOSE on|off         close a connection as soon as it receives
                           CloseChannel (on at start)
"""
import json
import os
import selectors
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import event_stream  # noqa: E402


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Conn:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.data = b""
        self.closed = False


def parse(conn, autoclose):
    """Reports the complete items in conn.data; False when conn must close."""
    while True:
        end = conn.data.find(b"\n")
        if end < 0:
            return True
        line = conn.data[:end]
        if line.startswith(b"RAWDATA: "):
            count = int(line[9:])
            if len(conn.data) < end + 1 + count:
                return True
            block = conn.data[end + 1:end + 1 + count]
            conn.data = conn.data[end + 1 + count:]
            out("%d %s" % (conn.number, event_stream.raw_item(block)))
            continue
        conn.data = conn.data[end + 1:]
        try:
            text = event_stream.check_line(line)
        except event_stream.StreamError as e:
            out("%d BAD %s" % (conn.number, e))
            return False
        out("%d J %s" % (conn.number, text))
        if autoclose and json.loads(text)["headers"]["Event"] == "CloseChannel":
            return False


def main():
    sys.stdout.reconfigure(errors="surrogateescape")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0))
    listener.listen(16)
    out("PORT %d" % listener.getsockname()[1])

    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ, "accept")
    sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
    conns = {}
    autoclose = True
    commands = b""

    def close(conn):
        if not conn.closed:
            conn.closed = True
            sel.unregister(conn.sock)
            conn.sock.close()

    while True:
        for key, _ in sel.select():
            if key.data == "accept":
                sock, _ = listener.accept()
                conn = Conn(len(conns) + 1, sock)
                conns[conn.number] = conn
                sel.register(sock, selectors.EVENT_READ, conn)
            elif key.data == "stdin":
                # Raw reads: a buffered readline could keep a second
                # command in its buffer, out of sight of select.
                chunk = os.read(sys.stdin.fileno(), 65536)
                if not chunk:
                    return
                commands += chunk
                while b"\n" in commands:
                    line, commands = commands.split(b"\n", 1)
                    words = line.decode().split(" ", 2)
                    if words[0] == "CLOSE":
                        close(conns[int(words[1])])
                    elif words[0] == "SEND":
                        conns[int(words[1])].sock.sendall(words[2].encode() + b"\n")
                    elif words[0] == "AUTOCLOSE":
                        autoclose = words[1] == "on"
            else:
                conn = key.data
                if conn.closed:
                    # Closed by a command of this same round (CLOSE) after
                    # select found it readable.
                    continue
                chunk = conn.sock.recv(65536)
                if not chunk:
                    out("%d EOF" % conn.number)
                    close(conn)
                    continue
                conn.data += chunk
                if not parse(conn, autoclose):
                    close(conn)


if __name__ == "__main__":
    main()
