'use strict';
// RTP packets (RFC 3550) and telephone events (RFC 4733) for the media side.

const PT_G722 = 9;
const PT_EVENT = 101;

// Reads the header of a datagram; null when it is not an RTP packet.
function parse(buf) {
  if (buf.length < 12 || buf[0] >> 6 !== 2) return null;
  const cc = buf[0] & 0x0f;
  let pos = 12 + 4 * cc;
  if (buf.length < pos) return null;
  const csrc = [];
  for (let i = 0; i < cc; i++) csrc.push(buf.readUInt32BE(12 + 4 * i));
  let extension = null;
  if (buf[0] & 0x10) {
    if (buf.length < pos + 4) return null;
    const words = buf.readUInt16BE(pos + 2);
    extension = { profile: buf.readUInt16BE(pos), words };
    pos += 4 + 4 * words;
    if (buf.length < pos) return null;
  }
  let end = buf.length;
  if (buf[0] & 0x20) {
    const pad = buf[buf.length - 1];
    if (pad > end - pos) return null;
    end -= pad;
  }
  return {
    marker: (buf[1] & 0x80) !== 0,
    pt: buf[1] & 0x7f,
    seq: buf.readUInt16BE(2),
    ts: buf.readUInt32BE(4),
    ssrc: buf.readUInt32BE(8),
    csrc,
    extension,
    payload: buf.subarray(pos, end),
  };
}

function build({ pt, seq, ts, ssrc, marker = false, csrc = [], payload }) {
  const cc = Math.min(csrc.length, 15);
  const buf = Buffer.alloc(12 + 4 * cc + payload.length);
  buf[0] = 0x80 | cc;
  buf[1] = (marker ? 0x80 : 0) | (pt & 0x7f);
  buf.writeUInt16BE(seq & 0xffff, 2);
  buf.writeUInt32BE(ts >>> 0, 4);
  buf.writeUInt32BE(ssrc >>> 0, 8);
  for (let i = 0; i < cc; i++) buf.writeUInt32BE(csrc[i] >>> 0, 12 + 4 * i);
  Buffer.from(payload).copy(buf, 12 + 4 * cc);
  return buf;
}

// DTMF digit to RFC 4733 event code; -1 for anything else.
function eventCode(digit) {
  const i = '0123456789*#ABCD'.indexOf(String(digit).toUpperCase());
  return String(digit).length === 1 ? i : -1;
}

function eventPayload({ event, end, volume, duration }) {
  return Buffer.from([event & 0xff, (end ? 0x80 : 0) | (volume & 0x3f), (duration >> 8) & 0xff, duration & 0xff]);
}

function parseEvent(payload) {
  if (payload.length < 4) return null;
  return { event: payload[0], end: (payload[1] & 0x80) !== 0, volume: payload[1] & 0x3f, duration: payload.readUInt16BE(2) };
}

// The packets of one event of durationMs at one update every 20 ms of RTP
// time (160 units of the 8000 Hz clock): the updates carry the growing
// duration, the first one the marker; the last one, with the end bit and
// the whole duration, goes three times.
function eventPackets(event, durationMs, volume) {
  const updates = Math.max(1, Math.round(durationMs / 20));
  const packets = [];
  for (let i = 1; i < updates; i++) packets.push({ event, end: false, volume, duration: i * 160 });
  for (let i = 0; i < 3; i++) packets.push({ event, end: true, volume, duration: updates * 160 });
  return packets;
}

module.exports = { PT_G722, PT_EVENT, parse, build, eventCode, eventPayload, parseEvent, eventPackets };
