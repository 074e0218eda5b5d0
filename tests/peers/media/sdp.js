'use strict';
// SDP as the media server sees it: the client's offers and answers are read
// into plain records for the log, and the server's own answers and offers
// are written with one LF after every line.

const KNOWN_RTPMAP = { 9: 'G722/8000', 22: 'NOVOICE/8000', 101: 'telephone-event/8000' };

// Hides the key of every "inline:" parameter.
function maskKeys(text) {
  return String(text).replace(/inline:[^\s|;]*/g, 'inline:***');
}

function directionOf(line) {
  return { 'a=sendrecv': 'sendrecv', 'a=sendonly': 'sendonly', 'a=recvonly': 'recvonly', 'a=inactive': 'inactive' }[line];
}

// Reads an SDP text. Never raises: what it cannot read stays in `unknown`.
function parse(text) {
  const sdp = String(text);
  const result = {
    lfTerminated: sdp.length > 0 && sdp.endsWith('\n') && !sdp.includes('\r'),
    lines: [],
    origin: null,
    address: null,
    connectionId: null,
    sessionAttributes: [],
    media: [],
  };
  const lines = sdp.split(/\r?\n/);
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  let current = null;
  for (const line of lines) {
    result.lines.push(maskKeys(line));
    if (line.startsWith('o=')) {
      const f = line.slice(2).split(' ');
      result.origin = { user: f[0], sessionId: f[1], version: f[2], address: f[5] };
    } else if (line.startsWith('c=IN IP4 ')) {
      const address = line.slice(9).trim();
      if (current) current.address = address;
      else result.address = address;
    } else if (line.startsWith('i=connectionId:')) {
      result.connectionId = line.slice(15);
    } else if (line.startsWith('m=')) {
      const f = line.slice(2).split(/ +/);
      current = {
        kind: f[0],
        port: /^\d+$/.test(f[1] || '') ? Number(f[1]) : null,
        proto: f[2] || null,
        formats: f.slice(3).map(Number),
        address: result.address,
        rtpmap: {},
        direction: null,
        crypto: [],
        attributes: [],
      };
      result.media.push(current);
    } else if (current && line.startsWith('a=rtpmap:')) {
      const m = /^a=rtpmap:(\d+) +(.*)$/.exec(line);
      if (m) current.rtpmap[m[1]] = m[2];
    } else if (current && directionOf(line)) {
      current.direction = directionOf(line);
    } else if (current && line.startsWith('a=crypto:')) {
      current.crypto.push(maskKeys(line.slice(9)));
    } else if (current && line.startsWith('a=')) {
      current.attributes.push(maskKeys(line));
    } else if (!current && (line.startsWith('a=') || line.startsWith('i='))) {
      result.sessionAttributes.push(maskKeys(line));
    }
  }
  return result;
}

// The audio endpoint the client announced: { address, port } or null.
function audioEndpoint(parsed) {
  const audio = parsed.media.find((m) => m.kind === 'audio');
  if (!audio || !audio.port || !audio.address) return null;
  return { address: audio.address, port: audio.port };
}

const MIRROR = { sendonly: 'recvonly', recvonly: 'sendonly', sendrecv: 'sendrecv', inactive: 'inactive' };

// The server's SDP. offer: the parsed client offer to answer, or null for an
// offer of the server's own. Audio gets the server's UDP port; every other
// media of the offer is refused with port 0.
function build({ sessionId, version, address, port, connectionId, offer }) {
  const out = [
    'v=0',
    `o=- ${sessionId} ${version} IN IP4 ${address}`,
    's=-',
    `i=connectionId:${connectionId}`,
    `c=IN IP4 ${address}`,
    't=0 0',
  ];
  const audioBlock = (formats, direction) => {
    out.push(`m=audio ${port} RTP/AVP ${formats.join(' ')}`);
    for (const pt of formats) if (KNOWN_RTPMAP[pt]) out.push(`a=rtpmap:${pt} ${KNOWN_RTPMAP[pt]}`);
    out.push(`a=${direction}`);
  };
  if (!offer) {
    audioBlock([9, 101], 'sendrecv');
  } else {
    for (const m of offer.media) {
      if (m.kind === 'audio' && m.port) {
        let formats = m.formats.filter((pt) => KNOWN_RTPMAP[pt]);
        if (formats.length === 0) formats = m.formats.slice(0, 1);
        audioBlock(formats, MIRROR[m.direction || 'sendrecv']);
      } else {
        out.push(`m=${m.kind} 0 ${m.proto || 'RTP/AVP'} ${m.formats.length ? m.formats[0] : 0}`);
      }
    }
  }
  return out.join('\n') + '\n';
}

module.exports = { parse, build, audioEndpoint, maskKeys };
