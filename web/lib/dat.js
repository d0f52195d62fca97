// DAT files: the Logiqx XML datafiles by which ROM managers check a set, one <game> (or, in
// newer ones, <machine>) per title with <rom name size crc md5 sha1> entries, and the same in
// clrmamepro's text format (`game ( name ... rom ( name ... size ... crc ... ) )`): telling one
// from a picked file's first bytes, and reading it. The extractor's workers read DATs; the page
// itself only looks files up in what they read (dat-lookup.js) and writes DATs (dat-write.js),
// so that it never loads the readers.
//
//   await datOf(blob, name) -> readDat's answer | { error } | null
//     A picked file that may be a DAT (lib/sniff.js), read as far as it takes to tell: null for
//     one that is neither XML nor clrmamepro text (a cartridge's to check); { error } for XML
//     that is no DAT (its root element another, named after an XML declaration or a DOCTYPE)
//     or whose declared encoding TextDecoder does not know; else the DAT read, in the encoding
//     of its byte order mark, of UTF-16 told by its first bytes, of its declaration, or UTF-8.
//   xmlRoot(text, complete) -> { root, declared } | null | undefined
//     The name of the first element after the prolog (space, the XML declaration, comments,
//     instructions, a DOCTYPE with its internal subset), wherever that ends; declared: an XML
//     declaration or a DOCTYPE came first; null when the text is no XML; undefined when text
//     is only the beginning of the file (complete false) and ends before that is told.
//   looksLikeDat(text) -> boolean   xmlRoot of the whole text is <datafile>
//   readDat(text, name) -> { name, header: { name, description, ... }, games } | { error }
//     games: [{ name, roms: [{ name, size, crc, md5, sha1, status }] }], the hashes in
//     lower-case hex, size a number, status as the DAT gives it ('nodump', 'baddump', ...);
//     whatever a rom does not give is undefined.
//   readClrmamepro(text, name) -> the same, of clrmamepro's text format
import { clrmameproBlocks } from './clrmamepro.js';
import { readXml } from './xml.js';
// ---- telling a DAT ----

const firstPiece = 64 << 10; // bytes read first; then twice as many each time, until it is told

// The first ']' or '>' that ends a DOCTYPE begun before at, past its quoted strings, comments
// and instructions; -1 if the text ends first.
function doctypeEnd(text, at) {
  let inSubset = false;
  while (at < text.length) {
    const c = text[at];
    let end = at + 1;
    if (c === '"' || c === "'") end = text.indexOf(c, at + 1) + 1;
    else if (inSubset && text.startsWith('<!--', at)) end = text.indexOf('-->', at + 4) + 3;
    else if (inSubset && text.startsWith('<?', at)) end = text.indexOf('?>', at + 2) + 2;
    else if (c === '[') inSubset = true;
    else if (c === ']') inSubset = false;
    else if (c === '>' && !inSubset) return at + 1;
    if (end <= at) return -1; // a string, comment or instruction the text does not close
    at = end;
  }
  return -1;
}

const rootName = /<([\p{L}_:][\p{L}\p{N}\p{M}_:.\u00B7-]*)/uy;
const space = /[ \t\r\n]*/y;

export function xmlRoot(text, complete) {
  const more = complete ? null : undefined;
  let at = text.startsWith('\ufeff') ? 1 : 0;
  let declared = false;
  for (;;) {
    space.lastIndex = at;
    space.exec(text);
    at = space.lastIndex;
    if (at >= text.length) return more;
    let end;
    if (text.startsWith('<?', at)) {
      end = text.indexOf('?>', at + 2) + 2;
      if (/^<\?xml[ \t\r\n?]/.test(text.slice(at, at + 6))) declared = true;
    } else if (text.startsWith('<!--', at)) {
      end = text.indexOf('-->', at + 4) + 3;
    } else if (text.startsWith('<!DOCTYPE', at)) {
      end = doctypeEnd(text, at + 9);
      declared = true;
    } else {
      const rest = text.slice(at, at + 9);
      if (!complete && rest.length < 9 && ['<?', '<!--', '<!DOCTYPE'].some((token) => token.startsWith(rest))) return more;
      rootName.lastIndex = at;
      const found = rootName.exec(text);
      if (found === null) return null;
      if (!complete && rootName.lastIndex >= text.length) return more;
      return { root: found[1], declared };
    }
    if (end <= at) return more; // never closed in this much text
    at = end;
  }
}

export function looksLikeDat(text) {
  return xmlRoot(text, true)?.root === 'datafile';
}

// The blocks that begin a clrmamepro DAT, as sniff.js lets them through.
const clrmameproStart = /^[ \t\r\n]*(?:clrmamepro|emulator|game|machine|resource)[ \t\r\n]*\(/;
const utf8 = new TextDecoder('utf-8', { fatal: true });

// The encoding of a file from its first bytes: a byte order mark's; UTF-16 from "<?" in it;
// else what an XML declaration names; else UTF-8. { error } for a name TextDecoder does not read.
function encodingOf(head) {
  if (head[0] === 0xef && head[1] === 0xbb && head[2] === 0xbf) return 'utf-8';
  if ((head[0] === 0xff && head[1] === 0xfe) || (head[0] === 0x3c && head[1] === 0 && head[2] === 0x3f && head[3] === 0)) return 'utf-16le';
  if ((head[0] === 0xfe && head[1] === 0xff) || (head[0] === 0 && head[1] === 0x3c && head[2] === 0 && head[3] === 0x3f)) return 'utf-16be';
  const start = String.fromCharCode(...head.subarray(0, 256));
  const declared = /^<\?xml[ \t\r\n][^>]*?encoding[ \t\r\n]*=[ \t\r\n]*(["'])([^"'>]*)\1/.exec(start)?.[2];
  if (declared === undefined) return 'utf-8';
  let encoding;
  try {
    encoding = new TextDecoder(declared).encoding;
  } catch {
    return { error: `encoding ${declared} is not read` };
  }
  // A declaration of UTF-16 read in single bytes is wrong about them.
  return encoding.startsWith('utf-16') ? 'utf-8' : encoding;
}

// The text of clrmamepro's format, which declares no encoding: UTF-8 where it is, else the
// Windows code page its tools wrote.
function clrmameproText(bytes, encoding) {
  if (encoding !== 'utf-8') return new TextDecoder(encoding).decode(bytes);
  try {
    return utf8.decode(bytes);
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

export async function datOf(blob, name) {
  const bytesOf = async (end) => new Uint8Array(await blob.slice(0, end).arrayBuffer());
  let bytes = await bytesOf(firstPiece);
  const encoding = encodingOf(bytes);
  if (encoding.error) return encoding; // its XML declaration names it
  for (let size = firstPiece; ; size *= 2) {
    const complete = bytes.length >= blob.size;
    // A character cut at the end is held back, not replaced.
    const text = new TextDecoder(encoding).decode(bytes, { stream: !complete });
    if (clrmameproStart.test(text.replace(/^\ufeff/, ''))) {
      if (!complete) bytes = await bytesOf(blob.size);
      return readClrmamepro(clrmameproText(bytes, encoding), name);
    }
    const told = xmlRoot(text, complete);
    if (told === null) return null;
    if (told !== undefined) {
      if (told.root !== 'datafile') return told.declared ? { error: `the root element is <${told.root}>, not <datafile>` } : null;
      if (!complete) bytes = await bytesOf(blob.size);
      return readDat(new TextDecoder(encoding).decode(bytes), name);
    }
    bytes = await bytesOf(size * 2);
  }
}

// ---- reading ----

const hashLengths = { crc: 8, md5: 32, sha1: 40 };

export function readDat(text, name) {
  const root = readXml(text);
  if (root.error) return root;
  if (root.name !== 'datafile') return { error: `the root element is <${root.name}>, not <datafile>` };
  const header = {};
  const entries = [];
  for (const child of root.children) {
    if (child.name === 'header') {
      for (const field of child.children) header[field.name] = field.text.trim();
    } else if (child.name === 'game' || child.name === 'machine') {
      entries.push({ kind: `<${child.name}>`, name: child.attributes.name,
        roms: child.children.filter((element) => element.name === 'rom').map((element) => element.attributes) });
    }
  }
  return gamesOf(name, header, entries, '<rom>');
}

// clrmamepro's header block, and its games with their roms; `flags nodump` is its status.
export function readClrmamepro(text, name) {
  const blocks = clrmameproBlocks(text);
  if (blocks.error) return blocks;
  const header = {};
  const entries = [];
  const strings = (fields) => Object.fromEntries(fields.filter(([, value]) => typeof value === 'string'));
  for (const { key, fields } of blocks) {
    if (key === 'clrmamepro' || key === 'emulator') Object.assign(header, strings(fields));
    else if (key === 'game' || key === 'machine' || key === 'resource') {
      entries.push({ kind: key, name: strings(fields).name, roms: fields.filter(([field, value]) => field === 'rom' && typeof value !== 'string')
        .map(([, rom]) => {
          const given = strings(rom);
          return { ...given, status: given.status ?? given.flags };
        }) });
    }
  }
  return gamesOf(name, header, entries, 'rom');
}

// The games of either format: entries [{ kind, name, roms: [fields] }], kind and romKind as the
// reasons name them.
function gamesOf(name, header, entries, romKind) {
  const games = [];
  for (const entry of entries) {
    const game = { name: entry.name, roms: [] };
    if (!game.name) return { error: `${entry.kind} number ${games.length + 1} has no name` };
    for (const fields of entry.roms) {
      if (!fields.name) return { error: `a ${romKind} of '${game.name}' has no name` };
      const rom = readRom(fields);
      if (rom.error) return { error: `the rom '${fields.name}' of '${game.name}': ${rom.error}` };
      game.roms.push(rom);
    }
    games.push(game);
  }
  return { name, header, games };
}

// A rom's fields; one that is absent or empty is not given.
function readRom(attributes) {
  const given = (key) => (attributes[key] ? attributes[key] : undefined);
  const rom = { name: attributes.name, size: undefined, crc: undefined, md5: undefined, sha1: undefined, status: given('status') };
  const size = given('size');
  if (size !== undefined) {
    if (!/^[0-9]+$/.test(size) || !Number.isSafeInteger(Number(size)))
      return { error: `size '${size}' is not a whole number` };
    rom.size = Number(size);
  }
  for (const [key, length] of Object.entries(hashLengths)) {
    const hash = given(key);
    if (hash === undefined) continue;
    if (hash.length !== length || !/^[0-9A-Fa-f]+$/.test(hash)) return { error: `${key} '${hash}' is not ${length} hex digits` };
    rom[key] = hash.toLowerCase();
  }
  return rom;
}
