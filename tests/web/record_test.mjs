// A file's record and a pick's set (web/lib/record.js) in Node: tables of cases, each an
// extractor's answer (or a file durk did not check), its checksums and the DATs, against the
// whole catalogue row it makes (every key, in order, undefined told from missing) and its CSV
// line; then a pick's records against the whole set they make (the statuses, the games, the
// files to look at, the intros table and the images DAT's entries), and the set's files to
// download made of it.
//
//   node record_test.mjs
import { createHash } from 'node:crypto';
import { finish, same } from './harness.mjs';

// The page's modules where they are: web/package.json makes Node read them as ES modules.
const { checkedFile, failedSums, messageOf, noSums, recordOf, setFilesOf, setOf, toldFile, wantedOf } =
  await import('../../web/lib/record.js');
const { datIndex } = await import('../../web/lib/dat-lookup.js');
const { imagesDat, introsDat, missingList } = await import('../../web/lib/dat-write.js');
const { fixDat } = await import('../../web/lib/games.js');
const { catalogueText } = await import('../../web/lib/catalogue.js');

// Checksums that look like the hashers' (lower-case hex of their length), each its own.
const sumsOf = (label) => ({
  crc32: createHash('md5').update(`crc ${label}`).digest('hex').slice(0, 8),
  md5: createHash('md5').update(label).digest('hex'),
  sha1: createHash('sha1').update(label).digest('hex'),
});
// A row as it stands: every key in its order, a key set to undefined told from one not there.
const entries = (row) => Object.entries(row).map(([key, value]) => [key, value === undefined ? '(undefined)' : value]);
const csvLine = (row) => catalogueText([row]).split('\r\n')[1];

// ---- messageOf ----

for (const [what, lines, expected] of [
  ['the first line of a kind', [['banner\n', ''], ['\n', ''], ['Intro found\n', 'ok'], ['more\n', 'ok'], ['\n', '']], 'Intro found'],
  ['a name with a line feed goes on in lines of no kind', [['Can\'t open a\n', 'err'], ['b\n', ''], ['\n', ''], ['after\n', '']],
    'Can\'t open a\nb'],
  ['no line of a kind', [['text\n', ''], ['\n', '']], ''],
  ['nothing', [], ''],
]) same(messageOf(lines), expected, `messageOf: ${what}`);

// ---- a file's record ----

const written = 0; // the image-written code, as the module gives it (any number stands for it)
const lines = [['\'game.gba\': intro found\n', 'ok'], ['durk-game.gba written\n', 'ok'], ['\n', '']];
const answerOf = (fields) => ({
  lines, result: written, outputName: 'durk-game.gba', opened: true, size: 4096, startAddress: 0x080000c0,
  introStartAddress: 0x08000800, offset: 0x800, length: 0x300, inputSize: null, ...fields,
});
const input = sumsOf('game.gba');
const image = sumsOf('durk-game.gba');
const intro = sumsOf('intro');
const offered = { name: 'durk-game.gba', savedName: 'durk-game.gba', blob: { size: 4096 } };
const dat = { name: 'set.dat', games: [
  { name: 'Game', roms: [{ name: 'game.gba', size: 4096, crc: input.crc32, md5: input.md5, sha1: input.sha1 }] },
  { name: 'Other', roms: [{ name: 'other.gba', size: 4096, crc: 'ffffffff', sha1: 'f'.repeat(40) }] },
] };
const index = datIndex([dat]);
const base = [['name', 'game.gba'], ['size', 4096], ['result', 0], ['message', '\'game.gba\': intro found'],
  ['start_address', 0x080000c0], ['intro_start_address', 0x08000800], ['intro_file_offset', 0x800], ['intro_length', 0x300]];
const columns = (prefix, sums) => ['crc32', 'md5', 'sha1'].map((kind) => [prefix + kind, sums === null ? '(undefined)' : sums[kind]]);
const hex = (n) => '0x' + n.toString(16).padStart(8, '0');
const baseCsv = 'game.gba,4096,0,\'game.gba\': intro found,0x080000c0,0x08000800,0x00000800,0x00000300';
const sumsCsv = (...parts) => parts.map((sums) => (sums === null ? ',,' : `${sums.crc32},${sums.md5},${sums.sha1}`)).join(',');

const cases = [
  ['an image written, no DAT', { name: 'game.gba', size: 4096 }, answerOf({}), true, { input, image, intro }, null,
    [...base, ...columns('', input), ...columns('image_', image), ...columns('intro_', intro)],
    `${baseCsv},${sumsCsv(input, image, intro)},,,`],
  ['an image written, verified by the DAT', { name: 'game.gba', size: 4096 }, answerOf({}), true, { input, image, intro }, index,
    [...base, ...columns('', input), ...columns('image_', image), ...columns('intro_', intro),
      ['dat_game', 'Game'], ['dat_rom', 'game.gba'], ['dat_status', 'verified']],
    `${baseCsv},${sumsCsv(input, image, intro)},Game,game.gba,verified`],
  ['another name\'s bytes, bad under the name of a rom', { name: 'other.gba', size: 4096 },
    answerOf({ lines: [['\'other.gba\': no intro\n', 'warn'], ['\n', '']], result: 3, outputName: 'durk-other.gba' }), false,
    { input: sumsOf('other'), image: null, intro: null }, index,
    [['name', 'other.gba'], ['size', 4096], ['result', 3], ['message', '\'other.gba\': no intro'],
      ['start_address', 0x080000c0], ['intro_start_address', 0x08000800], ['intro_file_offset', 0x800], ['intro_length', 0x300],
      ...columns('', sumsOf('other')), ['dat_game', 'Other'], ['dat_rom', 'other.gba'], ['dat_status', 'bad']],
    `other.gba,4096,3,'other.gba': no intro,0x080000c0,0x08000800,0x00000800,0x00000300,${sumsCsv(sumsOf('other'))},,,,,,,Other,other.gba,bad`],
  ['unknown to the DAT, a zip\'s file (its size from the entry), no intro length', { name: 'z.zip/a.gba', size: undefined },
    answerOf({ inputSize: 100, length: -1, result: 3 }), false, { input: sumsOf('a'), image: null, intro: null }, index,
    [['name', 'z.zip/a.gba'], ['size', 100], ['result', 3], ['message', '\'game.gba\': intro found'],
      ['start_address', 0x080000c0], ['intro_start_address', 0x08000800], ['intro_file_offset', 0x800],
      ['intro_length', 0xffffffff], ...columns('', sumsOf('a')), ['dat_game', '(undefined)'], ['dat_rom', '(undefined)'],
      ['dat_status', 'unknown']],
    `z.zip/a.gba,100,3,'game.gba': intro found,0x080000c0,0x08000800,0x00000800,${hex(0xffffffff)},${sumsCsv(sumsOf('a'))},,,,,,,,,unknown`],
  ['a file durk could not open: no checksums, no size, not looked up', { name: 'gone.gba', size: 10 },
    answerOf({ opened: false, result: 2, lines: [['Can\'t open inputfile \'gone.gba\'\n', 'err'], ['\n', '']] }), false, noSums, index,
    [['name', 'gone.gba'], ['size', '(undefined)'], ['result', 2], ['message', 'Can\'t open inputfile \'gone.gba\''],
      ['start_address', 0x080000c0], ['intro_start_address', 0x08000800], ['intro_file_offset', 0x800], ['intro_length', 0x300]],
    'gone.gba,,2,Can\'t open inputfile \'gone.gba\',0x080000c0,0x08000800,0x00000800,0x00000300,,,,,,,,,,,,'],
  ['an image whose bytes could not be read, and a failed intro', { name: 'game.gba', size: 4096 }, answerOf({}), true,
    { input, image: null, intro: { failed: 'out of memory' } }, null,
    [...base, ...columns('', input), ...columns('image_', null), ...columns('intro_', null)],
    `${baseCsv},${sumsCsv(input, null, null)},,,`],
  ['a hashing that failed as a whole: every column asked, empty; not looked up', { name: 'game.gba', size: 4096 }, answerOf({}), true,
    failedSums(new Error('the hasher stopped')), index,
    [...base, ...columns('', null), ...columns('image_', null), ...columns('intro_', null)],
    `${baseCsv},${sumsCsv(null, null, null)},,,`],
];
for (const [what, item, answer, isWritten, sums, datsIndex, expected, expectedCsv] of cases) {
  const wanted = wantedOf(item.name, answer, isWritten);
  const record = recordOf(checkedFile(item, answer, wanted, isWritten ? offered : undefined), sums, datsIndex);
  same(entries(record.row), expected, `recordOf: ${what}: the whole row`);
  same(csvLine(record.row), expectedCsv, `recordOf: ${what}: its CSV line`);
  same(record.sums, sums, `recordOf: ${what}: its checksums kept`);
}
same(wantedOf('game.gba', answerOf({}), true), { input: 'game.gba', image: 'durk-game.gba', intro: [0x800, 0x300] },
  'wantedOf: an image written: the file, its image and its intro');
same(wantedOf('game.gba', answerOf({}), false), { input: 'game.gba', image: null, intro: null }, 'wantedOf: no image: the file alone');
same(wantedOf('game.gba', answerOf({ opened: false }), false), { input: null, image: null, intro: null },
  'wantedOf: a file not opened: nothing');
same(failedSums('no memory'), { input: { failed: 'no memory' }, image: { failed: 'no memory' }, intro: { failed: 'no memory' } },
  'failedSums: every part failed, with the reason');

for (const [what, item, line, expected] of [
  ['a file the browser could not check', { name: 'a.gba', size: 7 }, '(The browser stopped the work on \'a.gba\': gone)',
    [['name', 'a.gba'], ['size', 7], ['message', '(The browser stopped the work on \'a.gba\': gone)']]],
  ['a zip\'s file that cannot be unpacked: the entry\'s size', { name: 'z.zip/b', entry: { size: 12 } },
    '\'z.zip/b\' cannot be unpacked: bad', [['name', 'z.zip/b'], ['size', 12], ['message', '\'z.zip/b\' cannot be unpacked: bad']]],
  ['a zip that holds no files', { name: 'e.zip', size: 22 }, '\'e.zip\' holds no files',
    [['name', 'e.zip'], ['size', 22], ['message', '\'e.zip\' holds no files']]],
]) {
  const record = recordOf(toldFile(item, line), noSums, index);
  same(entries(record.row), expected, `recordOf, told: ${what}: the whole row, no checksums, not looked up`);
  same(record.image, undefined, `recordOf, told: ${what}: no image`);
}

// ---- a pick's set ----

// Four images, two of them carrying the same intro, one file verified under another name, one
// a duplicate of another's bytes, one without an image; a DAT of three games.
const introA = sumsOf('intro A');
const introB = sumsOf('intro B');
const imageOf = (name) => ({ name: `durk-${name}`, savedName: `durk-${name}`, blob: { size: 64 } });
const setDat = { name: 'set.dat', games: [
  { name: 'One', roms: [{ name: 'one.gba', size: 64, ...(({ crc32, md5, sha1 }) => ({ crc: crc32, md5, sha1 }))(sumsOf('one')) }] },
  { name: 'Two', roms: [{ name: 'two.gba', size: 64, sha1: sumsOf('two').sha1 },
    { name: 'two-b.gba', size: 64, sha1: sumsOf('two b').sha1 }] },
  { name: 'Three', roms: [{ name: 'three.gba', size: 64, sha1: sumsOf('three').sha1 }] },
] };
const setIndex = datIndex([setDat]);
const pickOf = (datsIndex) => [
  ['one.gba', 'one', introA], ['renamed.gba', 'two', introB], ['copy.gba', 'one', introA], ['none.gba', 'none', null],
  ['stray.gba', 'stray', introA],
].map(([name, bytes, introSums]) => {
  const answer = answerOf({ outputName: `durk-${name}`, length: 64, result: introSums === null ? 3 : written });
  const wanted = wantedOf(name, answer, introSums !== null);
  return recordOf(checkedFile({ name, size: 64 }, answer, wanted, introSums === null ? undefined : imageOf(name)),
    { input: { ...sumsOf(bytes) }, image: introSums === null ? null : sumsOf(`durk-${name}`), intro: introSums }, datsIndex);
});
const told = recordOf(toldFile({ name: 'e.zip', size: 22 }, '\'e.zip\' holds no files'), noSums, setIndex);
const intros = [
  { sha1: introA.sha1, md5: introA.md5, crc32: introA.crc32, size: 64,
    images: [{ name: 'one.gba', datGame: 'One' }, { name: 'copy.gba', datGame: 'One' }, { name: 'stray.gba' }],
    first: imageOf('one.gba') },
  { sha1: introB.sha1, md5: introB.md5, crc32: introB.crc32, size: 64, images: [{ name: 'renamed.gba', datGame: 'Two' }],
    first: imageOf('renamed.gba') },
];
const images = ['one.gba', 'renamed.gba', 'copy.gba', 'stray.gba'].map((name) =>
  ({ savedName: `durk-${name}`, size: 64, ...sumsOf(`durk-${name}`) }));
const rom = (game, index) => setDat.games.find(({ name }) => name === game).roms[index];
same(setOf([...pickOf(setIndex), told], setIndex), {
  statuses: { verified: 3, bad: 0, unknown: 2, looked: 5 },
  games: [
    { name: 'One', status: 'complete', needed: [rom('One', 0)], lacking: [] },
    { name: 'Two', status: 'incomplete', needed: [rom('Two', 0), rom('Two', 1)], lacking: [rom('Two', 1)] },
    { name: 'Three', status: 'missing', needed: [rom('Three', 0)], lacking: [rom('Three', 0)] },
  ],
  gameCounts: { complete: 1, incomplete: 1, missing: 1 },
  problems: [
    { status: 'verified', name: 'renamed.gba', game: 'Two', rom: 'two.gba', note: '' },
    { status: 'verified', name: 'copy.gba', game: 'One', rom: 'one.gba', note: '' },
    { status: 'duplicate', name: 'copy.gba', game: 'One', rom: 'one.gba', note: 'one.gba' },
    { status: 'unknown', name: 'none.gba', game: '', rom: '', note: '' },
    { status: 'unknown', name: 'stray.gba', game: '', rom: '', note: '' },
    { status: 'missing', name: '', game: 'Two', rom: 'two-b.gba', note: '' },
    { status: 'missing', name: '', game: 'Three', rom: 'three.gba', note: '' },
  ],
  intros, images,
}, 'setOf: a pick against a DAT: statuses, games, the files to look at, the intros most carried first, the images');
same(setOf([...pickOf(null), told], null), {
  statuses: null, games: null, gameCounts: null,
  problems: [{ status: 'duplicate', name: 'copy.gba', game: '', rom: '', note: 'one.gba' }],
  intros: intros.map((entry) => ({ ...entry, images: entry.images.map(({ name }) => ({ name })) })), images,
}, 'setOf: a pick without a DAT: no statuses or games, the duplicates alone, the intros and images all the same');
// Intros carried as often are listed by their SHA-1.
const [low, high] = [introA, introB].sort((a, b) => (a.sha1 < b.sha1 ? -1 : 1));
const tied = [['b.gba', high], ['a.gba', low]].map(([name, introSums]) => recordOf(
  checkedFile({ name, size: 64 }, answerOf({ length: 64 }), wantedOf(name, answerOf({}), true), imageOf(name)),
  { input: sumsOf(name), image: sumsOf(`durk-${name}`), intro: introSums }, null));
same(setOf(tied, null).intros.map(({ sha1 }) => sha1), [low.sha1, high.sha1], 'setOf: intros carried as often, by SHA-1');
same(setOf([], null), { statuses: null, games: null, gameCounts: null, problems: [], intros: [], images: [] }, 'setOf: no records');


// The set's files: each writer handed the set's own part and the pick's facts.
const facts = { dats: ['set.dat', 'more.dat'], first: 'one.gba', imageCount: 7, date: '2026-12-31', version: '9.8.7' };
const withDat = setOf([...pickOf(setIndex), told], setIndex);
same(setFilesOf(withDat, facts), {
  missing: missingList(withDat.games.filter((game) => game.status === 'missing')),
  fixdat: fixDat({ dats: facts.dats, date: facts.date, version: facts.version, games: withDat.games }),
  intros: introsDat({ first: 'one.gba', imageCount: 7, date: facts.date, version: facts.version, intros: withDat.intros }),
  images: imagesDat({ first: 'one.gba', imageCount: 7, date: facts.date, version: facts.version, images: withDat.images }),
}, 'setFilesOf: with a DAT, the missing games, the fixdat, the intros and images DATs of the set');
same(Object.entries(setFilesOf(setOf(pickOf(null), null), facts)).map(([name, text]) => [name, text === null ? null : typeof text]),
  [['missing', null], ['fixdat', null], ['intros', 'string'], ['images', 'string']],
  'setFilesOf: without a DAT, no missing games and no fixdat');

finish('record');
