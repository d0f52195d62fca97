// The DATs and lists of what DURK made and found, written as ROM managers read them: Logiqx XML
// datafiles, and a list of game names.
//
//   introsDat({ first, imageCount, date, version, intros }) -> text of durk-intros.dat
//     intros: [{ sha1, md5, crc32, size, images: [{ name, datGame }] }]
//   imagesDat({ first, imageCount, date, version, images }) -> text of durk-images.dat
//     images: [{ savedName, size, crc32, md5, sha1 }]
//   missingList(games) -> text of durk-missing.txt, one game name a line
//   datafileText(header, games) -> text of a Logiqx datafile
//     header: { key: text } in order; games: [{ name, description, roms: [{ name, size, crc, md5,
//     sha1 }] }], a rom's fields that are undefined left out

// A game name with a line end in it (from a character reference) stays on its one line.
export function missingList(games) {
  return games.map((game) => game.name.replace(/[\r\n]/g, ' ') + '\n').join('');
}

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
