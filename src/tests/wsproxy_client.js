'use strict';
// A media-proxy client on the npm package ws, for the loopback tests and the
// benchmark.
//
//   node wsproxy_client.js <url> [--origin <origin>]
//
// Reports on standard output, one JSON object per line:
//   {"ev":"open"}                                 the upgrade succeeded
//   {"ev":"refused","status":404,"body":"..."}    the upgrade was answered otherwise
//   {"ev":"audio","b64":"...","exact":true}       an "audio" frame; exact: the
//                                                 text is the compact form
//   {"ev":"text","data":"..."}                    any other text frame
//   {"ev":"sent","n":3}                           the nth command was written
//   {"ev":"close","code":1009,"reason":"..."}  {"ev":"error","message":"..."}
// Takes commands on standard input, one JSON object per line:
//   {"cmd":"audio","b64":"..."}   an "audio" frame with that payload
//   {"cmd":"text","data":"..."}   a text frame as given
//   {"cmd":"binary","size":4}     a binary frame
//   {"cmd":"close"}               the closing handshake
//   {"cmd":"pause"}, {"cmd":"resume"}   stop / go on reading the socket
//                                 (TCP then holds the proxy back); answered
//                                 {"ev":"paused"}, {"ev":"resumed"}
// and ends after a minute, or when its input ends, whatever happens.
const path = require('path');
const readline = require('readline');
const WebSocket = require(path.join(__dirname, '..', '..', 'libws2sip', 'tests', 'node', 'node_modules', 'ws'));

const say = (record) => process.stdout.write(JSON.stringify(record) + '\n');
setTimeout(() => process.exit(2), 60000).unref();

const [url, ...rest] = process.argv.slice(2);
const options = {};
const originAt = rest.indexOf('--origin');
if (originAt >= 0) options.origin = rest[originAt + 1];

const ws = new WebSocket(url, options);
ws.on('open', () => say({ ev: 'open' }));
ws.on('unexpected-response', (request, response) => {
  let body = '';
  response.on('data', (chunk) => (body += chunk));
  response.on('end', () => {
    say({ ev: 'refused', status: response.statusCode, body });
    process.exit(0);
  });
});
ws.on('message', (data, isBinary) => {
  const text = data.toString();
  if (isBinary) return say({ ev: 'binary', size: data.length });
  let frame = null;
  try {
    frame = JSON.parse(text);
  } catch (e) {
    return say({ ev: 'text', data: text });
  }
  if (frame && frame.type === 'audio' && typeof frame.payload === 'string') {
    const exact = text === JSON.stringify({ type: 'audio', payload: frame.payload });
    return say({ ev: 'audio', b64: frame.payload, exact });
  }
  say({ ev: 'text', data: text });
});
ws.on('close', (code, reason) => {
  say({ ev: 'close', code, reason: reason.toString() });
  process.exit(0);
});
ws.on('error', (error) => say({ ev: 'error', message: String(error.message) }));

let count = 0;
const done = () => say({ ev: 'sent', n: ++count });
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  if (c.cmd === 'audio') ws.send(JSON.stringify({ type: 'audio', payload: c.b64 }), done);
  else if (c.cmd === 'text') ws.send(c.data, done);
  else if (c.cmd === 'binary') ws.send(Buffer.alloc(c.size || 1), done);
  else if (c.cmd === 'close') ws.close(1000);
  else if (c.cmd === 'pause') {
    ws._socket.pause();
    say({ ev: 'paused' });
  } else if (c.cmd === 'resume') {
    ws._socket.resume();
    say({ ev: 'resumed' });
  }
});
lines.on('close', () => process.exit(0));
