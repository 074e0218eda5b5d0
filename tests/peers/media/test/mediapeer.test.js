'use strict';
// Tests of the conference media stand-in, played from the client side with
// frames, SDP and RTP bytes written here by hand (nothing of the stand-in's
// own codecs is used).
//
//   node --test tests/peers/media/test/

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const { WebSocket } = require(path.join(__dirname, '..', '..', '..', '..', 'libws2sip', 'tests', 'node', 'node_modules', 'ws'));

const PEER = path.join(__dirname, '..', 'mediapeer.js');
const PATIENCE = 15000;

function deadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The stand-in as a child process: its records, its commands.
class Peer {
  constructor(args = []) {
    this.records = [];
    this.waiters = [];
    this.nextId = 1;
    this.child = spawn(process.execPath, [PEER, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const record = JSON.parse(line);
      this.records.push(record);
      for (const w of this.waiters.slice()) w();
    });
  }

  async start() {
    this.ports = await this.waitFor((r) => r.ev === 'ports');
    return this;
  }

  mark() {
    return this.records.length;
  }

  waitFor(match, { from = 0, ms = PATIENCE } = {}) {
    const find = () => this.records.slice(from).find(match);
    return deadline(
      new Promise((resolve) => {
        const check = () => {
          const found = find();
          if (!found) return;
          this.waiters.splice(this.waiters.indexOf(check), 1);
          resolve(found);
        };
        this.waiters.push(check);
        check();
      }),
      ms,
      `record ${match}`
    );
  }

  async command(cmd) {
    const id = this.nextId++;
    this.child.stdin.write(JSON.stringify({ ...cmd, id }) + '\n');
    return this.waitFor((r) => r.ev === 'reply' && r.id === id);
  }

  async ok(cmd) {
    const reply = await this.command(cmd);
    assert.equal(reply.ok, true, `${JSON.stringify(cmd)}: ${reply.error}`);
    return reply;
  }

  url(p = '/conf/room/ws2sip.new') {
    return `${this.ports.scheme}://127.0.0.1:${this.ports.ws}${p}`;
  }

  stop() {
    this.child.kill();
  }
}

// A client of the control channel: text messages in, text messages out.
class Client {
  static open(url, options = {}) {
    const client = new Client();
    client.messages = [];
    client.waiters = [];
    client.ws = new WebSocket(url, options);
    client.ws.on('message', (data) => {
      client.messages.push(data.toString());
      for (const w of client.waiters.slice()) w();
    });
    client.closed = new Promise((resolve) => client.ws.on('close', (code) => resolve(code)));
    client.ws.on('error', () => {});
    return deadline(
      new Promise((resolve, reject) => {
        client.ws.on('open', () => resolve(client));
        client.ws.on('unexpected-response', (req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
        client.ws.on('error', reject);
      }),
      PATIENCE,
      `open ${url}`
    );
  }

  send(text) {
    this.ws.send(text);
  }

  // The next message not taken yet.
  next(ms = PATIENCE) {
    return deadline(
      new Promise((resolve) => {
        const check = () => {
          if (this.messages.length === 0) return;
          this.waiters.splice(this.waiters.indexOf(check), 1);
          resolve(this.messages.shift());
        };
        this.waiters.push(check);
        check();
      }),
      ms,
      'a message from the stand-in'
    );
  }

  // Collects what arrives within ms; for checks that nothing comes.
  async quiet(ms) {
    await new Promise((r) => setTimeout(r, ms));
    return this.messages.splice(0);
  }

  close() {
    this.ws.terminate();
  }
}

const frame = (id, ack, content) => `<frame id="${id}" ack="${ack}">${content}</frame>`;
const hello = (attrs) => `<hello ${attrs} />`;
const classicHello = (to, token) =>
  hello(`to="${to}" fromName="" fromNumber=""${token ? ` userToken="${token}"` : ''} version="65543" ua=""`);
const unescapeXml = (t) =>
  t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');

const OFFER =
  'v=0\no=qhhgw 1700000000 1700000001 IN IP4 127.0.0.1\nc=IN IP4 127.0.0.1\n' +
  'i=userAgentCapabilities: 1,Private,RT,AS\nm=audio 40000 RTP/AVP 9\na=rtpmap:9 G722/8000\na=sendrecv\n';

// Opens a channel and greets: the welcome is frame 1 of the stand-in.
async function greeted(peer, to = '555_0000') {
  const from = peer.mark();
  const client = await Client.open(peer.url());
  client.send(frame(1, 0, classicHello(to)));
  assert.match(await client.next(), /^<frame id="1" ack="1"><welcome /);
  // The hello's record travels apart from the welcome and may trail it;
  // wait for it, so that a test's own marks see only its own frames.
  await peer.waitFor((x) => x.ev === 'recv' && x.kind === 'frame' && x.id === 1, { from });
  return client;
}

function rtpBytes({ pt = 9, seq, ts, ssrc = 0x11223344, marker = false, csrc = [], payload }) {
  const b = Buffer.alloc(12 + 4 * csrc.length + payload.length);
  b[0] = 0x80 | csrc.length;
  b[1] = (marker ? 0x80 : 0) | pt;
  b.writeUInt16BE(seq, 2);
  b.writeUInt32BE(ts, 4);
  b.writeUInt32BE(ssrc, 8);
  csrc.forEach((c, i) => b.writeUInt32BE(c, 12 + 4 * i));
  Buffer.from(payload).copy(b, 12 + 4 * csrc.length);
  return b;
}

function readRtp(b) {
  const cc = b[0] & 0x0f;
  const csrc = [];
  for (let i = 0; i < cc; i++) csrc.push(b.readUInt32BE(12 + 4 * i));
  return {
    version: b[0] >> 6,
    marker: (b[1] & 0x80) !== 0,
    pt: b[1] & 0x7f,
    seq: b.readUInt16BE(2),
    ts: b.readUInt32BE(4),
    ssrc: b.readUInt32BE(8),
    csrc,
    payload: b.subarray(12 + 4 * cc),
  };
}

// A UDP socket on loopback that keeps what it receives.
async function udpClient() {
  const socket = dgram.createSocket('udp4');
  const got = [];
  const waiters = [];
  socket.on('message', (msg) => {
    got.push({ msg, at: process.hrtime.bigint() });
    for (const w of waiters.slice()) w();
  });
  await new Promise((r) => socket.bind(0, '127.0.0.1', r));
  socket.got = got;
  socket.waitCount = (n, ms = PATIENCE) =>
    deadline(
      new Promise((resolve) => {
        const check = () => {
          if (got.length < n) return;
          waiters.splice(waiters.indexOf(check), 1);
          resolve(got.slice(0, n));
        };
        waiters.push(check);
        check();
      }),
      ms,
      `${n} datagrams`
    );
  return socket;
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'mediapeer-'));
}

// A G.722 tone made with ffmpeg: seconds at 16 kHz, 8000 bytes a second.
function g722Tone(dir, seconds) {
  const file = path.join(dir, 'tone.g722');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `sine=frequency=1000:duration=${seconds}:sample_rate=16000`, '-ac', '1', '-c:a', 'g722', '-f', 'g722', file]);
  return file;
}

// ---- one stand-in for the tests that leave its settings as they found them

let shared;
test.before(async () => {
  shared = await new Peer().start();
});
test.after(() => shared.stop());

test('start-up prints the ports first: WebSocket, and RTP even with RTCP next to it', () => {
  const p = shared.records[0];
  assert.equal(p.ev, 'ports');
  assert.ok(p.ws > 0);
  assert.equal(p.udp % 2, 0);
  assert.equal(p.rtcp, p.udp + 1);
  assert.equal(p.scheme, 'ws');
});

test('the upgrade is served only on a path ending in ws2sip.new', async () => {
  const table = [
    ['/ws2sip.new', true],
    ['/conf/abc/ws2sip.new', true],
    ['/conf/abc/ws2sip.new?x=1', true],
    ['/conf/abc/ws2sip', false],
    ['/ws2sip.new/more', false],
    ['/', false],
  ];
  for (const [p, accepted] of table) {
    if (accepted) {
      const client = await Client.open(shared.url(p));
      client.close();
    } else {
      const error = await Client.open(shared.url(p)).then(() => null, (e) => e);
      assert.equal(error && error.status, 404, p);
    }
  }
  const status = await new Promise((resolve, reject) =>
    http.get(`http://127.0.0.1:${shared.ports.ws}/ws2sip.new`, (res) => resolve(res.statusCode)).on('error', reject)
  );
  assert.equal(status, 404);
});

test('hello is answered by welcome in frame 1; its form follows the client version', async () => {
  const table = [
    ['65543', /^<frame id="1" ack="1"><welcome sid="\d+" key="\d+" rtpKey="\d+" gwURL="" sbcURL="" version="65543" vqr="" \/><\/frame>$/],
    ['65542', /^<frame id="1" ack="1"><welcome sid="\d+" key="\d+" gwDirectURL="" mySBCURL="" gwWEBPath="" gwURL="" sbcURL="" version="65543" vqr="" \/><\/frame>$/],
  ];
  for (const [version, expected] of table) {
    const client = await Client.open(shared.url());
    client.send(frame(1, 0, hello(`to="1_2" fromName="" fromNumber="" version="${version}" ua=""`)));
    assert.match(await client.next(), expected);
    client.close();
  }
});

test('invite is answered by response 200 with an LF-terminated SDP naming the UDP port', async () => {
  const from = shared.mark();
  const client = await greeted(shared);
  client.send(frame(2, 1, `<invite>${OFFER}</invite>`));
  const m = /^<frame id="2" ack="2"><response status="200">([\s\S]*)<\/response><\/frame>$/.exec(await client.next());
  assert.ok(m);
  const answer = unescapeXml(m[1]);
  assert.ok(answer.endsWith('\n') && !answer.includes('\r'));
  const lines = answer.slice(0, -1).split('\n');
  assert.equal(lines[0], 'v=0');
  assert.ok(lines.includes('c=IN IP4 127.0.0.1'));
  assert.ok(lines.includes(`m=audio ${shared.ports.udp} RTP/AVP 9`));
  assert.ok(lines.includes('a=rtpmap:9 G722/8000'));
  assert.ok(lines.includes('a=sendrecv'));
  assert.ok(lines.some((l) => /^i=connectionId:\d+$/.test(l)));

  const invite = await shared.waitFor((r) => r.ev === 'invite', { from });
  assert.equal(invite.parsed.lfTerminated, true);
  assert.deepEqual(invite.parsed.media[0].formats, [9]);
  assert.equal(invite.parsed.media[0].port, 40000);
  client.close();
});

test('answers announce the rtpPort setting instead of the own UDP port while it is set', async () => {
  assert.equal((await shared.command({ cmd: 'set', rtpPort: 0 })).error !== undefined, true);
  assert.equal((await shared.command({ cmd: 'set', rtpPort: 'x' })).error !== undefined, true);
  await shared.ok({ cmd: 'set', rtpPort: 40123 });
  const client = await greeted(shared);
  client.send(frame(2, 1, `<invite>${OFFER}</invite>`));
  const m = /<response status="200">([\s\S]*)<\/response>/.exec(await client.next());
  assert.ok(m);
  assert.ok(unescapeXml(m[1]).split('\n').includes('m=audio 40123 RTP/AVP 9'));
  client.close();
  await shared.ok({ cmd: 'set', rtpPort: null });
});

test('answers mirror the direction and refuse media other than audio', async () => {
  const client = await greeted(shared);
  const offer = OFFER.replace('a=sendrecv', 'a=sendonly') + 'm=video 40002 RTP/AVP 120\na=rtpmap:120 VP8/90000\na=sendrecv\n';
  client.send(frame(2, 1, `<invite>${offer}</invite>`));
  const answer = unescapeXml(/<response status="200">([\s\S]*)<\/response>/.exec(await client.next())[1]);
  assert.ok(answer.includes(`m=audio ${shared.ports.udp} RTP/AVP 9\na=rtpmap:9 G722/8000\na=recvonly\n`));
  assert.ok(answer.endsWith('m=video 0 RTP/AVP 120\n'));
  client.close();
});

test('scripted answers: 491, 486, a delayed 200, and reInvite for a client of an old version', async () => {
  let client = await greeted(shared);
  await shared.ok({ cmd: 'answer', status: 491 });
  await shared.ok({ cmd: 'answer', status: 486 });
  await shared.ok({ cmd: 'answer', status: 200, delayMs: 150 });
  client.send(frame(2, 1, `<invite>${OFFER}</invite>`));
  assert.equal(await client.next(), '<frame id="2" ack="2"><response status="491"></response></frame>');
  client.send(frame(3, 2, `<invite>${OFFER}</invite>`));
  assert.equal(await client.next(), '<frame id="3" ack="3"><response status="486"></response></frame>');
  const sentAt = Date.now();
  client.send(frame(4, 3, `<invite>${OFFER}</invite>`));
  assert.match(await client.next(), /^<frame id="4" ack="4"><response status="200">v=0\n/);
  assert.ok(Date.now() - sentAt >= 140);
  client.close();

  client = await Client.open(shared.url());
  client.send(frame(1, 0, hello('to="1_2" fromName="" fromNumber=""')));
  await client.next();
  client.send(frame(2, 1, `<invite>${OFFER}</invite>`));
  assert.match(await client.next(), /^<frame id="2" ack="2"><reInvite status="200">v=0\n[\s\S]*<\/reInvite><\/frame>$/);
  client.close();
});

test('the welcome version is a setting: current or old', async () => {
  for (const [value, version] of [['old', 65536], ['current', 65543], [65540, 65540]]) {
    await shared.ok({ cmd: 'set', welcomeVersion: value });
    const client = await Client.open(shared.url());
    client.send(frame(1, 0, classicHello('1_2')));
    assert.match(await client.next(), new RegExp(` version="${version}" vqr="" />`));
    client.close();
  }
});

test('a server re-offer, and the client answer to it in response or reInvite', async () => {
  const from = shared.mark();
  const client = await greeted(shared);
  await shared.ok({ cmd: 'reoffer' });
  const offer = unescapeXml(/^<frame id="2" ack="1"><invite>([\s\S]*)<\/invite><\/frame>$/.exec(await client.next())[1]);
  assert.ok(offer.includes(`m=audio ${shared.ports.udp} RTP/AVP 9 101\n`));
  assert.ok(offer.endsWith('a=sendrecv\n'));
  client.send(frame(2, 2, `<reInvite status="200">${OFFER}</reInvite>`));
  const r = await shared.waitFor((x) => x.ev === 'response', { from });
  assert.equal(r.name, 'reInvite');
  assert.equal(r.status, 200);
  assert.equal(r.parsed.media[0].port, 40000);
  client.close();
});

test('message lines both ways', async () => {
  const from = shared.mark();
  const client = await greeted(shared);
  await shared.ok({ cmd: 'message', text: 'NOTIFY-ENDOFJOINING\nNOTIFY-CONFERENCE 12 34' });
  assert.equal(await client.next(), '<frame id="2" ack="1"><message>NOTIFY-ENDOFJOINING\nNOTIFY-CONFERENCE 12 34</message></frame>');
  client.send(frame(2, 2, '<message>first &amp; one\r\nsecond\n</message>'));
  const r = await shared.waitFor((x) => x.ev === 'message', { from });
  assert.deepEqual(r.lines, ['first & one', 'second']);
  client.close();
});

test('stoped both ways, close and a dropped TCP connection', async () => {
  let client = await greeted(shared);
  await shared.ok({ cmd: 'stoped', reason: 'end' });
  assert.equal(await client.next(), '<frame id="2" ack="1"><stoped reason="end" /></frame>');
  client.send(frame(2, 2, '<stoped reason="bye" />'));
  assert.equal(await deadline(client.closed, PATIENCE, 'close'), 1000);

  client = await greeted(shared);
  await shared.ok({ cmd: 'drop' });
  assert.equal(await deadline(client.closed, PATIENCE, 'drop'), 1006);

  client = await greeted(shared);
  await shared.ok({ cmd: 'close', code: 4000 });
  assert.equal(await deadline(client.closed, PATIENCE, 'close'), 4000);
});

test('acknowledgements release the queue; every standalone ack is answered', async () => {
  const from = shared.mark();
  const client = await greeted(shared);
  await shared.ok({ cmd: 'message', text: 'a' });
  await shared.ok({ cmd: 'message', text: 'b' });
  await client.next();
  await client.next();
  const conn = (await shared.waitFor((r) => r.ev === 'upgrade', { from })).conn;
  const queued = async () => (await shared.ok({ cmd: 'status' })).sessions.find((s) => s.conn === conn).queued;
  assert.deepEqual(await queued(), [1, 2, 3]);

  client.send('<ack lrfId="1" />');
  assert.equal(await client.next(), '<ack lrfId="1" />');
  assert.deepEqual(await queued(), [2, 3]);

  client.send(frame(2, 3, '<message>x</message>'));
  await shared.waitFor((r) => r.ev === 'released' && r.conn === conn && r.ids.includes(3), { from });
  assert.deepEqual(await queued(), []);
  client.send('<ack lrfId="3" />');
  assert.equal(await client.next(), '<ack lrfId="2" />');
  client.close();
});

test('switches: withheld acks, a duplicated and a skipped frame id, out of band, malformed XML', async () => {
  const client = await greeted(shared);
  await shared.ok({ cmd: 'set', withholdAcks: true });
  try {
    client.send(frame(2, 1, '<message>m</message>'));
    client.send('<ack lrfId="1" />');
    assert.deepEqual(await client.quiet(300), []);
    await shared.ok({ cmd: 'message', text: 'frozen' });
    assert.equal(await client.next(), '<frame id="2" ack="1"><message>frozen</message></frame>');
  } finally {
    await shared.ok({ cmd: 'set', withholdAcks: false });
  }
  client.send('<ack lrfId="2" />');
  assert.equal(await client.next(), '<ack lrfId="2" />');

  await shared.ok({ cmd: 'duplicate' });
  await shared.ok({ cmd: 'message', text: 'dup' });
  assert.equal(await client.next(), '<frame id="2" ack="2"><message>dup</message></frame>');
  await shared.ok({ cmd: 'skip', count: 2 });
  await shared.ok({ cmd: 'message', text: 'gap' });
  assert.equal(await client.next(), '<frame id="5" ack="2"><message>gap</message></frame>');
  await shared.ok({ cmd: 'message', text: 'next' });
  assert.equal(await client.next(), '<frame id="6" ack="2"><message>next</message></frame>');
  await shared.ok({ cmd: 'oob', xml: '<message>oob</message>' });
  assert.equal(await client.next(), '<frame id="0" ack="0"><message>oob</message></frame>');
  await shared.ok({ cmd: 'malformed' });
  assert.equal(await client.next(), '<frame id="0" ack="0"><message>unterminated</frame>');
  await shared.ok({ cmd: 'malformed', text: '<frame id="7"' });
  assert.equal(await client.next(), '<frame id="7"');
  await shared.ok({ cmd: 'frame', xml: '<dtmf event="5" />' });
  assert.equal(await client.next(), '<frame id="7" ack="2"><dtmf event="5" /></frame>');
  client.close();
});

test('frames from the client: duplicates skipped, gaps and out-of-band accepted, envelope bytes checked', async () => {
  const from = shared.mark();
  const client = await greeted(shared);
  const table = [
    // message, what the recv record says, whether its content is delivered
    [frame(1, 0, '<message>again</message>'), { id: 1, duplicate: true, exact: true }, false],
    [frame(4, 0, '<message>gap</message>'), { id: 4, gap: true, exact: true }, true],
    [frame(0, 0, '<message>oob</message>'), { id: 0, oob: true, exact: true }, true],
    ['<frame  id="5" ack="0"><message>loose</message></frame>', { id: 5, exact: false }, true],
    ["<frame id='6' ack='0'></frame>", { id: 6, exact: false }, false],
  ];
  for (const [text, expected, delivered] of table) {
    const at = shared.mark();
    client.send(text);
    const r = await shared.waitFor((x) => x.ev === 'recv' && x.kind === 'frame', { from: at });
    for (const [k, v] of Object.entries(expected)) assert.equal(r[k], v, `${text}: ${k}`);
    if (delivered) {
      const body = /<message>(\w+)</.exec(text)[1];
      await shared.waitFor((x) => x.ev === 'message' && x.text === body, { from: at });
    }
  }
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(shared.records.slice(from).filter((x) => x.ev === 'message' && x.text === 'again').length, 0);
  client.close();
});

test('hostile input is logged and survived', async () => {
  const client = await greeted(shared);
  const from = shared.mark();
  const hostile = [
    '<frame id="2" ack="0"><message>broken</frame>',
    '<frame id="x" ack="0"></frame>',
    '<frame id="99999999999" ack="0"></frame>',
    '<ack />',
    '<frame id="2" ack="0"><message>&bogus;</message></frame>',
    '<a>'.repeat(5000),
    'plain text',
    `<frame id="2" ack="0"><message>${'x'.repeat(200000)}</message></frame>`,
    '',
  ];
  for (const text of hostile) client.send(text);
  client.ws.send(Buffer.from([0, 1, 2]), { binary: true });
  await shared.waitFor((r) => r.ev === 'recv' && r.kind === 'binary', { from });
  assert.ok(shared.records.slice(from).filter((r) => r.ev === 'malformed').length >= 7);
  // The session goes on.
  client.send(frame(3, 0, '<message>alive</message>'));
  await shared.waitFor((r) => r.ev === 'message' && r.text === 'alive', { from });
  client.close();
});

test('RTP is echoed byte for byte; other datagrams are logged, not echoed', async () => {
  const socket = await udpClient();
  const from = shared.mark();
  const packets = [
    rtpBytes({ seq: 1, ts: 160, payload: Buffer.alloc(160, 7), marker: true }),
    rtpBytes({ seq: 2, ts: 320, payload: Buffer.alloc(160, 8), csrc: [5, 6] }),
  ];
  socket.send(Buffer.alloc(4), shared.ports.udp, '127.0.0.1');
  for (const p of packets) socket.send(p, shared.ports.udp, '127.0.0.1');
  const got = await socket.waitCount(2);
  assert.deepEqual(got.map((g) => g.msg), packets);
  const udp = await shared.waitFor((r) => r.ev === 'udp', { from });
  assert.equal(udp.size, 4);
  const first = await shared.waitFor((r) => r.ev === 'rtp' && r.ssrc === 0x11223344, { from });
  assert.equal(first.pt, 9);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(socket.got.length, 2);
  socket.close();
});

test('DTMF injection follows RFC 4733', async () => {
  const socket = await udpClient();
  await shared.ok({ cmd: 'set', echo: false });
  try {
    const port = socket.address().port;
    await shared.ok({ cmd: 'dtmf', digits: '1#', durationMs: 60, gapMs: 20, paceMs: 5, to: `127.0.0.1:${port}` });
    const got = (await socket.waitCount(10)).map((g) => readRtp(g.msg));
    const events = got.map((p) => ({ e: p.payload[0], end: (p.payload[1] & 0x80) !== 0, vol: p.payload[1] & 0x3f, d: p.payload.readUInt16BE(2), m: p.marker }));
    const digit = (code) => [
      { e: code, end: false, vol: 10, d: 160, m: true },
      { e: code, end: false, vol: 10, d: 320, m: false },
      { e: code, end: true, vol: 10, d: 480, m: false },
      { e: code, end: true, vol: 10, d: 480, m: false },
      { e: code, end: true, vol: 10, d: 480, m: false },
    ];
    assert.deepEqual(events, [...digit(1), ...digit(11)]);
    for (const p of got) {
      assert.equal(p.pt, 101);
      assert.equal(p.payload.length, 4);
      assert.equal(p.ssrc, got[0].ssrc);
    }
    for (let i = 1; i < got.length; i++) assert.equal(got[i].seq, (got[i - 1].seq + 1) & 0xffff);
    assert.ok(got.slice(0, 5).every((p) => p.ts === got[0].ts));
    assert.ok(got.slice(5).every((p) => p.ts === got[5].ts));
    // 5 packets and a one-tick gap lie between the starts of the two events.
    assert.equal((got[5].ts - got[0].ts) >>> 0, 6 * 160);
    const bad = await shared.command({ cmd: 'dtmf', digits: '1x', to: `127.0.0.1:${port}` });
    assert.equal(bad.ok, false);
  } finally {
    await shared.ok({ cmd: 'set', echo: true });
    socket.close();
  }
});

test('a G.722 file streams at its pace: sequence +1, timestamp +160, 160 bytes per packet', async () => {
  const dir = tempDir();
  const file = g722Tone(dir, 0.3);
  const data = fs.readFileSync(file);
  assert.equal(data.length, 2400);
  const socket = await udpClient();
  try {
    const from = shared.mark();
    await shared.ok({ cmd: 'stream', file, paceMs: 20, to: `127.0.0.1:${socket.address().port}` });
    const got = await socket.waitCount(15);
    const packets = got.map((g) => readRtp(g.msg));
    for (let i = 0; i < packets.length; i++) {
      const p = packets[i];
      assert.equal(p.version, 2);
      assert.equal(p.pt, 9);
      assert.equal(p.payload.length, 160);
      assert.equal(p.marker, i === 0);
      assert.equal(p.ssrc, packets[0].ssrc);
      if (i > 0) {
        assert.equal(p.seq, (packets[i - 1].seq + 1) & 0xffff);
        assert.equal(p.ts, (packets[i - 1].ts + 160) >>> 0);
      }
    }
    assert.deepEqual(Buffer.concat(packets.map((p) => p.payload)), data);
    const spanMs = Number(got[14].at - got[0].at) / 1e6;
    assert.ok(spanMs >= 14 * 20 * 0.8, `15 packets in ${spanMs} ms`);
    assert.equal((await shared.waitFor((r) => r.ev === 'stream-end', { from })).packets, 15);
  } finally {
    socket.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('what is received is recorded as raw G.722 that ffmpeg decodes to the tone', async () => {
  const dir = tempDir();
  const tone = fs.readFileSync(g722Tone(dir, 1));
  const recording = path.join(dir, 'recorded.g722');
  const socket = await udpClient();
  try {
    await shared.ok({ cmd: 'record', file: recording });
    let seq = 100;
    for (let off = 0; off < tone.length; off += 160) {
      socket.send(rtpBytes({ seq, ts: seq * 160, payload: tone.subarray(off, off + 160) }), shared.ports.udp, '127.0.0.1');
      seq++;
    }
    socket.send(rtpBytes({ pt: 101, seq, ts: seq * 160, payload: Buffer.from([1, 10, 0, 160]) }), shared.ports.udp, '127.0.0.1');
    await socket.waitCount(tone.length / 160 + 1);
    const stopped = await shared.ok({ cmd: 'record' });
    assert.equal(stopped.previous.bytes, tone.length);
    assert.deepEqual(fs.readFileSync(recording), tone);
    const wav = path.join(dir, 'recorded.wav');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'g722', '-i', recording, wav]);
    // sox writes its statistics on standard error.
    const stat = execFileSync('sh', ['-c', 'sox "$0" -n stat 2>&1', wav], { encoding: 'utf8' });
    const freq = Number(/Rough\s+frequency:\s+(\d+)/.exec(stat)[1]);
    assert.ok(Math.abs(freq - 1000) < 50, `frequency ${freq}`);
  } finally {
    socket.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a speaker list pattern rides on the packets the stand-in sends', async () => {
  const socket = await udpClient();
  try {
    const from = shared.mark();
    const pattern = [
      { csrc: [11, 22], packets: 2 },
      { csrc: [], packets: 1 },
      { csrc: [33], packets: 2 },
    ];
    await shared.ok({ cmd: 'speakers', pattern, paceMs: 5, to: `127.0.0.1:${socket.address().port}` });
    const got = (await socket.waitCount(5)).map((g) => readRtp(g.msg));
    assert.deepEqual(got.map((p) => p.csrc), [[11, 22], [11, 22], [], [33], [33]]);
    assert.ok(got.every((p) => p.pt === 9 && p.payload.length === 160));
    await shared.waitFor((r) => r.ev === 'speakers-end', { from });
    assert.deepEqual(await new Promise((r) => setTimeout(() => r(socket.got.length), 100)), 5);
    const bad = await shared.command({ cmd: 'speakers', pattern: [{ csrc: new Array(16).fill(1), packets: 1 }] });
    assert.equal(bad.ok, false);
  } finally {
    socket.close();
  }
});

// ---- stand-ins of their own

test('target and token are checked and never logged', async () => {
  const peer = new Peer(['--target', '4711_QZX9', '--token', 'tok-SECRET']);
  try {
    await peer.start();
    const table = [
      ['4711_QZX9', 'tok-SECRET', /<welcome /],
      ['4711_QZX9', 'wrong', /<stoped reason="unauthorized" \/>/],
      ['4711_BAD', 'tok-SECRET', /<stoped reason="unauthorized" \/>/],
      ['4711_QZX9', null, /<stoped reason="unauthorized" \/>/],
    ];
    for (const [to, token, expected] of table) {
      const client = await Client.open(peer.url());
      client.send(frame(1, 0, classicHello(to, token) + '<message>key inline:SDPKEY+/= x</message>'));
      assert.match(await client.next(), expected);
      client.close();
    }
    const h = await peer.waitFor((r) => r.ev === 'hello');
    assert.equal(h.to, '4711_***');
    assert.equal(h.targetOk, true);
    assert.equal(h.tokenOk, true);
    await peer.ok({ cmd: 'status' });
    const log = peer.records.map((r) => JSON.stringify(r)).join('\n');
    for (const secret of ['QZX9', 'SECRET', 'SDPKEY', 'BAD']) assert.ok(!log.includes(secret), secret);
    assert.ok(!/key="\d/.test(log) && !/rtpKey="\d/.test(log));
  } finally {
    peer.stop();
  }
});

test('a scenario scripts what follows the client', async () => {
  const dir = tempDir();
  const scenario = path.join(dir, 'scenario.json');
  fs.writeFileSync(
    scenario,
    JSON.stringify([
      { cmd: 'set', welcomeVersion: 'old' },
      { on: 'invite', cmd: 'message', text: 'NOTIFY-ENDOFJOINING' },
      { on: { ev: 'message', text: 'done' }, delayMs: 20, cmd: 'stoped', reason: 'over' },
    ])
  );
  const peer = new Peer(['--scenario', scenario]);
  try {
    await peer.start();
    const client = await Client.open(peer.url());
    client.send(frame(1, 0, classicHello('1_2')));
    assert.match(await client.next(), / version="65536" /);
    client.send(frame(2, 1, `<invite>${OFFER}</invite>`));
    assert.match(await client.next(), /<response status="200">/);
    assert.equal(await client.next(), '<frame id="3" ack="2"><message>NOTIFY-ENDOFJOINING</message></frame>');
    client.send(frame(3, 3, '<message>done</message>'));
    assert.equal(await client.next(), '<frame id="4" ack="3"><stoped reason="over" /></frame>');
    await peer.waitFor((r) => r.ev === 'scenario-end');
    client.close();
  } finally {
    peer.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a step on rtp waits for RTP after it is reached, though the client sent some before', async () => {
  const dir = tempDir();
  const scenario = path.join(dir, 'scenario.jsonl');
  fs.writeFileSync(
    scenario,
    [
      { on: 'invite', cmd: 'message', text: 'NOTIFY-ENDOFJOINING' },
      { on: 'rtp', delayMs: 20, cmd: 'message', text: 'HEARD' },
      { cmd: 'stoped', reason: 'over' },
    ]
      .map((step) => JSON.stringify(step))
      .join('\n')
  );
  const peer = new Peer(['--scenario', scenario]);
  const socket = await udpClient();
  const sendRtp = (seq) =>
    socket.send(rtpBytes({ seq, ts: 160 * seq, payload: Buffer.alloc(160, 7) }), peer.ports.udp, '127.0.0.1');
  try {
    await peer.start();
    const client = await Client.open(peer.url());
    client.send(frame(1, 0, classicHello('1_2')));
    assert.match(await client.next(), /<welcome /);
    // The client's audio starts before its offer: the first packet is
    // logged while the scenario still waits for the invite.
    sendRtp(1);
    await peer.waitFor((r) => r.ev === 'rtp');
    client.send(frame(2, 1, `<invite>${OFFER}</invite>`));
    assert.match(await client.next(), /<response status="200">/);
    assert.equal(await client.next(), '<frame id="3" ack="2"><message>NOTIFY-ENDOFJOINING</message></frame>');
    // The step is reached now; what came before does not wake it.
    assert.deepEqual(await client.quiet(300), []);
    sendRtp(2);
    assert.equal(await client.next(), '<frame id="4" ack="2"><message>HEARD</message></frame>');
    assert.equal(await client.next(), '<frame id="5" ack="2"><stoped reason="over" /></frame>');
    assert.equal((await peer.waitFor((r) => r.ev === 'scenario-end')).steps, 3);
    // Only the first packet of the stream is logged.
    assert.equal(peer.records.filter((r) => r.ev === 'rtp').length, 1);
    client.close();
  } finally {
    socket.close();
    peer.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('wss with a certificate of a test CA', async () => {
  const dir = tempDir();
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1', '-subj', '/CN=Test CA']);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run(['x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem', '-days', '1', '-extfile', 'ext.cnf']);
  const peer = new Peer(['--tls-cert', path.join(dir, 'leaf.pem'), '--tls-key', path.join(dir, 'leaf.key')]);
  try {
    await peer.start();
    assert.equal(peer.ports.scheme, 'wss');
    const ca = fs.readFileSync(path.join(dir, 'ca.pem'));
    const client = await Client.open(peer.url(), { ca });
    client.send(frame(1, 0, classicHello('1_2')));
    assert.match(await client.next(), /^<frame id="1" ack="1"><welcome /);
    client.close();
    const refused = await Client.open(peer.url('/nope'), { ca }).then(() => null, (e) => e);
    assert.equal(refused && refused.status, 404);
    const untrusted = await Client.open(peer.url()).then(() => null, (e) => e);
    assert.ok(untrusted && !untrusted.status);
  } finally {
    peer.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
