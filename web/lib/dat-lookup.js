// Files looked up in the DATs that lib/dat.js read: an index over their games, by each hash and
// by name, and what a file is to them.
//
//   datIndex(dats) -> index         over the games of every DAT that readDat gave
//   lookup(index, file) -> { status: 'verified' | 'bad' | 'unknown', game, rom }
//     file: { name, size, crc32, md5, sha1 }, its checksums in lower-case hex; game and rom are
//     those of the DAT (undefined for 'unknown').
//   dumpsOf(index, file) -> [{ game, rom }]   the entries the file is a verified dump of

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
