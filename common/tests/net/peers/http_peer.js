// A small HTTP peer for the loader tests: the replies a well-behaved server
// framework would never send (bytes one at a time, bodies ended by the close,
// oversized headers, broken chunks) are written here by hand on raw sockets.
//
//   node http_peer.js        prints "LISTENING <port> <otherPort>" when ready
//
// Both ports serve the same routes; redirects to "the other server" point at
// the second one. Every request is answered on its own connection, which is
// closed after the reply (the loader always sends "Connection: close").
'use strict';
const net = require('net');

function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + 7) & 0xff;
  return b;
}

function head(status, text, headers) {
  let s = `HTTP/1.1 ${status} ${text}\r\n`;
  for (const [k, v] of headers) s += `${k}: ${v}\r\n`;
  return s + '\r\n';
}

function reply(sock, status, text, headers, body) {
  body = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
  sock.end(Buffer.concat([Buffer.from(head(status, text, [...headers, ['Content-Length', body.length]])), body]));
}

// Writes the bytes one by one with a pause between, so that every byte
// arrives in a read of its own.
function trickle(sock, bytes, done) {
  sock.setNoDelay(true);
  let i = 0;
  const step = () => {
    if (sock.destroyed) return;
    if (i >= bytes.length) return done ? done() : sock.end();
    sock.write(bytes.subarray(i, i + 1));
    i++;
    setTimeout(step, 1);
  };
  step();
}

function chunked(body, sizes, extension) {
  const parts = [];
  let at = 0, k = 0;
  while (at < body.length) {
    const n = Math.min(sizes[k++ % sizes.length], body.length - at);
    parts.push(Buffer.from(n.toString(16) + (k === 2 && extension ? ';x=y' : '') + '\r\n'));
    parts.push(body.subarray(at, at + n), Buffer.from('\r\n'));
    at += n;
  }
  parts.push(Buffer.from('0\r\nX-Trailer: t\r\n\r\n'));
  return Buffer.concat(parts);
}

function parseMultipart(body, contentType) {
  const m = /boundary=("?)([^";]+)\1/.exec(contentType || '');
  if (!m) return { error: 'no boundary' };
  const delimiter = Buffer.from('--' + m[2]);
  const parts = [];
  let at = body.indexOf(delimiter);
  if (at !== 0) return { error: 'body does not start with the boundary' };
  for (;;) {
    at += delimiter.length;
    if (body.subarray(at, at + 2).toString() === '--') {
      if (at + 2 !== body.length) return { error: 'bytes after the closing boundary' };
      return { parts };
    }
    if (body.subarray(at, at + 2).toString() !== '\r\n') return { error: 'no CRLF after boundary' };
    at += 2;
    const headerEnd = body.indexOf('\r\n\r\n', at);
    const headers = body.subarray(at, headerEnd).toString().split('\r\n');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headerEnd + 4);
    if (headerEnd < 0 || next < 0) return { error: 'unterminated part' };
    const part = { data: body.subarray(headerEnd + 4, next).toString('base64') };
    for (const h of headers) {
      const [name, ...rest] = h.split(':');
      const value = rest.join(':').trim();
      if (name.toLowerCase() === 'content-disposition') {
        const field = /\bname="([^"]*)"/.exec(value);
        const file = /\bfilename="([^"]*)"/.exec(value);
        part.name = field ? decodeURIComponent(field[1]) : null;
        part.filename = file ? decodeURIComponent(file[1]) : null;
      } else if (name.toLowerCase() === 'content-type') {
        part.contentType = value;
      }
    }
    parts.push(part);
    at = next + 2;
  }
}

function serve(sock, req, ports, self) {
  const url = new URL(req.target, `http://127.0.0.1:${self}`);
  const q = url.searchParams;
  const n = parseInt(q.get('n') || '0', 10);
  const here = `http://127.0.0.1:${self}`;
  switch (url.pathname) {
  case '/echo':
    return reply(sock, 200, 'OK', [['Content-Type', 'application/json']], JSON.stringify({
      method: req.method, target: req.target, headers: req.headers, rawHeaders: req.rawHeaders,
      body: req.body.toString('latin1') }));
  case '/sized':
    return reply(sock, 200, 'OK', [], pattern(n));
  case '/chunked':
    sock.end(Buffer.concat([Buffer.from(head(200, 'OK', [['Transfer-Encoding', q.get('te') || 'chunked']])),
      chunked(pattern(n), [parseInt(q.get('chunk') || '1000', 10)], false)]));
    return;
  case '/bytewise': {
    const mode = q.get('mode');
    let bytes;
    if (mode === 'chunked')
      bytes = Buffer.concat([Buffer.from(head(200, 'OK', [['Transfer-Encoding', 'chunked']])),
        chunked(pattern(n), [1, 26, 5, 100, 3], true)]);
    else if (mode === 'sized')
      bytes = Buffer.concat([Buffer.from(head(200, 'OK', [['Content-Length', n]])), pattern(n)]);
    else
      bytes = Buffer.concat([Buffer.from(head(200, 'OK', [])), pattern(n)]);
    return trickle(sock, bytes);
  }
  case '/close':
    sock.end(Buffer.concat([Buffer.from(head(200, 'OK', [['Content-Type', 'application/octet-stream']])), pattern(n)]));
    return;
  case '/nocontent':
    sock.end(head(204, 'No Content', [['X-Ignored', 'yes']]));
    return;
  case '/head':
    // A HEAD reply names the length of the body a GET would get, and sends none.
    sock.end(Buffer.concat([Buffer.from(head(200, 'OK', [['Content-Length', 5000]])),
      req.method === 'HEAD' ? Buffer.alloc(0) : pattern(5000)]));
    return;
  case '/hop': {
    const left = parseInt(q.get('left'), 10);
    if (left === 0)
      return reply(sock, 200, 'OK', [], `arrived ${req.method} ${req.target}`);
    const status = left % 2 ? 302 : 301;
    return reply(sock, status, status === 302 ? 'Found' : 'Moved Permanently',
      [['Location', `${here}/hop?left=${left - 1}&sig=s3cr3t#frag${left}`]]);
  }
  case '/redirect':
    // To another path here, or to the other server (another origin).
    // With raw=1 the location is sent as given.
    return reply(sock, 302, 'Found', [['Location', q.get('raw') ? q.get('to') :
      (q.get('other') ? `http://127.0.0.1:${ports[1]}` : here) + (q.get('to') || '/echo')]]);
  case '/status':
    return reply(sock, parseInt(q.get('code'), 10), q.get('text') || 'Whatever', [], 'status body');
  case '/bigheader': {
    const lines = [];
    for (let i = 0; i < parseInt(q.get('kb'), 10); i++) lines.push([`X-Filler-${i}`, 'x'.repeat(1000)]);
    return reply(sock, 200, 'OK', lines, 'after a big header');
  }
  case '/length':
    sock.end(head(200, 'OK', [['Content-Length', q.get('value')]]) + 'some body');
    return;
  case '/badchunk':
    sock.end(head(200, 'OK', [['Transfer-Encoding', 'chunked']]) + '5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n');
    return;
  case '/longchunkline':
    sock.write(head(200, 'OK', [['Transfer-Encoding', 'chunked']]) + '1' + ';'.repeat(299));
    return; // never ends the line; the loader gives up
  case '/truncate':
    sock.end(Buffer.concat([Buffer.from(head(200, 'OK', [['Content-Length', n]])),
      pattern(parseInt(q.get('send'), 10))]));
    return;
  case '/silent':
    return; // reads the request and never answers
  case '/extra':
    sock.end(head(200, 'OK', [['Content-Length', 5]]) + 'helloEXTRA');
    return;
  case '/upload': {
    const result = parseMultipart(req.body, req.headers['content-type']);
    result.contentLength = req.headers['content-length'];
    result.received = req.body.length;
    return reply(sock, 200, 'OK', [['Content-Type', 'application/json']], JSON.stringify(result));
  }
  default:
    return reply(sock, 404, 'Not Found', [], 'no such route');
  }
}

function onConnection(sock, ports, self) {
  let data = Buffer.alloc(0);
  let req = null;
  sock.on('error', () => {});
  sock.on('data', chunk => {
    data = Buffer.concat([data, chunk]);
    if (!req) {
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = data.subarray(0, end).toString('latin1').split('\r\n');
      const [method, target] = lines[0].split(' ');
      const headers = {};
      for (const l of lines.slice(1)) {
        const i = l.indexOf(':');
        headers[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
      }
      req = { method, target, headers, rawHeaders: lines.slice(1), length: parseInt(headers['content-length'] || '0', 10) };
      data = data.subarray(end + 4);
    }
    if (data.length < req.length || req.served) return;
    req.served = true;
    req.body = data.subarray(0, req.length);
    serve(sock, req, ports, self);
  });
}

const servers = [net.createServer(), net.createServer()];
const ports = [];
let ready = 0;
servers.forEach((server, i) => {
  server.listen(0, '127.0.0.1', () => {
    ports[i] = server.address().port;
    if (++ready === servers.length) {
      servers.forEach((s, k) => s.on('connection', sock => onConnection(sock, ports, ports[k])));
      process.stdout.write(`LISTENING ${ports[0]} ${ports[1]}\n`);
    }
  });
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
