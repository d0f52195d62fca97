// The page's modules on their own, in Node, where they are in web/: the pick's logic (app/pick.js)
// on a table of picks, its checks answered by the test in orders of its choosing; and the
// libraries of lib/: unzip.js on real zips made by Debian's zip and by fflate (every listing
// and every file's bytes against the folder the zip was made from), checksums.js against Node's
// own crypto and zlib, catalogue.js against whole expected texts, and the memory a 500 MiB zip
// needs.
//
//   node modules_test.mjs --npm DIR
//
// --npm names a folder where `npm ci` installed web/package.json's packages (fflate and
// hash-wasm, which the site's lib/ holds, and fflate to make zips as other programs do). Needs
// Debian's zip on PATH.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { check, finish, packagesIn, parseOptions, same, sha256 } from './harness.mjs';
import { useSiteLibraries } from './site-libraries.mjs';

const options = parseOptions(['npm']);
const fflate = packagesIn(options.npm)('fflate');
useSiteLibraries(options.npm);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-modules-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// The page's modules where they are: web/package.json makes Node read them as ES modules.
const unzipUrl = new URL('../../web/lib/unzip.js', import.meta.url).href;
const { folderName, zipEntries, entryBlob, entryPieces, deepest, nestedTooDeep } = await import(unzipUrl);
const { isZip } = await import('../../web/lib/sniff.js');
const { checksums, ReadFailed, crc32Joined, crc32WithZeros } = await import('../../web/lib/checksums.js');
const { catalogueText, catalogueBlob, catalogueColumns } = await import('../../web/lib/catalogue.js');
const { runPick, pickQueue } = await import('../../web/app/pick.js');

// ---- pick.js ----

// A pick run with checks of the test's own: each file's answer comes after the delay the case
// gives it (so answers arrive in any order), or is a zip's listing, or a failure. What is kept:
// every file shown, in order, with what it was shown with; the order the checks were made in;
// the most checks at work at once, and of big files; the counts.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function pickRun(names, { delays = {}, zips = {}, fails = {}, sizes = {}, capacity = 3 }) {
  const checked = [];
  const failures = { ...fails };
  let atWork = 0;
  let bigAtWork = 0;
  const most = { atWork: 0, big: 0 };
  const check = async ({ name, file, entry }, { alone }) => {
    const size = file?.size ?? entry?.size;
    const big = size > 100;
    checked.push(alone ? `${name} (alone)` : name);
    atWork += 1;
    bigAtWork += big ? 1 : 0;
    most.atWork = Math.max(most.atWork, atWork);
    most.big = Math.max(most.big, bigAtWork);
    try {
      await sleep(delays[name] ?? 1);
      if (failures[name] > 0) {
        failures[name] -= 1;
        throw new Error(`the extractor stopped on ${name}`);
      }
      if (zips[name] !== undefined) return { zip: zips[name] };
      if (name.endsWith('.dat')) return { dat: name.startsWith('bad') ? { error: 'line 1: no root element' } : { name, games: [] } };
      if (name.endsWith('.txt')) return { unreadable: 'damaged: its CRC32 does not match' };
      return { lines: [[`Checking '${name}'\n`, '']], image: name.includes('intro') ? {} : null };
    } finally {
      atWork -= 1;
      bigAtWork -= big ? 1 : 0;
    }
  };
  const shown = [];
  const counts = await runPick(names.map((name) => ({ name, file: { size: sizes[name] ?? 1 }, size: sizes[name] ?? 1 })), {
    check, capacity, bigAbove: 100,
    show: ({ name }, answer) => shown.push([name, answer.lines?.[0][0] ?? answer.line ?? answer.failed ??
      (answer.empty ? 'holds no files' : answer.dat.error ?? answer.dat.name)]),
  });
  return { shown, checked, most, counts };
}
const zipOf = (...names) => ({ entries: names.map(([name, error = null]) => ({ name, size: 1, error })), error: null });
const pickCases = [
  ['answers that come last to first are shown first to last',
    [['a', 'b-intro', 'c', 'd'], { delays: { a: 40, 'b-intro': 30, c: 20, d: 10 }, capacity: 4 }],
    { shown: [['a', "Checking 'a'\n"], ['b-intro', "Checking 'b-intro'\n"], ['c', "Checking 'c'\n"], ['d', "Checking 'd'\n"]],
      checked: ['a', 'b-intro', 'c', 'd'], most: { atWork: 4, big: 0 }, counts: { files: 4, images: 1, dats: 0 } }],
  ['no more checks at once than the capacity',
    [['a', 'b', 'c', 'd', 'e'], { capacity: 2 }],
    { shown: ['a', 'b', 'c', 'd', 'e'].map((name) => [name, `Checking '${name}'\n`]),
      checked: ['a', 'b', 'c', 'd', 'e'], most: { atWork: 2, big: 0 }, counts: { files: 5, images: 0, dats: 0 } }],
  ["a zip's files take its place and are checked before the rest; one that cannot be read is a line",
    [['a', 'set.zip', 'z'], { capacity: 2, delays: { a: 30 },
      zips: { 'set.zip': zipOf(['set/x'], ['set/inner.zip', 'damaged: it ends early'], ['set/y.txt'], ['set/y-intro']) } }],
    { shown: [['a', "Checking 'a'\n"], ['set/x', "Checking 'set/x'\n"], ['set/inner.zip', 'damaged: it ends early'],
      ['set/y.txt', 'damaged: its CRC32 does not match'], ['set/y-intro', "Checking 'set/y-intro'\n"], ['z', "Checking 'z'\n"]],
      checked: ['a', 'set.zip', 'set/x', 'set/y.txt', 'set/y-intro', 'z'], most: { atWork: 2, big: 0 },
      counts: { files: 6, images: 1, dats: 0 } }],
  ['a zip without files and an unreadable one: each its line, each counted',
    [['empty.zip', 'bad.zip', 'a'], { zips: { 'empty.zip': zipOf(), 'bad.zip': { entries: [], error: 'not a zip: no end record' } } }],
    { shown: [['empty.zip', 'holds no files'], ['bad.zip', 'not a zip: no end record'], ['a', "Checking 'a'\n"]],
      checked: ['empty.zip', 'bad.zip', 'a'], most: { atWork: 3, big: 0 }, counts: { files: 3, images: 0, dats: 0 } }],
  ['DATs read are counted apart; one that is no DAT is a file of the pick',
    [['set.dat', 'a', 'bad.dat'], {}],
    { shown: [['set.dat', 'set.dat'], ['a', "Checking 'a'\n"], ['bad.dat', 'line 1: no root element']],
      checked: ['set.dat', 'a', 'bad.dat'], most: { atWork: 3, big: 0 }, counts: { files: 2, images: 0, dats: 1 } }],
  ['a check that fails is tried once more, alone, and its answer shown in its place',
    [['a', 'b', 'c'], { fails: { b: 1 }, delays: { b: 5 } }],
    { shown: [['a', "Checking 'a'\n"], ['b', "Checking 'b'\n"], ['c', "Checking 'c'\n"]],
      checked: ['a', 'b', 'c', 'b (alone)'], most: { atWork: 3, big: 0 }, counts: { files: 3, images: 0, dats: 0 } }],
  ['a check that fails twice is shown failed, for its own file only',
    [['a', 'b', 'c'], { fails: { b: 2 } }],
    { shown: [['a', "Checking 'a'\n"], ['b', 'the extractor stopped on b'], ['c', "Checking 'c'\n"]],
      checked: ['a', 'b', 'c', 'b (alone)'], most: { atWork: 3, big: 0 }, counts: { files: 3, images: 0, dats: 0 } }],
  ['big files one at a time, small ones beside them',
    [['big1', 'big2', 's1', 'big3', 's2'], { sizes: { big1: 200, big2: 200, big3: 200 }, delays: { big1: 20, big2: 20, big3: 20 } }],
    { shown: ['big1', 'big2', 's1', 'big3', 's2'].map((name) => [name, `Checking '${name}'\n`]),
      checked: ['big1', 's1', 's2', 'big2', 'big3'], most: { atWork: 3, big: 1 }, counts: { files: 5, images: 0, dats: 0 } }],
];
for (const [what, [names, setting], expected] of pickCases) same(await pickRun(names, setting), expected, `runPick: ${what}`);

// Picks one after the other, in the order they came, a pick whose files are still being found
// included; one without files changes nothing; one that fails is told, and the next goes on.
{
  const handled = [];
  const enqueue = pickQueue(async (files) => {
    if (files[0] === 'broken') throw new Error('the pick could not be handled');
    handled.push(`start ${files.join(' ')}`);
    await sleep(10);
    handled.push(`end ${files.join(' ')}`);
  }, (error) => handled.push(`error ${error.message}`));
  enqueue(sleep(30).then(() => ['dropped']));
  enqueue(['picked']);
  enqueue([]);
  enqueue(['broken']);
  enqueue(['last']);
  await sleep(150);
  same(handled, ['start dropped', 'end dropped', 'start picked', 'end picked', 'error the pick could not be handled',
    'start last', 'end last'], 'pickQueue: picks in the order they came, one at a time');
}

// ---- unzip.js ----

same([
  [[0x50, 0x4b, 3, 4, 20], true], [[0x50, 0x4b, 5, 6], true], [[0x50, 0x4b, 1, 2], false],
  [[0x50, 0x4b, 3], false], [[], false], [[0x2e, 0x00, 0x00, 0xea], false], [[0x50, 0x4b, 7, 8], false],
].map(([bytes]) => isZip(Uint8Array.from(bytes))), [true, true, false, false, false, false, false],
'isZip: a local header or an empty zip\'s end record, and nothing else');
same(['Set.zip', 'Set.ZIP', 'set.Zip', 'a.zip.zip', '.zip', 'a.gba', 'zip', 'a.zipx'].map(folderName),
  ['Set', 'Set', 'set', 'a.zip', '.zip', 'a.gba', 'zip', 'a.zipx'],
  'folderName: a trailing .zip in any case goes');

// A tree of files: a string or bytes is a file, an object a folder, { zip: tree, how } a zip of
// that tree made by `how`.
const bytesOf = (leaf) => (typeof leaf === 'string' ? Buffer.from(leaf) : Buffer.from(leaf));
let made = 0;
function zipWithDebian(tree, flags = []) {
  const folder = fs.mkdtempSync(path.join(work, 'tree-'));
  const names = materialize(tree, folder);
  const zip = path.join(work, `made-${made++}.zip`);
  if (names.length === 0) return emptyZip();
  execFileSync('zip', ['-q', '-r', '-X', ...flags, zip, ...names], { cwd: folder, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  return fs.readFileSync(zip);
}
function zipWithFflate(tree, { level = 6, stream = false } = {}) {
  const files = {};
  const flat = (node, prefix) => {
    for (const [name, leaf] of Object.entries(node)) {
      if (isFolder(leaf)) flat(leaf, prefix + name + '/');
      else files[prefix + name] = new Uint8Array(leafBytes(leaf));
    }
  };
  flat(tree, '');
  if (!stream) return Buffer.from(fflate.zipSync(files, { level }));
  // As a stream: sizes and CRC32 after each file's data, in data descriptors.
  const chunks = [];
  const zip = new fflate.Zip((error, chunk) => {
    if (error) throw error;
    chunks.push(chunk);
  });
  for (const [name, data] of Object.entries(files)) {
    const file = new fflate.ZipDeflate(name, { level });
    zip.add(file);
    file.push(data, true);
  }
  zip.end();
  return Buffer.concat(chunks);
}
const emptyZip = () => Buffer.from([0x50, 0x4b, 5, 6, ...new Array(18).fill(0)]);
const isFolder = (leaf) => typeof leaf === 'object' && !(leaf instanceof Uint8Array) && !leaf.zip;
// A zip in a tree is made once, so that its listing and the zip that holds it agree.
const leafBytes = (leaf) => (leaf.zip ? (leaf.made ??= leaf.how(leaf.zip)) : bytesOf(leaf));
function materialize(tree, folder) {
  for (const [name, leaf] of Object.entries(tree)) {
    if (isFolder(leaf)) {
      fs.mkdirSync(path.join(folder, name));
      materialize(leaf, path.join(folder, name));
    } else {
      fs.writeFileSync(path.join(folder, name), leafBytes(leaf));
    }
  }
  return Object.keys(tree);
}
// What a folder walk of the unpacked tree gives: depth first, each folder by name in code units;
// a zip in a zip in a zip (depth) is the one entry that says it is nested too deep.
function walk(tree, prefix, depth = 1) {
  const out = [];
  const opened = (leaf) => leaf.zip && depth < deepest;
  const names = Object.keys(tree).map((name) => [opened(tree[name]) ? name.replace(/\.zip$/i, '') : name, name]);
  names.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  for (const [shown, name] of names) {
    const leaf = tree[name];
    if (isFolder(leaf)) out.push(...walk(leaf, prefix + shown + '/', depth));
    else if (opened(leaf)) out.push(...walk(leaf.zip, prefix + shown + '/', depth + 1));
    else if (leaf.zip) out.push({ name: prefix + name, size: leafBytes(leaf).length, error: nestedTooDeep, sha256: null });
    else out.push({ name: prefix + name, size: bytesOf(leaf).length, error: null, sha256: sha256(bytesOf(leaf)) });
  }
  return out;
}
async function listing(bytes, name) {
  const { entries, error } = await zipEntries(new Blob([bytes]), name);
  const shown = [];
  for (const entry of entries) {
    const data = await entryBlob(entry).then(
      async (blob) => sha256(new Uint8Array(await blob.arrayBuffer())),
      (failure) => `rejected: ${failure.message}`);
    shown.push({ name: entry.name, size: entry.size, error: entry.error, sha256: entry.error ? null : data });
  }
  return { entries: shown, error };
}

const random = (size) => randomBytes(size);
const compressible = (size) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 7) % 251 < 40 ? 0 : i & 0xff));
const set = {
  'a.gba': compressible(300000),
  'B.gba': random(70000),
  'info.nfo': 'Set of two.\r\nDumped twice, verified.\r\n',
  'x.txt': 'x',
  x: { 'y.gba': compressible(5000) },
  sub: { 'c.gba': random(1000), deeper: { 'd.bin': '' }, 'Z.gba': compressible(20000) },
};
const japanese = { 'ゲーム (J).gba': compressible(4000), 'フォルダ': { 'テスト.gba': random(300) }, 'abc.gba': 'abc' };
const nested = {
  'top.gba': compressible(1000),
  'inner.zip': { zip: { 'one.gba': random(500), more: { 'two.gba': compressible(9000) } }, how: (t) => zipWithDebian(t) },
  sub: { 'Deflated.ZIP': { zip: { 'three.gba': compressible(20000), 'deepest.zip': { zip: { 'four.gba': 'four' }, how: (t) => zipWithFflate(t) } }, how: (t) => zipWithFflate(t) } },
  'inner.txt': 'sorted after the folder inner/, as a walk of the unpacked folders has it',
};

const cases = [
  ['Debian zip, deflated, a .nfo, subfolders and their directory entries', set, (t) => zipWithDebian(t)],
  ['Debian zip, every file stored', set, (t) => zipWithDebian(t, ['-0'])],
  ['Debian zip, Zip64 records', set, (t) => zipWithDebian(t, ['-fz'])],
  ['Debian zip, Japanese names', japanese, (t) => zipWithDebian(t)],
  ['fflate, deflated, Japanese names', japanese, (t) => zipWithFflate(t)],
  ['fflate, stored', set, (t) => zipWithFflate(t, { level: 0 })],
  ['fflate, streamed with data descriptors', set, (t) => zipWithFflate(t, { stream: true })],
  ['zips inside a zip, stored and deflated, and one three deep', nested, (t) => zipWithDebian(t)],
  ['zips inside a zip made by fflate', nested, (t) => zipWithFflate(t)],
];
for (const [what, tree, make] of cases) {
  const bytes = make(tree);
  for (const name of ['Set.zip', 'Set.ZIP', 'set.bin'])
    same(await listing(bytes, name), { entries: walk(tree, folderName(name) + '/'), error: null }, `${what} (as ${name})`);
}
same(await listing(emptyZip(), 'empty.zip'), { entries: [], error: null }, 'an empty zip has no files');
same(await listing(zipWithDebian({ folder: { inside: {} } }), 'dirs.zip'), { entries: [], error: null },
  'a zip of folders only has no files');

// Where the browser has no DecompressionStream for 'deflate-raw', fflate inflates: the same
// files, byte for byte (a second instance of the module, which finds none).
{
  const native = globalThis.DecompressionStream;
  globalThis.DecompressionStream = undefined;
  try {
    const withFflate = await import(`${unzipUrl}?fflate`);
    for (const [what, tree, make] of cases) {
      const { entries, error } = await withFflate.zipEntries(new Blob([make(tree)]), 'Set.zip');
      const shown = [];
      for (const entry of entries) {
        const data = await withFflate.entryBlob(entry).then(async (blob) => sha256(new Uint8Array(await blob.arrayBuffer())));
        shown.push({ name: entry.name, size: entry.size, error: entry.error, sha256: entry.error ? null : data });
      }
      same({ entries: shown, error }, { entries: walk(tree, 'Set/'), error: null }, `${what}, inflated by fflate`);
    }
  } finally {
    globalThis.DecompressionStream = native;
  }
}

// Memory that cannot be had while a file is unpacked is that, not damage: each Blob of inflated
// bytes fails to be made, as an allocation fails in a browser short of memory; a stored file,
// a slice of the zip, needs none. Also the file's bytes in one array: the same reason.
{
  const zip = zipWithDebian(set);
  const { entries } = await zipEntries(new Blob([zip]), 'Set.zip');
  const RealBlob = globalThis.Blob;
  const refused = async (take) => {
    globalThis.Blob = class extends RealBlob {
      constructor(parts, options) {
        if (parts?.some((part) => part instanceof Uint8Array)) throw new RangeError('Array buffer allocation failed');
        super(parts, options);
      }
    };
    try {
      return await take().then(() => 'unpacked', (error) => error.message);
    } finally {
      globalThis.Blob = RealBlob;
    }
  };
  const deflated = entries.find((entry) => entry.name === 'Set/a.gba');
  same(await refused(() => entryBlob(deflated)), 'out of memory', 'an allocation that fails while a file is inflated: "out of memory"');
  const native = globalThis.DecompressionStream;
  globalThis.DecompressionStream = undefined;
  try {
    const withFflate = await import(`${unzipUrl}?fflate`);
    const [again] = (await withFflate.zipEntries(new RealBlob([zip]), 'Set.zip')).entries.filter((entry) => entry.name === 'Set/a.gba');
    same(await refused(() => withFflate.entryBlob(again)), 'out of memory', 'the same where fflate inflates');
  } finally {
    globalThis.DecompressionStream = native;
  }
  // The browser's inflating that runs out of memory for its pieces.
  globalThis.DecompressionStream = class extends TransformStream {
    constructor() {
      super({ transform() { throw new RangeError('Array buffer allocation failed'); } });
    }
  };
  try {
    const starved = await import(`${unzipUrl}?starved`);
    const [again] = (await starved.zipEntries(new RealBlob([zip]), 'Set.zip')).entries.filter((entry) => entry.name === 'Set/a.gba');
    same(await starved.entryPieces(again).then(() => 'unpacked', (error) => error.message), 'out of memory',
      "a file's pieces that cannot be had while the browser inflates them: \"out of memory\"");
  } finally {
    globalThis.DecompressionStream = native;
  }
  const held = await entryPieces(deflated);
  same([sha256(Buffer.concat(held.pieces.map(({ bytes }) => bytes))), held.size, held.pieces.every(({ start }, at) =>
    start === (at === 0 ? 0 : held.pieces[at - 1].start + held.pieces[at - 1].bytes.length))],
  [sha256(set['a.gba']), set['a.gba'].length, true], "a file's bytes in the pieces it was unpacked in, as they are, in order");
  same(await entryPieces({ ...deflated, size: 2 ** 50 }).then(() => 'unpacked', (error) => error.message),
    'damaged: it is shorter than the zip says', 'a file that holds less than its zip says, unpacked in pieces: damaged');
}

// A name's bytes as the zip holds them, read by who made it: the host that made the zip (0 DOS,
// 3 Unix, 19 macOS, 10 Windows NTFS) and the UTF-8 flag (bit 11). The bytes, host and flag are
// set by hand in both headers of a zip that fflate made under a name of as many bytes.
{
  const named = (raw, host, flagged) => {
    const placeholder = 'N'.repeat(raw.length);
    const bytes = Buffer.from(fflate.zipSync({ [placeholder]: [new Uint8Array([1, 2, 3]), { os: host }] }));
    for (let at = bytes.indexOf(placeholder); at >= 0; at = bytes.indexOf(placeholder, at + 1)) raw.copy(bytes, at);
    const flag = (at) => bytes.writeUInt16LE(flagged ? bytes.readUInt16LE(at) | 0x800 : bytes.readUInt16LE(at) & ~0x800, at);
    flag(bytes.indexOf(Buffer.from([0x50, 0x4b, 3, 4])) + 6);
    const central = bytes.indexOf(Buffer.from([0x50, 0x4b, 1, 2]));
    flag(central + 8);
    return { bytes, host: bytes[central + 5] };
  };
  const cp437 = Buffer.from([0x9a, 0x62, 0x65, 0x72, 0xe2, 0x6e, 0x64, 0x2e, 0x67, 0x62, 0x61]); // "ÜberΓnd.gba" in code page 437
  const names = [
    ['DOS, no flag: code page 437', cp437, 0, false, 'ÜberΓnd.gba'],
    ['Windows NTFS, no flag: code page 437', cp437, 10, false, 'ÜberΓnd.gba'],
    ['Unix, no flag, valid UTF-8: UTF-8', Buffer.from('ゲーム.gba'), 3, false, 'ゲーム.gba'],
    ['macOS, no flag, valid UTF-8: UTF-8', Buffer.from('ゲーム.gba'), 19, false, 'ゲーム.gba'],
    ['macOS, no flag, decomposed UTF-8 as macOS stores it: as it is', Buffer.from('Pok\u0065\u0301mon.gba'), 19, false, 'Pok\u0065\u0301mon.gba'],
    ['Unix, no flag, not UTF-8: code page 437', cp437, 3, false, 'ÜberΓnd.gba'],
    ['macOS, no flag, not UTF-8: code page 437', cp437, 19, false, 'ÜberΓnd.gba'],
    ['DOS with the flag: UTF-8', Buffer.from('ゲーム.gba'), 0, true, 'ゲーム.gba'],
  ];
  const got = [];
  for (const [, raw, host, flagged] of names) {
    const { bytes, host: made } = named(raw, host, flagged);
    got.push([made, (await listing(bytes, 'names.zip')).entries.map((entry) => entry.name)]);
  }
  same(got, names.map(([, , host, , name]) => [host, [`names/${name}`]]),
    'names: each as the host that made the zip and its UTF-8 flag say (macOS ゲーム.gba never πé▓πâ╝πâá.gba)');
}

// Info-ZIP's Unicode path field: the UTF-8 name beside a name in the old code page, used only
// while its CRC32 is that of the old name.
{
  const field = (name, crcOf) => {
    const utf8 = Buffer.from(name);
    const bytes = Buffer.alloc(5 + utf8.length);
    bytes[0] = 1;
    bytes.writeUInt32LE(zlib.crc32(Buffer.from(crcOf)), 1);
    utf8.copy(bytes, 5);
    return new Uint8Array(bytes);
  };
  const bytes = Buffer.from(fflate.zipSync({
    'GAME.GBA': [new Uint8Array([1]), { os: 0, extra: { 0x7075: field('ゲーム.gba', 'GAME.GBA') } }],
    'OTHER.GBA': [new Uint8Array([2]), { os: 0, extra: { 0x7075: field('別.gba', 'RENAMED.GBA') } }],
  }));
  same((await listing(bytes, 'u.zip')).entries.map((entry) => entry.name), ['u/OTHER.GBA', 'u/ゲーム.gba'],
    'a Unicode path field names the file while its CRC32 matches the old name');
}

// Damaged, encrypted, truncated: one reason for the zip, or for the file that is damaged.
function corrupt(bytes, find, change) {
  const copy = Buffer.from(bytes);
  change(copy, find(copy));
  return copy;
}
const plain = zipWithDebian({ 'a.gba': compressible(300000), 'b.gba': random(50000) });
const storedB = random(5000);
const stored = zipWithDebian({ 'a.gba': compressible(30000), 'b.gba': storedB }, ['-0']);
const localHeader = (bytes, n) => {
  let at = -1;
  for (let i = 0; i <= n; ++i) at = bytes.indexOf(Buffer.from([0x50, 0x4b, 3, 4]), at + 1);
  return at;
};
const dataOf = (bytes, n) => {
  const at = localHeader(bytes, n);
  return at + 30 + bytes.readUInt16LE(at + 26) + bytes.readUInt16LE(at + 28);
};
const directoryOf = (bytes) => bytes.indexOf(Buffer.from([0x50, 0x4b, 1, 2]));
const encrypted = (() => {
  const folder = fs.mkdtempSync(path.join(work, 'secret-'));
  fs.writeFileSync(path.join(folder, 'a.gba'), compressible(3000));
  execFileSync('zip', ['-q', '-P', 'secret', 'secret.zip', 'a.gba'], { cwd: folder });
  return fs.readFileSync(path.join(folder, 'secret.zip'));
})();
const sha = (bytes) => sha256(bytes);
const damaged = [
  ['a stored file with one byte changed', corrupt(stored, (b) => dataOf(b, 1) + 100, (b, at) => { b[at] ^= 1; }),
    { entries: [{ name: 'd/a.gba', size: 30000, error: null, sha256: sha(compressible(30000)) },
      { name: 'd/b.gba', size: 5000, error: null, sha256: 'rejected: damaged: its CRC32 does not match' }], error: null }],
  ['a deflated file with its data changed', corrupt(plain, (b) => dataOf(b, 0) + 200, (b, at) => { for (let i = 0; i < 64; ++i) b[at + i] ^= 0x5a; }),
    null],
  ['a wrong size in the directory', corrupt(stored, (b) => directoryOf(b), (b, at) => { b.writeUInt32LE(29999, at + 24); }),
    { entries: [{ name: 'd/a.gba', size: 29999, error: null, sha256: 'rejected: damaged: it is longer than the zip says' },
      { name: 'd/b.gba', size: 5000, error: null, sha256: sha(storedB) }], error: null }],
  ['a broken central directory', corrupt(plain, (b) => directoryOf(b), (b, at) => { b[at + 2] = 9; }),
    { entries: [], error: 'damaged: its central directory is broken' }],
  ['a missing local header', corrupt(plain, (b) => localHeader(b, 1), (b, at) => { b[at + 3] = 9; }),
    { entries: [], error: 'damaged: the local header of b.gba is missing' }],
  ['an unknown compression method', corrupt(plain, (b) => directoryOf(b), (b, at) => { b.writeUInt16LE(12, at + 10); }),
    { entries: [], error: 'a.gba uses compression method 12; only stored and deflated are read' }],
  ['a zip encrypted with zip -P', encrypted, { entries: [], error: 'encrypted: a.gba needs a password' }],
  ['a zip cut in half', plain.subarray(0, plain.length >> 1),
    { entries: [], error: 'damaged or truncated: it has no end of central directory record' }],
  ['a zip without its last byte', plain.subarray(0, plain.length - 1),
    { entries: [], error: 'damaged or truncated: it has no end of central directory record' }],
  ['a zip without its first 1000 bytes', plain.subarray(1000),
    { entries: [], error: 'damaged or truncated: its central directory is cut off' }],
  ['five bytes', Buffer.from('PK\x03\x04\x00'),
    { entries: [], error: 'damaged or truncated: it has no end of central directory record' }],
  ['split into parts', corrupt(plain, (b) => b.lastIndexOf(Buffer.from([0x50, 0x4b, 5, 6])), (b, at) => { b.writeUInt16LE(1, at + 4); }),
    { entries: [], error: 'split into several files, which is not read' }],
];
for (const [what, bytes, expected] of damaged) {
  const got = await listing(bytes, 'd.zip');
  if (expected) {
    same(got, expected, `${what}: ${expected.error ?? 'the damaged file is rejected'}`);
  } else {
    const reason = got.entries[0]?.sha256 ?? got.error;
    check(got.error === null && got.entries.length === 2 &&
      ['rejected: damaged: its compressed data is broken', 'rejected: damaged: its CRC32 does not match',
        'rejected: damaged: it is shorter than the zip says', 'rejected: damaged: it is longer than the zip says'].includes(reason) &&
      got.entries[1].sha256.length === 64, `${what}: the file is rejected as damaged (${reason})`);
  }
}
// A deflated file whose directory is wrong about it: the exact reason, though the browser's
// inflating, which checks the CRC32 and size itself, only says that it failed.
for (const [what, change, reason] of [
  ['its CRC32', (b, at) => { b[at + 16] ^= 1; }, 'rejected: damaged: its CRC32 does not match'],
  ['its size, one byte more', (b, at) => { b.writeUInt32LE(b.readUInt32LE(at + 24) + 1, at + 24); }, 'rejected: damaged: it is shorter than the zip says'],
  ['its size, one byte less', (b, at) => { b.writeUInt32LE(b.readUInt32LE(at + 24) - 1, at + 24); }, 'rejected: damaged: it is longer than the zip says'],
]) {
  const got = await listing(corrupt(plain, (b) => directoryOf(b), change), 'd.zip');
  same([got.entries[0]?.sha256, got.entries[1]?.sha256.length], [reason, 64], `a deflated file whose directory is wrong about ${what}: ${reason}`);
}
// A damaged zip inside a zip: the inner zip is one entry with the reason, the rest is read.
{
  const inner = zipWithDebian({ 'x.gba': 'x' });
  const broken = Buffer.from(inner.subarray(0, inner.length - 5));
  const tree = { 'bad.zip': broken, 'good.gba': 'good' };
  same(await listing(zipWithDebian(tree), 'outer.zip'), {
    entries: [{ name: 'outer/bad.zip', size: broken.length, error: 'damaged or truncated: it has no end of central directory record', sha256: null },
      { name: 'outer/good.gba', size: 4, error: null, sha256: sha('good') }], error: null,
  }, 'a damaged zip inside a zip is one entry with its reason, and the rest is read');
}
// Zips nested deeper than the limit: the last one opened lists the next as a damaged entry.
{
  let tree = { 'core.gba': 'core' };
  for (let level = 0; level < deepest + 1; ++level) tree = { [`level${level}.zip`]: zipWithFflate(tree) };
  const { entries } = await zipEntries(new Blob([zipWithFflate(tree)]), 'nest.zip');
  same(entries.map((entry) => [entry.name.split('/').length, entry.error]),
    [[deepest + 1, nestedTooDeep]], `zips are opened ${deepest} deep and no deeper`);
}

// ---- checksums.js ----
const reference = (bytes) => ({
  crc32: zlib.crc32(bytes).toString(16).padStart(8, '0'),
  md5: createHash('md5').update(bytes).digest('hex'),
  sha1: createHash('sha1').update(bytes).digest('hex'),
});
same(await checksums(new Blob(['123456789'])),
  { crc32: 'cbf43926', md5: '25f9e794323b453885f5181f1b624d0b', sha1: 'f7c3bc1d808e04732adf679965ccc34ca7ae3441' },
  'checksums of "123456789": the known check values');
const big = Buffer.concat([random((4 << 20) * 2 + 12345)]);
for (const [what, bytes, start, length] of [
  ['an empty blob', Buffer.alloc(0), 0, 0],
  ['one byte', Buffer.from([0]), 0, 1],
  ['three pieces and a bit', big, 0, big.length],
  ['a range across pieces (an intro)', big, (4 << 20) - 3, (4 << 20) + 10],
  ['a range of length 0', big, 77, 0],
  ['the last byte', big, big.length - 1, 1],
]) {
  same(await checksums(new Blob([bytes]), start, length), reference(bytes.subarray(start, start + length)),
    `checksums: ${what} against crypto and zlib.crc32`);
}
same(await checksums(new Blob([big]), 100), reference(big.subarray(100)), 'checksums: from an offset to the end');
// Bytes already read: pieces with zeros between them (an image keeps only its pieces that are
// not zero), hashed as the whole file they stand for, every range of it as from a Blob.
const sparse = Buffer.alloc(3 * 65536 + 1000);
const pieces = [[65536, 65536], [2 * 65536 + 65536, 1000]].map(([start, length]) => {
  const bytes = random(length);
  bytes.copy(sparse, start);
  return { start, bytes: new Uint8Array(bytes) };
});
for (const [what, held, bytes, start, length] of [
  ['a whole file as one piece', { size: big.length, pieces: [{ start: 0, bytes: new Uint8Array(big) }] }, big, 0, big.length],
  ['an intro of a file held whole', { size: big.length, pieces: [{ start: 0, bytes: new Uint8Array(big) }] }, big, (4 << 20) - 3, 4000],
  ['an image with zeros before, between and after its pieces', { size: sparse.length, pieces }, sparse, 0, sparse.length],
  ['a range that starts and ends in zeros', { size: sparse.length, pieces }, sparse, 100, 2 * 65536 + 50],
  ['a range inside one piece', { size: sparse.length, pieces }, sparse, 65536 + 10, 100],
  ['a range inside the zeros', { size: sparse.length, pieces }, sparse, 2 * 65536 + 5, 1000],
  ['an image of zeros only', { size: 200000, pieces: [] }, Buffer.alloc(200000), 0, 200000],
  ['no bytes', { size: 0, pieces: [] }, Buffer.alloc(0), 0, 0],
]) {
  same(await checksums(held, start, length), reference(bytes.subarray(start, start + length)),
    `checksums of bytes held: ${what} against crypto and zlib.crc32`);
}
// The CRC32 of zeros is had from their count, and of two runs from theirs: against zlib over the
// bytes themselves, up to runs past 2^32 bytes.
{
  const zeros = Buffer.alloc(64 << 20);
  const zlibWithZeros = (crc, count) => {
    for (let left = count; left > 0; left -= zeros.length) crc = zlib.crc32(zeros.subarray(0, Math.min(left, zeros.length)), crc);
    return crc;
  };
  const head = random(1000);
  const tail = random(333);
  const got = [];
  const expected = [];
  for (const count of [0, 1, 4, 65535, 65536, 3 * 65536 + 7, 2 ** 32 + 5]) {
    const withZeros = zlibWithZeros(zlib.crc32(head), count);
    got.push([crc32WithZeros(zlib.crc32(head), count), crc32Joined(withZeros, zlib.crc32(tail), tail.length)]);
    expected.push([withZeros, zlib.crc32(tail, withZeros)]);
  }
  same(got, expected, 'CRC32 arithmetic: zeros appended by their count, and two runs joined, as zlib has them');
  same(crc32Joined(0, zlib.crc32(tail), tail.length), zlib.crc32(tail), 'CRC32 arithmetic: a run after no bytes is itself');
}
// A CRC32 known already (a zip's file, checked as it was unpacked) is given as it is; MD5 and
// SHA-1 are still worked out.
same(await checksums({ size: big.length, pieces: [{ start: 0, bytes: new Uint8Array(big) }] }, 0, big.length, 0x0000abcd),
  { ...reference(big), crc32: '0000abcd' }, 'checksums: a CRC32 known already is not worked out again');
for (const [start, length] of [[-1, 1], [0, big.length + 1], [big.length, 1], [1.5, 2], [0, -1]]) {
  let thrown = null;
  try {
    await checksums(new Blob([big]), start, length);
  } catch (error) {
    thrown = error;
  }
  check(thrown instanceof RangeError, `checksums: bytes ${start} for ${length} are refused`);
}

// Bytes that cannot be read are told apart from a failure of the hashing itself: a file gone
// since its Blob was had rejects with ReadFailed, and only that.
{
  const gone = path.join(work, 'gone.bin');
  fs.writeFileSync(gone, random(1000));
  const blob = await fs.openAsBlob(gone);
  fs.rmSync(gone);
  const failures = [];
  for (const [bytes, start, length] of [[blob, 0, 1000], [new Blob([big]), 0, big.length + 1]])
    failures.push(await checksums(bytes, start, length).then(() => 'hashed', (error) => [error instanceof ReadFailed, error.name]));
  same(failures, [[true, 'Error'], [false, 'RangeError']], 'checksums: a file gone is ReadFailed, a range outside it is not');
}

// ---- catalogue.js ----
same(catalogueColumns.join(','),
  'name,size,result,message,start_address,intro_start_address,intro_file_offset,intro_length,crc32,md5,sha1,image_crc32,image_md5,image_sha1,intro_crc32,intro_md5,intro_sha1,dat_game,dat_rom,dat_status',
  'catalogue: the header');
const rows = [
  { name: 'ok.gba', size: 4194304, result: 0, message: "'durk-ok.gba' written\n", start_address: 0x08000000,
    intro_start_address: 0x0803f000, intro_file_offset: 0x3f000, intro_length: 0x1c0,
    crc32: '0badf00d', md5: 'd41d8cd98f00b204e9800998ecf8427e', sha1: 'da39a3ee5e6b4b0d3255bfef95601890afd80709',
    image_crc32: '00000001', image_md5: '1'.repeat(32), image_sha1: '2'.repeat(40),
    intro_crc32: 'ffffffff', intro_md5: '3'.repeat(32), intro_sha1: '4'.repeat(40) },
  { name: 'sub/a, "quoted".gba', size: 12, result: 3, message: '***ERROR: one\r\nsecond line', crc32: '01234567',
    md5: 'a'.repeat(32), sha1: 'b'.repeat(40), start_address: null },
  { name: 'ゲーム (J)\n.gba', size: 0, result: 1, message: 'no end', start_address: 0xffffffff, crc32: '', md5: '', sha1: '' },
  // Cells a spreadsheet would run as formulas are guarded; numbers and addresses never begin so.
  { name: '=2+3.gba', size: 6, result: 9, message: "+'x' cannot be unpacked", crc32: '@sum', md5: '-1', sha1: '\tx',
    dat_game: '\r=y', dat_rom: 'x=1', dat_status: 'verified' },
];
const expectedText = '\ufeffname,size,result,message,start_address,intro_start_address,intro_file_offset,intro_length,crc32,md5,sha1,image_crc32,image_md5,image_sha1,intro_crc32,intro_md5,intro_sha1,dat_game,dat_rom,dat_status\r\n' +
  "ok.gba,4194304,0,'durk-ok.gba' written,0x08000000,0x0803f000,0x0003f000,0x000001c0,0badf00d,d41d8cd98f00b204e9800998ecf8427e,da39a3ee5e6b4b0d3255bfef95601890afd80709,00000001,11111111111111111111111111111111,2222222222222222222222222222222222222222,ffffffff,33333333333333333333333333333333,4444444444444444444444444444444444444444,,,\r\n" +
  '"sub/a, ""quoted"".gba",12,3,"***ERROR: one\r\nsecond line",,,,,01234567,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb,,,,,,,,,\r\n' +
  '"ゲーム (J)\n.gba",0,1,no end,0xffffffff,,,,,,,,,,,,,,,\r\n' +
  "'=2+3.gba,6,9,'+'x' cannot be unpacked,,,,,'@sum,'-1,'\tx,,,,,,,\"'\r=y\",x=1,verified\r\n";
same(catalogueText(rows), expectedText,
  'catalogue: a whole text, quoted, messages whole but for their last line end, CR LF, empty where nothing was made, formulas guarded');
const blobBytes = Buffer.from(await catalogueBlob(rows).arrayBuffer());
same([...blobBytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'catalogue: the blob starts with the UTF-8 byte order mark');
same(blobBytes.toString('utf8'), expectedText, 'catalogue: the blob is the text in UTF-8');
same(catalogueText([]), '\ufeff' + catalogueColumns.join(',') + '\r\n', 'catalogue: no rows, the header alone');
for (const [what, row] of [['an address past 32 bits', { start_address: 2 ** 32 }], ['a negative offset', { intro_file_offset: -1 }],
  ['a size that is not whole', { size: 1.5 }], ['an address as text', { intro_length: '0x10' }]]) {
  let thrown = null;
  try {
    catalogueText([row]);
  } catch (error) {
    thrown = error;
  }
  check(thrown instanceof RangeError, `catalogue: ${what} is refused`);
}

// ---- memory: a zip of 500 MiB ----
// 160 files of 4 MiB, most stored and some deflated: the peak may be at most 2.5 times the
// largest file plus 256 MiB, far less than the zip. The zip is read from disk, as a browser reads
// a picked file, by a Node of its own, whose resident memory is only this.
{
  const folder = fs.mkdtempSync(path.join(work, 'large-'));
  const names = [];
  const block = random(16384);
  const sums = {};
  for (let i = 0; i < 160; ++i) {
    const name = `image-${String(i).padStart(3, '0')}.gba`;
    const data = i % 5 === 0 ? Buffer.concat(new Array(256).fill(block)) : random(4 << 20);
    fs.writeFileSync(path.join(folder, name), data);
    sums[`large/${name}`] = createHash('sha1').update(data).digest('hex');
    names.push(name);
  }
  const zip = path.join(work, 'large.zip');
  execFileSync('zip', ['-q', '-1', '-n', '.gba', zip, ...names.filter((_, i) => i % 5 !== 0)], { cwd: folder });
  execFileSync('zip', ['-q', '-1', zip, ...names.filter((_, i) => i % 5 === 0)], { cwd: folder });
  fs.rmSync(folder, { recursive: true, force: true });
  const zipSize = fs.statSync(zip).size;
  const reader = path.join(work, 'large.mjs');
  fs.writeFileSync(reader, `
    import fs from 'node:fs';
    import { useSiteLibraries } from ${JSON.stringify(new URL('site-libraries.mjs', import.meta.url).href)};
    useSiteLibraries(process.argv[3]);
    const { zipEntries, entryBlob } = await import(${JSON.stringify(unzipUrl)});
    const { checksums } = await import(${JSON.stringify(new URL('../../web/lib/checksums.js', import.meta.url).href)});
    globalThis.gc();
    const before = process.memoryUsage().rss;
    let peak = before;
    const sample = setInterval(() => { peak = Math.max(peak, process.memoryUsage().rss); }, 5);
    const { entries, error } = await zipEntries(await fs.openAsBlob(process.argv[2]), 'large.zip');
    const sha1 = {};
    for (const entry of entries) {
      sha1[entry.name] = (await checksums(await entryBlob(entry))).sha1;
      peak = Math.max(peak, process.memoryUsage().rss);
      globalThis.gc();
    }
    clearInterval(sample);
    console.log(JSON.stringify({ before, peak, error, sha1 }));
  `);
  const run = JSON.parse(execFileSync(process.execPath, ['--expose-gc', reader, zip, options.npm], { maxBuffer: 1 << 26 }).toString());
  const mib = (bytes) => (bytes / 1048576).toFixed(0);
  const limit = 2.5 * (4 << 20) + (256 << 20);
  same({ error: run.error, sha1: run.sha1 }, { error: null, sha1: sums }, `a zip of ${mib(zipSize)} MiB: all 160 files read right`);
  check(run.peak - run.before <= limit,
    `a zip of ${mib(zipSize)} MiB: memory grew by ${mib(run.peak - run.before)} MiB (limit ${mib(limit)} MiB)`);
  console.log(`bench: a ${mib(zipSize)} MiB zip of 160 files of 4 MiB: resident memory ${mib(run.before)} MiB ` +
    `before, ${mib(run.peak)} MiB at the peak`);
}

finish('modules_test');
