#!/usr/bin/env python3
"""Web pages for the link-preview tests: one plain HTTP and, given a
certificate, one HTTPS server on 127.0.0.1, each on a port the system picks.

    pages_peer.py [--cert CHAIN.pem --key KEY.pem]

Prints "PORTS <http> <https>" (0 when there is no HTTPS server), then one
line per request: "REQ <scheme> <path> <Host header>".

Pages (the path decides; a query gives parameters):
  /og            og:title, og:description, og:image and a title element
  /title         a title element only
  /none          neither
  /redirect/N    N redirects (301) on the same server, the last to /og
  /to?url=U      302 to U
  /missing       404 with a page that has a title
  /png           image/png whose bytes hold a title element
  /xhtml         application/xhtml+xml with a title
  /notype        no Content-Type, a title
  /charset       text/html; charset=ISO-8859-1, a title in ASCII
  /big           200 KiB: a title at the start, og:title after 100 KiB
  /entities      a title and og tags with character references
  /chunked       a page sent in chunks
  /drip?every=S  the header at once, then one byte every S seconds
  /slow?delay=S&page=P  page P after S seconds
"""
import argparse
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

PAGES = {
    "/og": b'<!DOCTYPE html><html><head><meta charset="utf-8"><title>Plain title</title>'
           b'<meta property="og:title" content="OG title">'
           b'<meta property="og:description" content="OG description">'
           b'<meta property="og:image" content="https://img.example/og.png"></head><body>x</body></html>',
    "/title": b"<html><head><title>Only a title</title></head><body></body></html>",
    "/none": b"<html><head><meta name=\"description\" content=\"no title\"></head><body>x</body></html>",
    "/entities": b"<html><head><title>Tom &amp; Jerry &#65;&#x42; &euro;</title>"
                 b"<meta name=\"og:title\" content=\"A &amp; B &lt;c&gt; &#0;&#xD800;&#1114112;&#12345678;\">"
                 b"<meta property=\"og:description\" content=\"caf&#233; &#X41; &nbsp;x\"></head></html>",
}


def big_page():
    head = b"<html><head><title>Early title</title><!--"
    filler = b"x" * (100 * 1024)
    late = b'--><meta property="og:title" content="Late og title">'
    body = head + filler + late
    return body + b" " * (200 * 1024 - len(body)) + b"</head></html>"


class Pages(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"

    def log_message(self, *args):
        pass

    def send_page(self, status, body, content_type="text/html; charset=utf-8", extra=()):
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        path = parsed.path
        print("REQ %s %s %s" % (self.scheme, self.path, self.headers.get("Host", "")), flush=True)
        if path in PAGES:
            self.send_page(200, PAGES[path])
        elif path.startswith("/redirect/"):
            left = int(path.rsplit("/", 1)[1])
            target = "/og" if left <= 1 else "/redirect/%d" % (left - 1)
            host = self.headers.get("Host", "")
            self.send_page(301, b"moved", extra=[("Location", "%s://%s%s" % (self.scheme, host, target))])
        elif path == "/to":
            self.send_page(302, b"moved", extra=[("Location", query["url"][0])])
        elif path == "/missing":
            self.send_page(404, b"<html><head><title>Not found</title></head></html>")
        elif path == "/png":
            self.send_page(200, b"\x89PNG\r\n\x1a\n<title>not a page</title>", "image/png")
        elif path == "/xhtml":
            self.send_page(200, b"<html><head><title>XHTML page</title></head></html>", "application/xhtml+xml")
        elif path == "/notype":
            self.send_page(200, b"<html><head><title>Untyped page</title></head></html>", None)
        elif path == "/charset":
            self.send_page(200, b"<html><head><title>Latin page</title></head></html>",
                           "text/html; charset=ISO-8859-1")
        elif path == "/big":
            self.send_page(200, big_page())
        elif path == "/chunked":
            self.send_chunked(PAGES["/og"])
        elif path == "/drip":
            self.drip(float(query.get("every", ["2"])[0]))
        elif path == "/slow":
            time.sleep(float(query.get("delay", ["1"])[0]))
            self.send_page(200, PAGES[query.get("page", ["/og"])[0]])
        else:
            self.send_page(404, b"unknown")

    def send_chunked(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for i in range(0, len(body), 50):
            piece = body[i:i + 50]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True

    def drip(self, every):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        page = b"<html><head><title>Drip</title></head>" + b" " * 100000
        try:
            for byte in page:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(every)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            print("DRIP-END %s" % self.scheme, flush=True)
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(scheme, context=None):
    handler = type("Pages_" + scheme, (Pages,), {"scheme": scheme})
    server = Server(("127.0.0.1", 0), handler)
    if context is not None:
        # The handshake runs in the request's own thread, not in the accepting one.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    http_port = serve("http")
    https_port = 0
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        https_port = serve("https", context)
    print("PORTS %d %d" % (http_port, https_port), flush=True)
    try:
        sys.stdin.read()  # ends with the test's end of input, or by signal
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
