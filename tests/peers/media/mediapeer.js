#!/usr/bin/env node
'use strict';
// The conference media server of the tests: the WebSocket control channel
// (numbered XML frames, the signalling elements, SDP offer and answer) and
// the RTP side on UDP (echo, streaming a G.722 file, recording, telephone
// events, speaker lists).
//
//   node mediapeer.js [--host 127.0.0.1] [--tls-cert FILE --tls-key FILE]
//                     [--target TEXT] [--token TEXT] [--welcome-version N|current|old]
//                     [--pace-ms 20] [--scenario FILE] [--log FILE]
//
// Standard output: first one line with the ports, then one JSON record per
// line for everything received and sent (secrets masked). Standard input:
// one JSON command per line (see README.md); every command gets a "reply"
// record.

const fs = require('fs');
const path = require('path');
const http = require('http');
const https = require('https');
const dgram = require('dgram');
const readline = require('readline');
const crypto = require('crypto');

// One pinned copy of ws for every node peer of the tests.
const { WebSocketServer } = require(path.join(__dirname, '..', '..', '..', 'libws2sip', 'tests', 'node', 'node_modules', 'ws'));
const xml = require('./xml');
const sdp = require('./sdp');
const rtp = require('./rtp');

const VERSION_DEFAULT = 65536; // a peer that states no version
const VERSION_CURRENT = 65543;
const VERSION_OLD = 65536; // below 65537: the client answers offers with reInvite
const FRAME_BYTES = 160; // 20 ms of G.722
const MAX_LOGGED_TEXT = 65536;
const MAX_LOGGED_DATAGRAMS = 100;

// ---- command line -----------------------------------------------------------

function usage(code) {
  process.stderr.write(
    'usage: mediapeer.js [--host ADDR] [--tls-cert FILE --tls-key FILE] [--target TEXT] [--token TEXT]\n' +
      '                    [--welcome-version N|current|old] [--pace-ms MS] [--scenario FILE] [--log FILE]\n'
  );
  process.exit(code);
}

function welcomeVersion(value) {
  if (value === 'current') return VERSION_CURRENT;
  if (value === 'old') return VERSION_OLD;
  const n = Number(value);
  if (!Number.isInteger(n) || n < 0 || n > 0xffffffff) throw new Error(`bad welcome version ${value}`);
  return n;
}

function positiveNumber(value, what) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0 || n > 10000) throw new Error(`bad ${what} ${value}`);
  return n;
}

const options = { host: '127.0.0.1', cert: null, key: null, scenario: null, log: null };
const settings = {
  target: null, // expected hello target; null accepts any
  token: null, // expected user token; null accepts any
  welcomeVersion: VERSION_CURRENT,
  withholdAcks: false,
  echo: true,
  paceMs: 20,
  connectionId: null, // null: 1000 + the connection number
  rtpPort: null, // the UDP port its SDP answers announce (another process's RTP peer); null: its own
};

(function readArgs(argv) {
  const flags = {
    '--host': (v) => (options.host = v),
    '--tls-cert': (v) => (options.cert = v),
    '--tls-key': (v) => (options.key = v),
    '--target': (v) => (settings.target = v),
    '--token': (v) => (settings.token = v),
    '--welcome-version': (v) => (settings.welcomeVersion = welcomeVersion(v)),
    '--pace-ms': (v) => (settings.paceMs = positiveNumber(v, 'pace')),
    '--scenario': (v) => (options.scenario = v),
    '--log': (v) => (options.log = v),
  };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '-h' || argv[i] === '--help') usage(0);
    const set = flags[argv[i]];
    if (!set || i + 1 >= argv.length) usage(2);
    try {
      set(argv[++i]);
    } catch (e) {
      process.stderr.write(`mediapeer: ${e.message}\n`);
      process.exit(2);
    }
  }
  if (!options.cert !== !options.key) usage(2);
})(process.argv.slice(2));

// ---- log ---------------------------------------------------------------------

const startTime = process.hrtime.bigint();
// Nobody reads the records any more: the test that ran the stand-in is gone.
process.stdout.on('error', () => process.exit(0));
const logFile = options.log ? fs.openSync(options.log, 'a') : null;
const listeners = [];

function emit(record) {
  record.t = Number((process.hrtime.bigint() - startTime) / 1000000n);
  const line = JSON.stringify(record) + '\n';
  process.stdout.write(line);
  if (logFile !== null) fs.writeSync(logFile, line);
  notify(record);
}

// Hands a record to the scenario's waiting steps only: what is too frequent
// to log (every RTP packet after the first of its SSRC) still wakes a step.
function notify(record) {
  for (const listener of listeners.slice()) listener(record);
}

function maskTarget(to) {
  const text = String(to);
  const i = text.indexOf('_');
  return i < 0 ? text : text.slice(0, i + 1) + '***';
}

// Hides tokens, keys, the access code of a target and SDP inline keys in a
// raw text.
function maskText(text) {
  return sdp
    .maskKeys(String(text))
    .replace(/(\s(?:userToken|key|rtpKey)=)(["'])[^"']*\2/g, '$1$2***$2')
    .replace(/(\s(?:to|toNumber)=)(["'])([^"'_]*)_[^"']*\2/g, '$1$2$3_***$2');
}

function maskAttrs(attrs) {
  const out = {};
  for (const [name, value] of Object.entries(attrs)) {
    if (name === 'userToken' || name === 'key' || name === 'rtpKey') out[name] = '***';
    else if (name === 'to' || name === 'toNumber') out[name] = maskTarget(value);
    else out[name] = maskText(value);
  }
  return out;
}

function loggedText(text) {
  const masked = maskText(text);
  return masked.length > MAX_LOGGED_TEXT ? { text: masked.slice(0, MAX_LOGGED_TEXT), truncated: true } : { text: masked };
}

// ---- the control channel's sessions -----------------------------------------

const sessions = new Map();
let connectionCount = 0;
const scriptedAnswers = []; // what the next invites get
const heldAnswers = []; // answers waiting for "release"

const ENVELOPE = /^<frame id="(0|[1-9][0-9]*)" ack="(0|[1-9][0-9]*)">[\s\S]*<\/frame>$/;
const STANDALONE_ACK = /^<ack lrfId="(0|[1-9][0-9]*)" \/>$/;

function unsigned(value) {
  if (typeof value !== 'string' || !/^[0-9]{1,10}$/.test(value)) return null;
  const n = Number(value);
  return n <= 0xffffffff ? n : null;
}

class Session {
  constructor(ws, n) {
    this.ws = ws;
    this.n = n;
    this.open = true;
    this.lastOutId = 0;
    this.lastInId = 0;
    this.queue = []; // { id, text } sent, not yet acknowledged
    this.frozenAck = settings.withholdAcks ? 0 : null;
    this.duplicateNext = false;
    this.skipNext = 0;
    this.peerVersion = 0;
    this.sessionId = crypto.randomInt(1, 0x7fffffff);
    this.sdpVersion = 0;
    this.offer = null; // the client's last offer, parsed
    this.connectionId = settings.connectionId ?? 1000 + n;
  }

  envelopeAck() {
    return this.frozenAck ?? this.lastInId;
  }

  sendText(text, info) {
    if (!this.open || this.ws.readyState !== 1) throw new Error(`connection ${this.n} is not open`);
    this.ws.send(text);
    emit({ ev: 'sent', conn: this.n, ...info, ...loggedText(text) });
  }

  // Sends content in the next numbered frame (or, after the duplicate
  // switch, in a frame that repeats the last number; after the skip switch,
  // one that leaves numbers out).
  sendFrame(content) {
    let id;
    const duplicate = this.duplicateNext;
    if (duplicate) {
      this.duplicateNext = false;
      id = this.lastOutId;
    } else {
      id = this.lastOutId + 1 + this.skipNext;
      this.skipNext = 0;
      this.lastOutId = id;
    }
    const ack = this.envelopeAck();
    const text = `<frame id="${id}" ack="${ack}">${content}</frame>`;
    if (!duplicate) this.queue.push({ id, text });
    this.sendText(text, { kind: 'frame', id, ack, ...(duplicate ? { duplicate: true } : {}) });
    return id;
  }

  sendOutOfBand(content) {
    this.sendText(`<frame id="0" ack="0">${content}</frame>`, { kind: 'frame', id: 0, ack: 0, oob: true });
  }

  release(ack) {
    const ids = [];
    while (this.queue.length > 0 && this.queue[0].id <= ack) ids.push(this.queue.shift().id);
    if (ids.length > 0) emit({ ev: 'released', conn: this.n, ids, queued: this.queue.map((f) => f.id) });
  }

  nextSdp(offer) {
    this.sdpVersion += 1;
    return sdp.build({
      sessionId: this.sessionId,
      version: this.sdpVersion,
      address: options.host,
      port: settings.rtpPort ?? media.port,
      connectionId: this.connectionId,
      offer,
    });
  }

  onMessage(data, isBinary) {
    if (isBinary) {
      emit({ ev: 'recv', conn: this.n, kind: 'binary', size: data.length });
      return;
    }
    const text = data.toString('utf8');
    let roots;
    try {
      roots = xml.parse(text);
    } catch (e) {
      emit({ ev: 'malformed', conn: this.n, error: e.message, ...loggedText(text) });
      return;
    }
    const exact = roots.length === 1 && (ENVELOPE.test(text) || STANDALONE_ACK.test(text));
    for (const root of roots) {
      if (root.name === 'ack') this.onAck(root, exact, text);
      else if (root.name === 'frame') this.onFrame(root, exact, text);
      else emit({ ev: 'recv', conn: this.n, kind: 'other', name: root.name, exact: false, ...loggedText(text) });
    }
  }

  onAck(element, exact, text) {
    const lrfId = unsigned(element.attrs.lrfId);
    if (lrfId === null) {
      emit({ ev: 'malformed', conn: this.n, error: 'ack without a valid lrfId', ...loggedText(text) });
      return;
    }
    emit({ ev: 'recv', conn: this.n, kind: 'ack', lrfId, exact, ...loggedText(text) });
    this.release(lrfId);
    if (this.frozenAck === null) this.sendText(`<ack lrfId="${this.lastInId}" />`, { kind: 'ack', lrfId: this.lastInId });
  }

  onFrame(element, exact, text) {
    const id = unsigned(element.attrs.id);
    const ack = unsigned(element.attrs.ack);
    if (id === null || ack === null) {
      emit({ ev: 'malformed', conn: this.n, error: 'frame without a valid id and ack', ...loggedText(text) });
      return;
    }
    const record = { ev: 'recv', conn: this.n, kind: 'frame', id, ack, exact };
    if (id === 0 && ack === 0) {
      record.oob = true;
    } else {
      this.release(ack);
      if (id <= this.lastInId) {
        record.duplicate = true;
      } else {
        if (id !== this.lastInId + 1) record.gap = true;
        this.lastInId = id;
      }
    }
    emit({ ...record, ...loggedText(text) });
    if (record.duplicate) return;
    for (const child of element.children) this.onElement(child, id);
  }

  onElement(element, frame) {
    const base = { conn: this.n, frame };
    switch (element.name) {
      case 'hello':
        return this.onHello(element, base);
      case 'invite':
        return this.onInvite(element, base);
      case 'response':
      case 'reInvite': {
        const status = element.attrs.status;
        emit({
          ev: 'response',
          ...base,
          name: element.name,
          status: /^-?[0-9]{1,10}$/.test(status || '') ? Number(status) : null,
          sdp: sdp.maskKeys(element.text),
          parsed: sdp.parse(element.text),
        });
        return;
      }
      case 'message': {
        const logged = loggedText(element.text);
        emit({ ev: 'message', ...base, ...logged, lines: logged.text.split(/[\r\n]+/).filter((l) => l !== '') });
        return;
      }
      case 'stoped':
        emit({ ev: 'stoped', ...base, reason: element.attrs.reason ?? null });
        this.ws.close(1000);
        return;
      default:
        emit({ ev: 'element', ...base, name: element.name, attrs: maskAttrs(element.attrs), ...loggedText(element.text) });
    }
  }

  onHello(element, base) {
    const a = element.attrs;
    const version = a.version === undefined ? VERSION_DEFAULT : unsigned(a.version);
    const extended = version !== null && version > VERSION_CURRENT;
    const names = extended ? ['toNumber', 'userName', 'userEmail', 'userNumber'] : ['to', 'fromName', 'fromNumber'];
    const required = extended ? ['toNumber'] : names;
    const to = extended ? a.toNumber : a.to;
    const token = a.userToken;
    const record = {
      ev: 'hello',
      ...base,
      version,
      form: extended ? 'extended' : 'classic',
      attrOrder: element.order,
      missing: required.filter((n) => a[n] === undefined),
      to: to === undefined ? null : maskTarget(to),
      fromName: (extended ? a.userName : a.fromName) ?? null,
      fromNumber: (extended ? a.userEmail : a.fromNumber) ?? null,
      hasToken: token !== undefined,
      ua: a.ua ?? null,
      rtp: a.rtp ?? null,
      chat: a.chat ?? null,
      targetOk: settings.target === null ? null : to === settings.target,
      tokenOk: settings.token === null ? null : token === settings.token,
    };
    emit(record);
    if (version !== null) this.peerVersion = version;
    const refusal =
      version === null || record.missing.length > 0 ? 'bad hello' : record.targetOk === false || record.tokenOk === false ? 'unauthorized' : null;
    if (refusal) {
      this.sendFrame(`<stoped reason="${refusal}" />`);
      this.ws.close(1000);
      return;
    }
    const key = crypto.randomInt(1, 0x7fffffff);
    let welcome = `<welcome sid="${this.n}" key="${key}"`;
    if (this.peerVersion > 65542) welcome += ` rtpKey="${crypto.randomInt(1, 0x7fffffff)}"`;
    else welcome += ' gwDirectURL="" mySBCURL="" gwWEBPath=""';
    welcome += ` gwURL="" sbcURL="" version="${settings.welcomeVersion}" vqr="" />`;
    this.sendFrame(welcome);
  }

  onInvite(element, base) {
    const parsed = sdp.parse(element.text);
    this.offer = parsed;
    emit({ ev: 'invite', ...base, sdp: sdp.maskKeys(element.text), parsed });
    const answer = scriptedAnswers.shift() || { status: 200 };
    const send = () => {
      if (!this.open || this.ws.readyState !== 1) return;
      const body = answer.status === 200 ? answer.sdp ?? this.nextSdp(parsed) : answer.sdp ?? '';
      const name = this.peerVersion < 65537 ? 'reInvite' : 'response';
      this.sendFrame(`<${name} status="${answer.status}">${xml.escape(body)}</${name}>`);
    };
    if (answer.hold) heldAnswers.push(send);
    else if (answer.delayMs > 0) setTimeout(send, answer.delayMs);
    else send();
  }

  onClose(code, reason) {
    this.open = false;
    emit({ ev: 'closed', conn: this.n, code, reason: String(reason) });
  }
}

function acceptSession(ws, req) {
  const n = ++connectionCount;
  const session = new Session(ws, n);
  sessions.set(n, session);
  emit({ ev: 'upgrade', conn: n, path: req.url, host: req.headers.host ?? null, tls: Boolean(options.cert) });
  ws.on('message', (data, isBinary) => {
    try {
      session.onMessage(data, isBinary);
    } catch (e) {
      emit({ ev: 'error', conn: n, error: e.message });
    }
  });
  ws.on('close', (code, reason) => session.onClose(code, reason));
  ws.on('error', (e) => emit({ ev: 'error', conn: n, error: e.message }));
}

// ---- media on UDP ------------------------------------------------------------

const media = {
  rtpSocket: null,
  rtcpSocket: null,
  port: 0,
  lastSource: null,
  recordFd: null,
  recordFile: null,
  recordBytes: 0,
  streams: new Map(), // received, by SSRC
  otherDatagrams: 0,
  rtcpDatagrams: 0,
};

const sender = {
  ssrc: crypto.randomInt(1, 0xffffffff),
  seq: crypto.randomInt(0, 0x10000),
  ts: crypto.randomInt(0, 0xffffffff),
  eventTs: 0,
  timer: null,
  next: 0,
  paceMs: 20,
  dest: null,
  events: [], // telephone-event packets to go, null for a tick without one
  stream: null, // { file, data, offset, loop, packets }
  speakers: null, // { pattern, step, left, repeat }
  sent: 0,
};

function bindSocket(socket, port) {
  return new Promise((resolve, reject) => {
    const onError = (e) => reject(e);
    socket.once('error', onError);
    socket.bind(port, options.host, () => {
      socket.removeListener('error', onError);
      resolve();
    });
  });
}

// RTP on an even port, RTCP on the next one.
async function bindMedia() {
  for (let attempt = 0; attempt < 100; attempt++) {
    const rtpSocket = dgram.createSocket('udp4');
    await bindSocket(rtpSocket, 0);
    const port = rtpSocket.address().port;
    if (port % 2 === 0 && port < 65535) {
      const rtcpSocket = dgram.createSocket('udp4');
      try {
        await bindSocket(rtcpSocket, port + 1);
        return { rtpSocket, rtcpSocket, port };
      } catch {
        rtcpSocket.close();
      }
    }
    rtpSocket.close();
  }
  throw new Error('no free UDP port pair');
}

function endpointText(info) {
  return `${info.address}:${info.port}`;
}

function onRtpDatagram(msg, rinfo) {
  const packet = rtp.parse(msg);
  const from = endpointText(rinfo);
  if (!packet) {
    if (++media.otherDatagrams <= MAX_LOGGED_DATAGRAMS)
      emit({ ev: 'udp', from, size: msg.length, hex: msg.subarray(0, 16).toString('hex') });
    return;
  }
  media.lastSource = { address: rinfo.address, port: rinfo.port };
  const record = () => ({
    ev: 'rtp',
    from,
    pt: packet.pt,
    seq: packet.seq,
    ts: packet.ts,
    ssrc: packet.ssrc,
    marker: packet.marker,
    csrc: packet.csrc,
    size: msg.length,
    payloadSize: packet.payload.length,
  });
  let stats = media.streams.get(packet.ssrc);
  if (!stats) {
    stats = { ssrc: packet.ssrc, from, packets: 0, bytes: 0, seqJumps: 0, tsJumps: 0, pts: {}, last: null };
    media.streams.set(packet.ssrc, stats);
    emit(record());
  } else if (listeners.length > 0) {
    notify(record());
  }
  const last = stats.last;
  if (last) {
    if (packet.seq !== ((last.seq + 1) & 0xffff)) stats.seqJumps++;
    if (packet.pt === rtp.PT_G722 && last.pt === rtp.PT_G722 && packet.ts !== ((last.ts + 160) >>> 0)) stats.tsJumps++;
  }
  stats.last = { seq: packet.seq, ts: packet.ts, pt: packet.pt };
  stats.packets++;
  stats.bytes += packet.payload.length;
  stats.pts[packet.pt] = (stats.pts[packet.pt] || 0) + 1;
  if (packet.pt === rtp.PT_EVENT) {
    const event = rtp.parseEvent(packet.payload);
    if (event) emit({ ev: 'rtp-event', from, seq: packet.seq, ts: packet.ts, marker: packet.marker, ...event });
  }
  if (media.recordFd !== null && packet.pt === rtp.PT_G722) {
    fs.writeSync(media.recordFd, packet.payload);
    media.recordBytes += packet.payload.length;
  }
  if (settings.echo) media.rtpSocket.send(msg, rinfo.port, rinfo.address);
}

function onRtcpDatagram(msg, rinfo) {
  if (++media.rtcpDatagrams <= MAX_LOGGED_DATAGRAMS) emit({ ev: 'rtcp', from: endpointText(rinfo), size: msg.length });
}

// Where the media the stand-in sends goes: the command's "to", else the
// audio endpoint of the newest offer, else the last RTP source.
function mediaDestination(cmd) {
  if (cmd.to !== undefined) {
    const m = /^([0-9.]+):([0-9]{1,5})$/.exec(String(cmd.to));
    if (!m || Number(m[2]) === 0 || Number(m[2]) > 65535) throw new Error(`bad destination ${cmd.to}`);
    return { address: m[1], port: Number(m[2]) };
  }
  const offered = [...sessions.values()].reverse().map((s) => s.offer && sdp.audioEndpoint(s.offer)).find(Boolean);
  if (offered) return offered;
  if (media.lastSource) return media.lastSource;
  throw new Error('no media destination: no offer, no RTP received, no "to"');
}

function senderBusy() {
  return sender.events.length > 0 || sender.stream !== null || sender.speakers !== null;
}

function startSender(cmd) {
  sender.dest = mediaDestination(cmd);
  if (cmd.paceMs !== undefined) sender.paceMs = positiveNumber(cmd.paceMs, 'pace');
  else if (sender.timer === null) sender.paceMs = settings.paceMs;
  if (sender.timer === null) {
    sender.next = Date.now();
    sender.timer = setImmediate(tick);
  }
}

function nextSpeakers() {
  const s = sender.speakers;
  if (!s) return [];
  const list = s.pattern[s.step].csrc;
  if (--s.left <= 0) {
    s.step++;
    if (s.step >= s.pattern.length) {
      if (s.repeat) s.step = 0;
      else {
        sender.speakers = null;
        emit({ ev: 'speakers-end' });
      }
    }
    if (sender.speakers) s.left = s.pattern[s.step].packets;
  }
  return list;
}

function tick() {
  sender.timer = null;
  let packet = null;
  if (sender.events.length > 0) {
    const item = sender.events.shift();
    if (item) {
      if (item.first) sender.eventTs = sender.ts;
      packet = { pt: rtp.PT_EVENT, marker: item.first, ts: sender.eventTs, payload: rtp.eventPayload(item) };
      if (item.last) emit({ ev: 'dtmf-sent', digit: item.digit, event: item.event, duration: item.duration });
    }
  }
  if (!packet && (sender.stream || sender.speakers)) {
    let payload;
    let marker = false;
    const stream = sender.stream;
    if (stream) {
      marker = stream.packets === 0;
      payload = stream.data.subarray(stream.offset, stream.offset + FRAME_BYTES);
      stream.offset += FRAME_BYTES;
      stream.packets++;
      if (stream.offset >= stream.data.length) {
        if (stream.loop) stream.offset = 0;
        else {
          sender.stream = null;
          emit({ ev: 'stream-end', file: stream.file, packets: stream.packets });
        }
      }
    } else {
      payload = Buffer.alloc(FRAME_BYTES, 0xfa); // filler while only a speaker list is asked for
    }
    packet = { pt: rtp.PT_G722, marker, ts: sender.ts, csrc: nextSpeakers(), payload };
  }
  if (packet) {
    const bytes = rtp.build({ ...packet, seq: sender.seq, ssrc: sender.ssrc });
    sender.seq = (sender.seq + 1) & 0xffff;
    sender.sent++;
    media.rtpSocket.send(bytes, sender.dest.port, sender.dest.address);
  }
  sender.ts = (sender.ts + 160) >>> 0;
  if (senderBusy()) {
    // A loop that fell far behind (a stalled machine) starts afresh instead
    // of sending a burst.
    sender.next = Math.max(sender.next + sender.paceMs, Date.now() - 5 * sender.paceMs);
    sender.timer = setTimeout(tick, Math.max(0, sender.next - Date.now()));
  }
}

// ---- commands ----------------------------------------------------------------

function sessionFor(cmd) {
  if (cmd.conn !== undefined) {
    const s = sessions.get(Number(cmd.conn));
    if (!s) throw new Error(`no connection ${cmd.conn}`);
    return s;
  }
  const open = [...sessions.values()].filter((s) => s.open);
  if (open.length === 0) throw new Error('no open connection');
  return open[open.length - 1];
}

function text(cmd, name, fallback) {
  const value = cmd[name] ?? fallback;
  if (typeof value !== 'string') throw new Error(`"${name}" must be a text`);
  return value;
}

const SETTERS = {
  target: (v) => (settings.target = v === null ? null : String(v)),
  token: (v) => (settings.token = v === null ? null : String(v)),
  welcomeVersion: (v) => (settings.welcomeVersion = welcomeVersion(v)),
  echo: (v) => (settings.echo = Boolean(v)),
  paceMs: (v) => (settings.paceMs = positiveNumber(v, 'pace')),
  connectionId: (v) => (settings.connectionId = v === null ? null : unsigned(String(v)) ?? 0),
  rtpPort: (v) => {
    const port = v === null ? null : unsigned(String(v));
    if (v !== null && (port === null || port < 1 || port > 65535)) throw new Error(`bad port ${v}`);
    settings.rtpPort = port;
  },
  withholdAcks: (v) => {
    settings.withholdAcks = Boolean(v);
    for (const s of sessions.values()) s.frozenAck = settings.withholdAcks ? s.frozenAck ?? s.lastInId : null;
  },
};

const COMMANDS = {
  set(cmd) {
    for (const [name, value] of Object.entries(cmd)) {
      if (name === 'cmd' || name === 'id' || name === 'on' || name === 'delayMs') continue;
      if (!SETTERS[name]) throw new Error(`unknown setting ${name}`);
      SETTERS[name](value);
    }
    return { settings: { ...settings, token: settings.token === null ? null : '***', target: settings.target === null ? null : maskTarget(settings.target) } };
  },
  message(cmd) {
    return { frame: sessionFor(cmd).sendFrame(`<message>${xml.escape(text(cmd, 'text'))}</message>`) };
  },
  stoped(cmd) {
    return { frame: sessionFor(cmd).sendFrame(`<stoped reason="${xml.escape(text(cmd, 'reason', 'bye'))}" />`) };
  },
  reoffer(cmd) {
    const s = sessionFor(cmd);
    const body = cmd.sdp === undefined ? s.nextSdp(null) : text(cmd, 'sdp');
    return { frame: s.sendFrame(`<invite>${xml.escape(body)}</invite>`) };
  },
  answer(cmd) {
    const status = Number(cmd.status ?? 200);
    if (!Number.isInteger(status) || Math.abs(status) > 0x7fffffff) throw new Error(`bad status ${cmd.status}`);
    const answer = { status, delayMs: Number(cmd.delayMs ?? 0), hold: Boolean(cmd.hold) };
    if (cmd.sdp !== undefined) answer.sdp = text(cmd, 'sdp');
    scriptedAnswers.push(answer);
    return { pending: scriptedAnswers.length };
  },
  // Sends the answers held back ("hold"), oldest first.
  release() {
    const held = heldAnswers.splice(0);
    for (const send of held) send();
    return { released: held.length };
  },
  frame(cmd) {
    return { frame: sessionFor(cmd).sendFrame(text(cmd, 'xml')) };
  },
  oob(cmd) {
    sessionFor(cmd).sendOutOfBand(text(cmd, 'xml'));
    return {};
  },
  duplicate(cmd) {
    const s = sessionFor(cmd);
    if (s.lastOutId === 0) throw new Error('no frame sent yet');
    s.duplicateNext = true;
    return {};
  },
  skip(cmd) {
    const count = Number(cmd.count ?? 1);
    if (!Number.isInteger(count) || count < 1 || count > 1000000) throw new Error(`bad count ${cmd.count}`);
    sessionFor(cmd).skipNext = count;
    return {};
  },
  malformed(cmd) {
    sessionFor(cmd).sendText(text(cmd, 'text', '<frame id="0" ack="0"><message>unterminated</frame>'), { kind: 'raw' });
    return {};
  },
  drop(cmd) {
    const s = sessionFor(cmd);
    s.ws.terminate();
    return { conn: s.n };
  },
  close(cmd) {
    const s = sessionFor(cmd);
    s.ws.close(Number(cmd.code ?? 1000), text(cmd, 'reason', ''));
    return { conn: s.n };
  },
  stream(cmd) {
    const file = text(cmd, 'file');
    const data = fs.readFileSync(file);
    if (data.length === 0) throw new Error(`${file} is empty`);
    sender.stream = { file, data, offset: 0, loop: Boolean(cmd.loop), packets: 0 };
    startSender(cmd);
    return { frames: Math.ceil(data.length / FRAME_BYTES), to: endpointText(sender.dest) };
  },
  stopStream() {
    const packets = sender.stream ? sender.stream.packets : 0;
    sender.stream = null;
    return { packets };
  },
  record(cmd) {
    const previous = { file: media.recordFile, bytes: media.recordBytes };
    if (media.recordFd !== null) fs.closeSync(media.recordFd);
    media.recordFd = null;
    media.recordFile = null;
    if (cmd.file !== undefined && cmd.file !== null) {
      media.recordFd = fs.openSync(text(cmd, 'file'), 'w');
      media.recordFile = cmd.file;
      media.recordBytes = 0;
    }
    return { previous };
  },
  dtmf(cmd) {
    const digits = text(cmd, 'digits');
    const durationMs = Number(cmd.durationMs ?? 100);
    const volume = Number(cmd.volume ?? 10);
    const gapTicks = Math.round(Number(cmd.gapMs ?? 60) / 20);
    if (!(durationMs >= 20 && durationMs <= 8000)) throw new Error(`bad duration ${cmd.durationMs}`);
    if (!Number.isInteger(volume) || volume < 0 || volume > 63) throw new Error(`bad volume ${cmd.volume}`);
    if (!(gapTicks >= 0 && gapTicks <= 500)) throw new Error(`bad gap ${cmd.gapMs}`);
    const events = [];
    for (const digit of digits) {
      const event = rtp.eventCode(digit);
      if (event < 0) throw new Error(`not a DTMF digit: ${digit}`);
      const packets = rtp.eventPackets(event, durationMs, volume);
      packets.forEach((p, i) => events.push({ ...p, digit, first: i === 0, last: i === packets.length - 1 }));
      for (let i = 0; i < gapTicks; i++) events.push(null);
    }
    sender.events.push(...events);
    startSender(cmd);
    return { packets: events.filter(Boolean).length, to: endpointText(sender.dest) };
  },
  speakers(cmd) {
    const pattern = cmd.pattern;
    if (!Array.isArray(pattern) || pattern.length === 0 || pattern.length > 10000) throw new Error('"pattern" must be a list of steps');
    const steps = pattern.map((step) => {
      const csrc = step && step.csrc;
      const packets = Number(step && step.packets);
      if (!Array.isArray(csrc) || csrc.length > 15 || !csrc.every((c) => Number.isInteger(c) && c >= 0 && c <= 0xffffffff))
        throw new Error('"csrc" must list at most 15 unsigned 32-bit numbers');
      if (!Number.isInteger(packets) || packets < 1) throw new Error('"packets" must be a positive number');
      return { csrc, packets };
    });
    sender.speakers = { pattern: steps, step: 0, left: steps[0].packets, repeat: Boolean(cmd.repeat) };
    startSender(cmd);
    return { to: endpointText(sender.dest) };
  },
  status() {
    return {
      sessions: [...sessions.values()].map((s) => ({
        conn: s.n,
        open: s.open,
        lastOutId: s.lastOutId,
        lastInId: s.lastInId,
        queued: s.queue.map((f) => f.id),
        peerVersion: s.peerVersion,
      })),
      rtp: [...media.streams.values()].map(({ last, ...stats }) => stats),
      otherDatagrams: media.otherDatagrams,
      rtcpDatagrams: media.rtcpDatagrams,
      sent: { ssrc: sender.ssrc, packets: sender.sent, busy: senderBusy() },
      recording: { file: media.recordFile, bytes: media.recordBytes },
    };
  },
  quit() {
    setImmediate(() => process.exit(0));
    return {};
  },
};

function execute(cmd, source) {
  const reply = { ev: 'reply', cmd: cmd && cmd.cmd, ...(cmd && cmd.id !== undefined ? { id: cmd.id } : {}), ...source };
  try {
    const handler = cmd && typeof cmd.cmd === 'string' && Object.prototype.hasOwnProperty.call(COMMANDS, cmd.cmd) && COMMANDS[cmd.cmd];
    if (!handler) throw new Error(`unknown command ${JSON.stringify(cmd && cmd.cmd)}`);
    emit({ ...reply, ok: true, ...handler(cmd) });
  } catch (e) {
    emit({ ...reply, ok: false, error: e.message });
  }
}

function onControlLine(line) {
  if (line.trim() === '') return;
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (e) {
    emit({ ev: 'reply', ok: false, error: `not JSON: ${e.message}` });
    return;
  }
  if (cmd === null || typeof cmd !== 'object' || Array.isArray(cmd)) {
    emit({ ev: 'reply', ok: false, error: 'a command is a JSON object' });
    return;
  }
  execute(cmd, {});
}

// ---- scenario ----------------------------------------------------------------
// A list of commands run in order; a step with "on" first waits for the next
// record that matches it (an event name, or an object of fields that must be
// equal), one with "delayMs" then waits that long. Only what comes after the
// step was reached counts; for "rtp" that is any packet, logged or not, so a
// client that sends audio before the step still wakes it.

function matches(record, on) {
  if (typeof on === 'string') return record.ev === on;
  return Object.entries(on).every(([k, v]) => record[k] === v);
}

function runScenario(steps) {
  let index = 0;
  const next = () => {
    if (index >= steps.length) {
      emit({ ev: 'scenario-end', steps: steps.length });
      return;
    }
    const step = steps[index];
    const run = () => {
      const delay = Number(step.delayMs ?? 0);
      setTimeout(() => {
        execute(step, { step: index });
        index++;
        next();
      }, delay > 0 ? delay : 0);
    };
    if (step.on === undefined) return run();
    const listener = (record) => {
      if (record.ev === 'reply' || !matches(record, step.on)) return;
      listeners.splice(listeners.indexOf(listener), 1);
      setImmediate(run);
    };
    listeners.push(listener);
  };
  next();
}

function loadScenario(file) {
  const content = fs.readFileSync(file, 'utf8').trim();
  const steps = content.startsWith('[')
    ? JSON.parse(content)
    : content.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
  if (!steps.every((s) => s && typeof s === 'object' && !Array.isArray(s))) throw new Error('every step is a JSON object');
  return steps;
}

// ---- start-up ----------------------------------------------------------------

async function main() {
  const steps = options.scenario ? loadScenario(options.scenario) : null;
  const bound = await bindMedia();
  media.rtpSocket = bound.rtpSocket;
  media.rtcpSocket = bound.rtcpSocket;
  media.port = bound.port;
  media.rtpSocket.on('message', onRtpDatagram);
  media.rtcpSocket.on('message', onRtcpDatagram);
  media.rtpSocket.on('error', (e) => emit({ ev: 'error', error: `udp: ${e.message}` }));
  media.rtcpSocket.on('error', (e) => emit({ ev: 'error', error: `udp: ${e.message}` }));

  const refuse = (res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain', Connection: 'close' });
    res.end('not found\n');
  };
  const server = options.cert
    ? https.createServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) })
    : http.createServer();
  server.on('request', (req, res) => {
    emit({ ev: 'refused', path: req.url, status: 404, upgrade: false });
    refuse(res);
  });
  server.on('tlsClientError', (e) => emit({ ev: 'error', error: `tls: ${e.message}` }));
  server.on('clientError', (e, socket) => socket.destroy());
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    let pathname = '';
    try {
      pathname = new URL(req.url, 'http://localhost').pathname;
    } catch {
      pathname = '';
    }
    if (!pathname.endsWith('ws2sip.new')) {
      emit({ ev: 'refused', path: req.url, status: 404, upgrade: true });
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => acceptSession(ws, req));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, options.host, resolve);
  });

  emit({ ev: 'ports', ws: server.address().port, udp: media.port, rtcp: media.port + 1, scheme: options.cert ? 'wss' : 'ws', host: options.host });

  readline.createInterface({ input: process.stdin }).on('line', onControlLine);
  if (steps) runScenario(steps);
}

main().catch((e) => {
  process.stderr.write(`mediapeer: ${e.message}\n`);
  process.exit(1);
});
