// A set's games as ROM managers count them, and the files of a pick to look at.
//
// Each game of the DATs counts once, however many DATs hold it (the same DAT loose and zipped,
// two DATs that share games): its roms are those of every game of its name, a rom name once.
// A game is complete when every rom it needs has a verified dump among the files, incomplete
// when some have, missing when none has. A rom of which no dump exists (status "nodump") is
// never needed, and a game that needs none is complete.
//
//   setGames(index, files) -> { games, counts: { complete, incomplete, missing } }
//     index: lib/dat-lookup.js datIndex; files: [{ name, size, crc32, md5, sha1 }] with checksums;
//     games: [{ name, status: 'complete' | 'incomplete' | 'missing', needed: [rom], lacking: [rom] }]
//     in the order the DATs first give them; lacking: the roms needed that no file is a dump of
//   distinctGames(dats) -> how many games of distinct names the DATs hold
//   fixDat({ dats, date, version, games }) -> text of durk-fixdat.dat: the games that are not
//     complete, each with only the roms it lacks, as the DATs give them; dats: the DATs' names
//   problems(files, games) -> [{ status, name, game, rom, note }]
//     files: [{ name, size, sha1, status, game, rom }] in the report's order (status, and the
//     names of the game and rom: the lookup's, or undefined without a DAT); games: setGames's,
//     or null without a DAT.
//     One entry for each bad and each unknown file, each file verified under another name than
//     its rom's, each file whose bytes an earlier file has too ('duplicate', note: the earlier
//     file's name), in the files' order; then each rom lacking ('missing', name empty), in the
//     games' order.
import { dumpsOf } from './dat-lookup.js';
import { datafileText } from './dat-write.js';

const romKey = (game, rom) => `${game}\0${rom}`;

export function setGames(index, files) {
  const merged = new Map();
  for (const game of index.games) {
    if (!merged.has(game.name)) merged.set(game.name, new Map());
    const roms = merged.get(game.name);
    for (const rom of game.roms) if (rom.status !== 'nodump' && !roms.has(rom.name)) roms.set(rom.name, rom);
  }
  const had = new Set();
  for (const file of files) for (const { game, rom } of dumpsOf(index, file)) had.add(romKey(game.name, rom.name));
  const counts = { complete: 0, incomplete: 0, missing: 0 };
  const games = [...merged].map(([name, roms]) => {
    const needed = [...roms.values()];
    const lacking = needed.filter((rom) => !had.has(romKey(name, rom.name)));
    const status = lacking.length === 0 ? 'complete' : lacking.length === needed.length ? 'missing' : 'incomplete';
    counts[status] += 1;
    return { name, status, needed, lacking };
  });
  return { games, counts };
}

export function distinctGames(dats) {
  const names = new Set();
  for (const dat of dats) for (const game of dat.games) names.add(game.name);
  return names.size;
}

export function fixDat({ dats, date, version, games }) {
  const wanted = games.filter((game) => game.status !== 'complete');
  const count = wanted.length === 1 ? '1 game' : `${wanted.length} games`;
  return datafileText(
    { name: 'DURK fixdat', description: `The games of ${dats.join(', ')} not complete (${count})`, version: date,
      author: `DURK ${version}` },
    wanted.map((game) => ({ name: game.name, description: game.name, roms: game.lacking })));
}

// The last part of a path, whichever separator a DAT or a pick uses.
const baseName = (path) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export function problems(files, games) {
  const found = [];
  const firstOf = new Map(); // size and SHA-1 -> the first file with those bytes
  for (const { name, size, sha1, status, game, rom } of files) {
    const entry = (kind, note = '') => ({ status: kind, name, game: game ?? '', rom: rom ?? '', note });
    if (status === 'bad' || status === 'unknown') found.push(entry(status));
    else if (status === 'verified' && baseName(rom) !== baseName(name)) found.push(entry(status));
    if (!sha1) continue;
    const bytes = `${size}\0${sha1}`;
    if (firstOf.has(bytes)) found.push(entry('duplicate', firstOf.get(bytes)));
    else firstOf.set(bytes, name);
  }
  for (const game of games ?? []) {
    for (const rom of game.lacking) found.push({ status: 'missing', name: '', game: game.name, rom: rom.name, note: '' });
  }
  return found;
}
