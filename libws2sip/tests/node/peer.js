'use strict';
// A WebSocket peer on the npm package ws, for the loopback tests and the
// benchmark. Every mode reports on standard output, one line per event, and
// ends itself after a while, so that a broken counterpart cannot keep it
// alive.
//
//   node peer.js server                 echo server on 127.0.0.1, any port;
//                                       prints "PORT <n>", then one line per
//                                       event. Text commands: "cmd:ping"
//                                       (pings the client), "cmd:fragments"
//                                       (sends a message in three frames),
//                                       "cmd:close" (closes with 1000 "bye").
//   node peer.js client <port>          runs the client script against an
//                                       echo server; prints "DONE" at the end
//   node peer.js bench-client <port> <size> <count>
//                                       echo round trips, "BENCH <ns>"
//   node peer.js xfl [--tls <cert> <key>] [--silent]
//                                       the WebSocket side of a conference media
//                                       server on 127.0.0.1, any port: "PORT <n>";
//                                       upgrades only on paths ending in
//                                       "ws2sip.new" (404 elsewhere), prints
//                                       "PATH <path>", "CONNECTION", one
//                                       "TEXT <json string>" per text message and
//                                       "CLOSE <code>"; echoes every message
//                                       unless silent
//   node peer.js bench-codec <size> <count>
//                                       ws's own frame encoder and parser in
//                                       process, "CODEC <encode ns> <parse ns>"
const WebSocket = require('ws');

const say = (...words) => process.stdout.write(words.join(' ') + '\n');
const fail = (why) => {
  say('FAIL', why);
  process.exit(1);
};

const [mode, ...args] = process.argv.slice(2);
const lifetime = mode && mode.startsWith('bench') ? 120000 : 30000;
setTimeout(() => fail('timeout'), lifetime).unref();

const pattern = (n, seed) => {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; ++i) b[i] = (i * 7 + seed) % 251;
  return b;
};

function server() {
  const wss = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 24 });
  wss.on('listening', () => say('PORT', wss.address().port));
  wss.on('connection', (ws) => {
    say('CONNECTION');
    ws.on('message', (data, isBinary) => {
      const text = isBinary ? null : data.toString();
      if (text === 'cmd:ping') return ws.ping(Buffer.from('node'));
      if (text === 'cmd:fragments') {
        ws.send('one-', { fin: false });
        ws.send('two-', { fin: false });
        return ws.send('three', { fin: true });
      }
      if (text === 'cmd:close') return ws.close(1000, 'bye');
      if (!process.env.QUIET) say('MESSAGE', isBinary ? 'binary' : 'text', data.length);
      ws.send(data, { binary: isBinary });
    });
    ws.on('ping', (d) => say('PING', d.toString('hex')));
    ws.on('pong', (d) => say('PONG', d.toString('hex')));
    ws.on('close', (code, reason) => say('CLOSE', code, reason.toString() || '-'));
    ws.on('error', (e) => say('ERROR', e.message));
  });
}

function client(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/chat`, { perMessageDeflate: false });
  const queue = [];
  let waiter = null;
  const push = (event) => (waiter ? (waiter(event), (waiter = null)) : queue.push(event));
  const next = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => (waiter = r)));
  ws.on('message', (data, isBinary) => push({ kind: 'message', data, isBinary }));
  ws.on('pong', (data) => push({ kind: 'pong', data }));
  ws.on('ping', (data) => say('PING', data.toString('hex')));
  ws.on('close', (code) => push({ kind: 'close', code }));
  ws.on('error', (e) => fail('error ' + e.message));
  const expectEcho = async (payload, isBinary, what) => {
    const e = await next();
    if (e.kind !== 'message' || e.isBinary !== isBinary || !Buffer.from(e.data).equals(Buffer.from(payload)))
      fail(`${what}: got ${e.kind} ${e.data ? e.data.length : ''}`);
    say('ECHO', what);
  };
  ws.on('open', async () => {
    for (const n of [125, 126, 65535, 65536]) {
      const payload = pattern(n, n);
      ws.send(payload);
      await expectEcho(payload, true, `binary ${n}`);
    }
    ws.send('text é');
    await expectEcho('text é', false, 'text');
    ws.send(Buffer.alloc(0));
    await expectEcho(Buffer.alloc(0), true, 'empty');
    ws.ping(Buffer.from('abcd'));
    const pong = await next();
    if (pong.kind !== 'pong') fail('no pong');
    say('PONG', pong.data.toString('hex'));
    ws.send('frag-', { fin: false });
    ws.send('ment', { fin: true });
    await expectEcho('frag-ment', false, 'fragments');
    ws.close(1000, 'done');
    const closed = await next();
    if (closed.kind !== 'close') fail('no close');
    say('CLOSE', closed.code);
    say('DONE');
    process.exit(0);
  });
}

function benchClient(port, size, count) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/bench`, { perMessageDeflate: false });
  const payload = pattern(size, 1);
  ws.on('error', (e) => fail('error ' + e.message));
  ws.on('open', () => {
    // Like the C++ side: a window of frames in flight, refilled as echoes
    // come back.
    const window = 64;
    let sent = 0;
    let received = 0;
    const start = process.hrtime.bigint();
    ws.on('message', () => {
      ++received;
      if (sent < count) {
        ws.send(payload);
        ++sent;
      }
      if (received === count) {
        say('BENCH', (process.hrtime.bigint() - start).toString());
        ws.close();
        process.exit(0);
      }
    });
    for (; sent < Math.min(window, count); ++sent) ws.send(payload);
  });
}

function benchCodec(size, count) {
  const { Sender, Receiver } = WebSocket;
  const payload = pattern(size, 1);
  const options = { fin: true, mask: true, opcode: 2, readOnly: true, rsv1: false };
  // Encode + mask, as a client sends.
  let frames = [];
  let t0 = process.hrtime.bigint();
  for (let i = 0; i < count; ++i) frames = Sender.frame(payload, options);
  const encodeNs = process.hrtime.bigint() - t0;
  // Parse + unmask, as a server receives: one buffer of count frames.
  const one = Buffer.concat(frames);
  const stream = Buffer.concat(Array(count).fill(one));
  const receiver = new Receiver({ isServer: true, maxPayload: 1 << 26, skipUTF8Validation: true });
  let got = 0;
  receiver.on('message', () => ++got);
  t0 = process.hrtime.bigint();
  receiver.write(stream);
  const parseNs = process.hrtime.bigint() - t0;
  if (got !== count) fail(`parsed ${got} of ${count}`);
  say('CODEC', encodeNs.toString(), parseNs.toString());
  process.exit(0);
}

function xflServer(args) {
  const tls = args.indexOf('--tls');
  const silent = args.includes('--silent');
  const fs = require('fs');
  const server =
    tls >= 0
      ? require('https').createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) })
      : require('http').createServer();
  const wss = new WebSocket.WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    say('PATH', req.url);
    if (!req.url.endsWith('ws2sip.new')) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      say('CONNECTION');
      ws.on('message', (data, isBinary) => {
        if (!isBinary) say('TEXT', JSON.stringify(data.toString()));
        if (!silent) ws.send(data, { binary: isBinary });
      });
      ws.on('close', (code) => say('CLOSE', code));
      ws.on('error', (e) => say('ERROR', e.message));
    });
  });
  server.on('tlsClientError', (e) => say('TLSERROR', e.message));
  server.listen(0, '127.0.0.1', () => say('PORT', server.address().port));
}

switch (mode) {
  case 'server':
    server();
    break;
  case 'client':
    client(Number(args[0]));
    break;
  case 'bench-client':
    benchClient(Number(args[0]), Number(args[1]), Number(args[2]));
    break;
  case 'xfl':
    xflServer(args);
    break;
  case 'bench-codec':
    benchCodec(Number(args[0]), Number(args[1]));
    break;
  default:
    fail('unknown mode ' + mode);
}
