'use strict';
// A small strict XML reader for the control channel's messages: a message is
// read into a list of top-level elements { name, attrs, order, children, text }.
// Anything that is not well-formed raises an Error whose text says where.
// It reads iteratively (no recursion), so nesting from the network cannot
// exhaust the stack; limits bound the work per message.

const MAX_DEPTH = 256;
const MAX_ELEMENTS = 100000;

const NAME_START = /[A-Za-z_:]/;
const NAME_CHAR = /[A-Za-z0-9_:.\-]/;

// Markup read as a whole: comments and processing instructions are skipped,
// CDATA is text.
const SECTIONS = [
  { open: '<!--', close: '-->', what: 'comment', isText: false },
  { open: '<![CDATA[', close: ']]>', what: 'CDATA', isText: true },
  { open: '<?', close: '?>', what: 'processing instruction', isText: false },
];

const ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function escape(text) {
  return String(text).replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);
}

// Resolves the predefined entities and character references of text.
function unescape(text, where) {
  return text.replace(/&([^;&<]*);?/g, (all, body) => {
    if (!all.endsWith(';')) throw new Error(`unterminated reference at ${where}`);
    if (Object.prototype.hasOwnProperty.call(ENTITIES, body)) return ENTITIES[body];
    let code = NaN;
    if (/^#[0-9]{1,7}$/.test(body)) code = parseInt(body.slice(1), 10);
    else if (/^#x[0-9A-Fa-f]{1,6}$/.test(body)) code = parseInt(body.slice(2), 16);
    if (!(code >= 1 && code <= 0x10ffff) || (code >= 0xd800 && code <= 0xdfff))
      throw new Error(`unknown reference &${body}; at ${where}`);
    return String.fromCodePoint(code);
  });
}

function parse(input) {
  const text = String(input);
  const roots = [];
  const stack = [];
  let pos = 0;
  let count = 0;

  const fail = (what) => {
    throw new Error(`${what} at offset ${pos}`);
  };
  const readName = () => {
    const start = pos;
    if (pos >= text.length || !NAME_START.test(text[pos])) fail('name expected');
    pos++;
    while (pos < text.length && NAME_CHAR.test(text[pos])) pos++;
    return text.slice(start, pos);
  };
  const skipBlanks = () => {
    while (pos < text.length && ' \t\r\n'.includes(text[pos])) pos++;
  };
  const addText = (raw) => {
    if (raw.length === 0) return;
    if (stack.length === 0) {
      if (/[^ \t\r\n]/.test(raw)) fail('text outside any element');
      return;
    }
    stack[stack.length - 1].text += raw;
  };

  while (pos < text.length) {
    const lt = text.indexOf('<', pos);
    if (lt < 0) {
      addText(unescape(text.slice(pos), pos));
      pos = text.length;
      break;
    }
    const chunk = text.slice(pos, lt);
    addText(unescape(chunk, pos));
    pos = lt;
    const section = SECTIONS.find((k) => text.startsWith(k.open, pos));
    if (section) {
      const end = text.indexOf(section.close, pos + section.open.length);
      if (end < 0) fail(`unterminated ${section.what}`);
      if (section.isText) {
        if (stack.length === 0) fail(`${section.what} outside any element`);
        stack[stack.length - 1].text += text.slice(pos + section.open.length, end);
      }
      pos = end + section.close.length;
      continue;
    }
    if (text.startsWith('</', pos)) {
      pos += 2;
      const name = readName();
      skipBlanks();
      if (text[pos] !== '>') fail('">" expected');
      pos++;
      const open = stack.pop();
      if (!open) fail(`end tag </${name}> without a start`);
      if (open.name !== name) fail(`end tag </${name}> closes <${open.name}>`);
      continue;
    }
    pos++;
    const element = { name: readName(), attrs: {}, order: [], children: [], text: '' };
    if (++count > MAX_ELEMENTS) fail('too many elements');
    for (;;) {
      const before = pos;
      skipBlanks();
      if (pos >= text.length) fail('unterminated start tag');
      if (text[pos] === '/' || text[pos] === '>') break;
      if (pos === before) fail('blank expected before attribute');
      const name = readName();
      skipBlanks();
      if (text[pos] !== '=') fail('"=" expected');
      pos++;
      skipBlanks();
      const quote = text[pos];
      if (quote !== '"' && quote !== "'") fail('quoted value expected');
      const end = text.indexOf(quote, pos + 1);
      if (end < 0) fail('unterminated attribute value');
      const raw = text.slice(pos + 1, end);
      if (raw.includes('<')) fail('"<" in attribute value');
      if (Object.prototype.hasOwnProperty.call(element.attrs, name)) fail(`attribute ${name} repeated`);
      element.attrs[name] = unescape(raw, pos);
      element.order.push(name);
      pos = end + 1;
    }
    const parent = stack[stack.length - 1];
    if (parent) parent.children.push(element);
    else roots.push(element);
    if (text[pos] === '/') {
      pos++;
      if (text[pos] !== '>') fail('">" expected after "/"');
      pos++;
    } else {
      pos++;
      if (stack.length >= MAX_DEPTH) fail('elements nested too deep');
      stack.push(element);
    }
  }
  if (stack.length > 0) throw new Error(`unclosed element <${stack[stack.length - 1].name}> at end`);
  if (roots.length === 0) throw new Error('no element');
  return roots;
}

module.exports = { parse, escape, unescape };
