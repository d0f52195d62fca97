// DAT files: the Logiqx XML datafiles by which ROM managers check a set, one <game> (or, in
// newer ones, <machine>) per title with <rom name size crc md5 sha1> entries. Read one, look a
// file up in one or more, and write the DATs of what DURK made.
//
//   looksLikeDat(text) -> boolean   the first element is <datafile>; text may be the first KiB
//   readDat(text, name) -> { name, header: { name, description, ... }, games } | { error }
//     games: [{ name, roms: [{ name, size, crc, md5, sha1 }] }], the hashes in lower-case hex,
//     size a number; whatever a <rom> does not give is undefined.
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
import { readXml } from './xml.js';

export function looksLikeDat(text) {
  // Space, the XML declaration, instructions, comments and a DOCTYPE may come first.
  const prolog = /\s*(?:<\?[^]*?\?>|<!--[^]*?-->|<!DOCTYPE(?:[^[>]|\[[^\]]*\])*>)/y;
  let at = text.startsWith('\ufeff') ? 1 : 0;
  for (prolog.lastIndex = at; prolog.exec(text); prolog.lastIndex = at) at = prolog.lastIndex;
  const root = /\s*<datafile[\s/>]/y;
  root.lastIndex = at;
  return root.test(text);
}

const hashLengths = { crc: 8, md5: 32, sha1: 40 };

export function readDat(text, name) {
  const root = readXml(text);
  if (root.error) return root;
  if (root.name !== 'datafile') return { error: `the root element is <${root.name}>, not <datafile>` };
  const header = {};
  const games = [];
  for (const child of root.children) {
    if (child.name === 'header') {
      for (const field of child.children) header[field.name] = field.text.trim();
    } else if (child.name === 'game' || child.name === 'machine') {
      const game = { name: child.attributes.name, roms: [] };
      if (!game.name) return { error: `<${child.name}> number ${games.length + 1} has no name` };
      for (const element of child.children) {
        if (element.name !== 'rom') continue;
        if (!element.attributes.name) return { error: `a <rom> of '${game.name}' has no name` };
        const rom = readRom(element.attributes);
        if (rom.error) return { error: `the rom '${element.attributes.name}' of '${game.name}': ${rom.error}` };
        game.roms.push(rom);
      }
      games.push(game);
    }
  }
  return { name, header, games };
}

// A rom's fields; an attribute that is absent or empty is not given.
function readRom(attributes) {
  const given = (key) => (attributes[key] ? attributes[key] : undefined);
  const rom = { name: attributes.name, size: undefined, crc: undefined, md5: undefined, sha1: undefined };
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
  if (given('status') !== undefined) rom.status = attributes.status;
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
