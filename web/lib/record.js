// A file's record, made in one place from what durk and the hashers said of it, and a pick's
// records turned into its set: plain functions, with neither DOM nor workers.
//
// A file's record goes through two steps. Once its report is in, it is a file: its name, the
// report's columns of the catalogue (base), what its checksums are asked of (wanted: { input,
// image, intro }, see workers/hasher.js, each null where not asked) and its image as offered. Once
// its checksums are in, and the DATs known, it is a record: the file with its checksums (sums, as
// workers/hasher.js gives them) and its catalogue row (lib/catalogue.js's columns), the base
// columns, the checksums asked and the DAT's entry.
//
//   messageOf(lines) -> the result's first message, whole (the catalogue's message)
//   wantedOf(name, answer, written) -> wanted: the checksums to ask for a file durk checked
//   checkedFile({ name, size }, answer, wanted, image) -> file   answer: the extractor's (with
//     lines), image: the offered image or undefined
//   toldFile({ name, size, entry }, line) -> file   a file of the pick that durk did not check:
//     its one line, and no checksums
//   failedSums(error) -> sums with every part failed, for a hashing that failed as a whole
//   recordOf(file, sums, index) -> record   index: lib/dat-lookup.js datIndex's, or null without a DAT
//   setOf(records, index) -> { statuses, games, gameCounts, problems, intros, images }
//     statuses: how many files the DATs verify, find bad and do not know, with looked, how many
//     were looked up; games and gameCounts: lib/games.js setGames's (null without a DAT);
//     problems: lib/games.js problems'; intros: the distinct intros, most carried first, each
//     { sha1, md5, crc32, size, images: [{ name, datGame }], first: the image of the first file
//     that carries it }; images: the images with their checksums, as lib/dat-write.js imagesDat takes them
//   setFilesOf(set, { dats, first, imageCount, date, version }) -> { missing, fixdat, intros, images }
//     the texts of durk-missing.txt and durk-fixdat.dat (null without a DAT), durk-intros.dat and
//     durk-images.dat; set: setOf's; dats: the DATs' names; first: the pick's first input;
//     imageCount: the images durk made; date: the day (YYYY-MM-DD); version: durk's
import { lookup } from './dat-lookup.js';
import { imagesDat, introsDat, missingList } from './dat-write.js';
import { fixDat, problems, setGames } from './games.js';

export const parts = [['input', ''], ['image', 'image_'], ['intro', 'intro_']];
export const noSums = Object.freeze({ input: null, image: null, intro: null });
const nothingWanted = Object.freeze({ input: null, image: null, intro: null });
export const kinds = ['crc32', 'md5', 'sha1'];
const statusNames = ['verified', 'bad', 'unknown'];

// The first line the module gave a kind, with the lines of no kind that go on with it (a name
// with a line feed) up to the empty line that ends the report.
export function messageOf(lines) {
  const at = lines.findIndex(([, kind]) => kind !== '');
  if (at < 0) return '';
  let message = lines[at][0];
  for (let i = at + 1; i < lines.length && lines[i][1] === '' && lines[i][0] !== '\n'; ++i) message += lines[i][0];
  return message.replace(/\n$/, '');
}

// A file durk could not open has no checksums: none are made up from no bytes.
export function wantedOf(name, answer, written) {
  return { input: answer.opened ? name : null, image: written ? answer.outputName : null,
    intro: written ? [answer.offset, answer.length] : null };
}

export function checkedFile({ name, size }, answer, wanted, image) {
  return {
    name, wanted, image,
    base: {
      name, size: answer.opened ? answer.inputSize ?? size : undefined, result: answer.result, message: messageOf(answer.lines),
      start_address: answer.startAddress, intro_start_address: answer.introStartAddress,
      intro_file_offset: answer.offset, intro_length: answer.length >>> 0,
    },
  };
}

export function toldFile({ name, size, entry }, line) {
  return { name, wanted: nothingWanted, image: undefined, base: { name, size: size ?? entry?.size, message: line } };
}

export function failedSums(error) {
  const failed = { failed: String(error?.message ?? error) };
  return { input: failed, image: failed, intro: failed };
}

export function recordOf(file, sums, index) {
  const row = { ...file.base };
  for (const [part, prefix] of parts)
    if (file.wanted[part] !== null) for (const kind of kinds) row[prefix + kind] = sums[part]?.[kind];
  if (index !== null && row.sha1) {
    const { status, game, rom } = lookup(index, { name: row.name, size: row.size, crc32: row.crc32, md5: row.md5, sha1: row.sha1 });
    Object.assign(row, { dat_game: game?.name, dat_rom: rom?.name, dat_status: status });
  }
  return { ...file, sums, row };
}

// The distinct intros of the files, by the SHA-1 of their bytes, most carried first, then by
// SHA-1 (as durk-intros.dat lists them).
function introsOf(records) {
  const intros = new Map();
  for (const { row, image } of records) {
    if (!row.intro_sha1 || !row.intro_md5 || !row.intro_crc32) continue; // no image, or unread
    let intro = intros.get(row.intro_sha1);
    if (intro === undefined) {
      intro = { sha1: row.intro_sha1, md5: row.intro_md5, crc32: row.intro_crc32, size: row.intro_length,
        images: [], first: image };
      intros.set(row.intro_sha1, intro);
    }
    intro.images.push({ name: row.name, datGame: row.dat_game });
  }
  return [...intros.values()].sort((a, b) => b.images.length - a.images.length ||
    (a.sha1 < b.sha1 ? -1 : a.sha1 > b.sha1 ? 1 : 0));
}

export function setOf(records, index) {
  let statuses = null;
  let games = null;
  let gameCounts = null;
  if (index !== null) {
    const looked = records.filter(({ row }) => row.dat_status !== undefined);
    statuses = Object.fromEntries(statusNames.map((status) => [status, looked.filter(({ row }) => row.dat_status === status).length]));
    statuses.looked = looked.length;
    ({ games, counts: gameCounts } = setGames(index, looked.map(({ row }) =>
      ({ name: row.name, size: row.size, crc32: row.crc32, md5: row.md5, sha1: row.sha1 }))));
  }
  const found = problems(records.filter(({ row }) => row.sha1).map(({ row }) => ({ name: row.name, size: row.size,
    sha1: row.sha1, status: row.dat_status, game: row.dat_game, rom: row.dat_rom })), games);
  const images = records.filter(({ row, image }) => image !== undefined && row.image_sha1 && row.image_md5 && row.image_crc32)
    .map(({ row, image }) => ({ savedName: image.savedName, size: image.blob.size,
      crc32: row.image_crc32, md5: row.image_md5, sha1: row.image_sha1 }));
  return { statuses, games, gameCounts, problems: found, intros: introsOf(records), images };
}

export function setFilesOf({ games, intros, images }, { dats, first, imageCount, date, version }) {
  return {
    missing: games === null ? null : missingList(games.filter((game) => game.status === 'missing')),
    fixdat: games === null ? null : fixDat({ dats, date, version, games }),
    intros: introsDat({ first, imageCount, date, version, intros }),
    images: imagesDat({ first, imageCount, date, version, images }),
  };
}
