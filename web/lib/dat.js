// DAT files: the Logiqx XML datafiles by which ROM managers check a set, one <game> (or, in
// newer ones, <machine>) per title with <rom name size crc md5 sha1> entries, and the same in
// clrmamepro's text format (`game ( name ... rom ( name ... size ... crc ... ) )`). Read one,
// look a file up in one or more, and write the DATs of what DURK made.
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
//   datIndex(dats) -> index         over the games of every DAT that readDat gave
//   lookup(index, file) -> { status: 'verified' | 'bad' | 'unknown', game, rom }
//     file: { name, size, crc32, md5, sha1 }, its checksums in lower-case hex; game and rom are
//     those of the DAT (undefined for 'unknown').
//   dumpsOf(index, file) -> [{ game, rom }]   the entries the file is a verified dump of
//   introsDat({ first, imageCount, date, version, intros }) -> text of durk-intros.dat
//     intros: [{ sha1, md5, crc32, size, images: [{ name, datGame }] }]
//   imagesDat({ first, imageCount, date, version, images }) -> text of durk-images.dat
//     images: [{ savedName, size, crc32, md5, sha1 }]
//   missingList(games) -> text of durk-missing.txt, one game name a line
//   datafileText(header, games) -> text of a Logiqx datafile
//     header: { key: text } in order; games: [{ name, description, roms: [{ name, size, crc, md5,
//     sha1 }] }], a rom's fields that are undefined left out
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

// The last part of a path, whichever separator a DAT or a pick uses.
const baseName = (path) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

function add(map, key, entry) {
  if (key === undefined) return;
  if (map.has(key)) map.get(key).push(entry);
  else map.set(key, [entry]);
}

export function datIndex(dats) {
  const index = { games: [], bySha1: new Map(), byMd5: new Map(), byCrc: new Map(), byName: new Map() };
  for (const dat of dats) {
    for (const game of dat.games) {
      index.games.push(game);
      for (const rom of game.roms) {
        const entry = { game, rom };
        add(index.bySha1, rom.sha1, entry);
        add(index.byMd5, rom.md5, entry);
        add(index.byCrc, rom.crc, entry);
        add(index.byName, baseName(rom.name), entry);
      }
    }
  }
  return index;
}

// An entry is a dump of the file when it gives a hash, and its size and every hash it gives
// are the file's.
const isDumpOf = (rom, file) => (rom.sha1 ?? rom.md5 ?? rom.crc) !== undefined &&
  (rom.size === undefined || rom.size === file.size) && (rom.crc === undefined || rom.crc === file.crc32) &&
  (rom.md5 === undefined || rom.md5 === file.md5) && (rom.sha1 === undefined || rom.sha1 === file.sha1);

// The entries the file is a verified dump of: those found by SHA-1 first, then by MD5, then by
// CRC32 (whose size isDumpOf checks).
export function dumpsOf(index, file) {
  const found = [file.sha1 && index.bySha1.get(file.sha1), file.md5 && index.byMd5.get(file.md5),
    file.crc32 && index.byCrc.get(file.crc32)].flatMap((entries) => entries || []);
  return found.filter((entry) => isDumpOf(entry.rom, file));
}

// 'bad' is any file that is no verified dump but has the name of an entry: also one whose CRC32
// alone matches an entry, as the other hashes tell it is not that dump.
export function lookup(index, file) {
  const dumps = dumpsOf(index, file);
  if (dumps.length > 0) {
    // Of the same bytes in several games, the one of the file's name.
    const entry = dumps.find((dump) => baseName(dump.rom.name) === baseName(file.name)) ?? dumps[0];
    return { status: 'verified', game: entry.game, rom: entry.rom };
  }
  const named = index.byName.get(baseName(file.name));
  if (named) return { status: 'bad', game: named[0].game, rom: named[0].rom };
  return { status: 'unknown', game: undefined, rom: undefined };
}

// A game name with a line end in it (from a character reference) stays on its one line.
export function missingList(games) {
  return games.map((game) => game.name.replace(/[\r\n]/g, ' ') + '\n').join('');
}

// ---- writing ----

// Names are written as text and attribute values: the markup characters as entities; tab, LF
// and CR as character references, as a reader turns them into spaces in attribute values
// otherwise; and what XML 1.0 cannot hold at all (the other C0 controls, U+FFFE, U+FFFF, a lone
// surrogate) as U+FFFD, as no reference may stand for it either.
const cannotHold = /[^\t\n\r\x20-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;
const references = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\t': '&#9;', '\n': '&#10;', '\r': '&#13;' };
const needsEscape = /[^\x20-\x21\x23-\x25\x27-\x3b\x3d\x3f-\x7e]/;
// Most names are plain ASCII, and a DAT written may hold tens of thousands of them.
const escape = (text) => (needsEscape.test(text) ? String(text).replace(cannotHold, '\ufffd')
  .replace(/[&<>"\t\n\r]/g, (c) => references[c]) : String(text));

const doctype = '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" ' +
  '"http://www.logiqx.com/Dats/datafile.dtd">';

// Code unit order: the same on every machine, as localeCompare is not.
const byCodeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

function checked(file) {
  const valid = Number.isSafeInteger(file.size) && file.size >= 0 && /^[0-9a-f]{8}$/.test(file.crc32) &&
    /^[0-9a-f]{32}$/.test(file.md5) && /^[0-9a-f]{40}$/.test(file.sha1);
  if (!valid) throw new RangeError(`no size and checksums in lower-case hex: ${JSON.stringify(file)}`);
  return file;
}

const countOf = (images) => (images === 1 ? '1 image' : `${images} images`);

export function datafileText(header, games) {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', doctype, '<datafile>', '\t<header>'];
  for (const [key, value] of Object.entries(header)) lines.push(`\t\t<${key}>${escape(value)}</${key}>`);
  lines.push('\t</header>');
  for (const { name, description, roms } of games) {
    lines.push(`\t<game name="${escape(name)}">`, `\t\t<description>${escape(description)}</description>`);
    for (const rom of roms) {
      // The size is a whole number and the hashes hex digits, as read or made: nothing to escape.
      let fields = '';
      for (const key of ['size', 'crc', 'md5', 'sha1']) if (rom[key] !== undefined) fields += ` ${key}="${rom[key]}"`;
      lines.push(`\t\t<rom name="${escape(rom.name)}"${fields}/>`);
    }
    lines.push('\t</game>');
  }
  lines.push('</datafile>', '');
  return lines.join('\n');
}

// A game of one rom, of bytes DURK has the size and checksums of.
function oneRom(name, description, file) {
  const { size, crc32, md5, sha1 } = checked(file);
  return { name, description, roms: [{ name: file.name, size, crc: crc32, md5, sha1 }] };
}

// Most carried first, then by SHA-1, so that the order in which the page came to know them
// does not show.
export function introsDat({ first, imageCount, date, version, intros }) {
  const sorted = [...intros].sort((a, b) => b.images.length - a.images.length || byCodeUnits(a.sha1, b.sha1));
  return datafileText(
    { name: 'DURK intros', description: `Intros of ${first} (${countOf(imageCount)})`, version: date, author: `DURK ${version}` },
    sorted.map((intro) => {
      const name = 'intro-' + intro.sha1.slice(0, 12);
      const carriers = intro.images.map((image) => (image.datGame ? `${image.name} [${image.datGame}]` : image.name));
      return oneRom(name, carriers.join(', '), { ...intro, name: name + '.bin' });
    }));
}

// By saved name, the order a ROM manager lists the folder in; each image its own game, named
// as the file without its extension, from its last dot on ("durk-Game (v1.1).gba" is the
// game "durk-Game (v1.1)").
export function imagesDat({ first, imageCount, date, version, images }) {
  const sorted = [...images].sort((a, b) => byCodeUnits(a.savedName, b.savedName));
  return datafileText(
    { name: 'DURK images', description: `Images of ${first} (${countOf(imageCount)})`, version: date, author: `DURK ${version}` },
    sorted.map((image) => {
      const name = image.savedName.replace(/\.[^./\\]*$/, '');
      return oneRom(name, name, { ...image, name: image.savedName });
    }));
}
