// The page's limits in Node, its modules where they are in web/: a pick stopped (app/pick.js) with checks of the
// test's own, some of which never end by themselves; the names of the zip of all images
// and the names the images are saved as (lib/zip-names.js) for twins, cases, "." and ".." parts
// and the characters a system's saving rewrites; and what a zip may hold
// (lib/unzip.js): zips inside zips one level deep, and no zip whose files add up to more than
// 64 GiB, told from central directories made here that claim more than their bytes.
//
//   node stop_node_test.mjs --npm DIR
//
// --npm names a folder where `npm ci` installed web/package.json's packages (fflate and
// hash-wasm, which the site's lib/ holds).
import { finish, parseOptions, same, sha256, zip } from './harness.mjs';
import { useSiteLibraries } from './site-libraries.mjs';

const options = parseOptions(['npm']);
useSiteLibraries(options.npm);

// The page's modules where they are: web/package.json makes Node read them as ES modules.
const { zipEntries, entryBlob, deepest, nestedTooDeep, largest } = await import('../../web/lib/unzip.js');
const { zipEntryNames, savedNames, safeName } = await import('../../web/lib/zip-names.js');
const { runPick } = await import('../../web/app/pick.js');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The counts this test is about: files shown, their images, and the files not handled.
const counted = ({ files, images, notHandled }) => ({ files, images, notHandled });

// ---- a pick stopped ----

// A pick whose checks answer after the case's delays; a file named "hang..." is one a worker is
// stuck on: its check ends only when the signal cancels it, as the page's pool does, or never
// ("ignores..."). The pick is stopped when the file named in stopAt has been shown (or at once,
// before it starts, with stopAt null). What is kept: the files shown, the checks made and those
// cancelled, the counts, and what was shown after the pick had ended.
async function stoppedRun(names, { stopAt, delays = {}, capacity = 3 }) {
  const stop = new AbortController();
  if (stopAt === null) stop.abort();
  const checked = [];
  const cancelled = [];
  const check = ({ name }, { alone, signal }) => {
    checked.push(alone ? `${name} (alone)` : name);
    let settled = false;
    return new Promise((resolve, reject) => {
      signal.addEventListener('abort', () => {
        if (settled || name.startsWith('ignores')) return;
        settled = true;
        cancelled.push(name);
        reject(new Error(`the call of check was cancelled (${name})`));
      });
      if (name.startsWith('hang') || name.startsWith('ignores')) return;
      setTimeout(() => {
        if (settled) return;
        settled = true;
        resolve({ lines: [[`Checking '${name}'\n`, '']], image: name.includes('intro') ? {} : null });
      }, delays[name] ?? 1);
    });
  };
  const shown = [];
  let ended = false;
  const late = [];
  const run = runPick(names.map((name) => ({ name, file: { size: 1 } })), {
    check, capacity, signal: stop.signal,
    show: ({ name }) => {
      (ended ? late : shown).push(name);
      if (name === stopAt) stop.abort();
    },
  });
  // A pick that waited for the stuck checks would never end: told, not waited for.
  const ran = await Promise.race([run, sleep(5000).then(() => 'still running')]);
  ended = true;
  const counts = ran === 'still running' ? ran : counted(ran);
  await sleep(100); // any answer still to come, which must not be shown
  return { shown, checked, cancelled, counts, late };
}
const stopCases = [
  ['stopped with two files at work: those shown stay, the rest are counted, nothing after',
    [['a-intro', 'b', 'hang1', 'hang2', 'c', 'd'], { stopAt: 'b', capacity: 4, delays: { c: 300, d: 300 } }],
    { shown: ['a-intro', 'b'], checked: ['a-intro', 'b', 'hang1', 'hang2', 'c', 'd'], cancelled: ['hang1', 'hang2', 'c', 'd'],
      counts: { files: 2, images: 1, notHandled: 4 }, late: [] }],
  ['stopped while a worker ignores the cancel: the pick ends all the same',
    [['a', 'ignores', 'b'], { stopAt: 'a', capacity: 2 }],
    { shown: ['a'], checked: ['a', 'ignores', 'b'], cancelled: ['b'],
      counts: { files: 1, images: 0, notHandled: 2 }, late: [] }],
  ['files answered after one still at work are not shown, nor late',
    [['x', 'hang', 'fast1', 'fast2', 'slow'], { stopAt: 'x', capacity: 5, delays: { x: 30, slow: 300 } }],
    { shown: ['x'], checked: ['x', 'hang', 'fast1', 'fast2', 'slow'], cancelled: ['hang', 'slow'],
      counts: { files: 1, images: 0, notHandled: 4 }, late: [] }],
  ['stopped before it began: nothing checked, every file counted',
    [['a', 'b', 'c'], { stopAt: null }],
    { shown: [], checked: [], cancelled: [], counts: { files: 0, images: 0, notHandled: 3 }, late: [] }],
  ['stopped at its last file: nothing left, nothing cancelled',
    [['a', 'b-intro'], { stopAt: 'b-intro' }],
    { shown: ['a', 'b-intro'], checked: ['a', 'b-intro'], cancelled: [],
      counts: { files: 2, images: 1, notHandled: 0 }, late: [] }],
];
for (const [what, [names, setting], expected] of stopCases) same(await stoppedRun(names, setting), expected, `runPick: ${what}`);

// A stop that comes while the answers in wait to be shown: they are shown before the pick ends.
{
  const stop = new AbortController();
  const shown = [];
  const check = ({ name }, { signal }) => new Promise((resolve, reject) => {
    signal.addEventListener('abort', () => reject(new Error('cancelled')));
    if (name === 'hang') return;
    resolve({ lines: [[name, '']], image: null });
    // Once every answer given so far is in, and before the page's next turn shows them.
    if (name === 'b') setTimeout(() => stop.abort());
  });
  const counts = await runPick(['a', 'b', 'hang'].map((name) => ({ name, file: { size: 1 } })), {
    check, capacity: 3, signal: stop.signal, show: ({ name }) => shown.push(name),
  });
  same({ shown, counts: counted(counts) }, { shown: ['a', 'b'], counts: { files: 2, images: 0, notHandled: 1 } },
    'runPick: answers in when it is stopped are shown, in order');
}

// ---- the names in the zip of all images ----
same(zipEntryNames([
  'durk-twin.gba', 'durk-twin.gba', 'durk-Twin.GBA', 'durk-twin (2).gba', 'durk-A/x/twin.gba', 'durk-A/x/twin.gba',
  'durk-Z/../up.gba', 'durk-Z/up.gba', 'durk-x/../../y.gba', 'durk-a/./b.gba', 'durk-w\\..\\v.gba', 'durk-p..q/..r',
  'durk-noext', 'durk-noext', 'durk-Z//up.gba', 'durk-sub.d/file', 'durk-sub.d/file',
  'durk-Quest: "Rev 1" <x>|?*.gba', 'durk-dir. /end. .', 'durk-a?.gba', 'durk-A*.gba', 'durk-c\u0001\u001f\u007f\t.gba',
]), [
  'durk-twin.gba', 'durk-twin (2).gba', 'durk-Twin (3).GBA', 'durk-twin (2) (2).gba', 'durk-A/x/twin.gba', 'durk-A/x/twin (2).gba',
  'durk-Z/__/up.gba', 'durk-Z/up.gba', 'durk-x/__/__/y.gba', 'durk-a/_/b.gba', 'durk-w_.._v.gba', 'durk-p..q/..r',
  'durk-noext', 'durk-noext (2)', 'durk-Z/up (2).gba', 'durk-sub.d/file', 'durk-sub.d/file (2)',
  'durk-Quest_ _Rev 1_ _x____.gba', 'durk-dir__/end___', 'durk-a_.gba', 'durk-A_ (2).gba', 'durk-c____.gba',
], 'zipEntryNames: twins numbered in any case, "." and ".." parts harmless, rewritten characters as "_", empty parts gone');

// The names the links save the images as, one by one in the pick's order: unique in any case,
// and nothing in them that saving would rewrite, so that durk-images.dat names the saved files.
{
  const saved = savedNames();
  const names = [
    ['durk-twin.gba', 'durk-twin.gba'], ['durk-twin.gba', 'durk-twin (2).gba'], ['durk-TWIN.gba', 'durk-TWIN (3).gba'],
    ['durk-Quest: "Rev 1".gba', 'durk-Quest_ _Rev 1_.gba'], ['durk-Quest_ _Rev 1_.gba', 'durk-Quest_ _Rev 1_ (2).gba'],
    ['durk-w\\..\\v.gba', 'durk-w_.._v.gba'], ['durk-a/b<c>.gba', 'durk-a_b_c_.gba'], ['durk-end.', 'durk-end_'],
    ['durk-end_', 'durk-end_ (2)'], ['durk-end ', 'durk-end_ (3)'], ['durk-x\u0000\u001f\u007f.gba', 'durk-x___.gba'],
    ['durk-Game (v1.1).gba', 'durk-Game (v1.1).gba'], ['durk-game (V1.1).GBA', 'durk-game (V1.1) (2).GBA'], ['durk-ゲーム.gba', 'durk-ゲーム.gba'],
  ];
  same(names.map(([name]) => saved.next(name)), names.map(([, name]) => name),
    'savedNames: each name unique in any case, the characters saving rewrites as "_"');
  same(savedNames().next('durk-twin.gba'), 'durk-twin.gba', 'savedNames: each pick starts anew');
  same(safeName('durk-. . .'), 'durk-_____', 'safeName: every dot and space at the end');
}

// ---- what a zip may hold ----

// Every file of a zip's listing, read: its name, size, reason and bytes' SHA-256.
async function listing(bytes, name) {
  const { entries, error } = await zipEntries(new Blob([bytes]), name);
  const shown = [];
  for (const entry of entries) {
    const data = entry.error ? null : sha256(new Uint8Array(await (await entryBlob(entry)).arrayBuffer()));
    shown.push({ name: entry.name, size: entry.size, error: entry.error, sha256: data });
  }
  return { entries: shown, error };
}
const bytes = (text) => new Uint8Array(Buffer.from(text));
const file = (name, text) => ({ name, size: text.length, error: null, sha256: sha256(Buffer.from(text)) });

// A zip in a zip is unpacked; a zip in that one is one entry that says why it is not.
{
  const deep = zip({ 'c.gba': bytes('c') });
  const mid = zip({ 'b.gba': bytes('bb'), 'deep.zip': deep });
  same(deepest, 2, 'zips are opened two deep: the zip and those inside it');
  same(await listing(zip({ 'a.gba': bytes('aaa'), 'mid.zip': mid }), 'outer.zip'), {
    entries: [file('outer/a.gba', 'aaa'), file('outer/mid/b.gba', 'bb'),
      { name: 'outer/mid/deep.zip', size: deep.length, error: nestedTooDeep, sha256: null }], error: null,
  }, 'a zip of zips of zips: the middle one unpacked, the deepest one line');
}

// Zips whose directories claim sizes their bytes do not have: each file's size in the central
// directory set to what the case says (sizes of 2^32 or more through a Zip64 field, written as
// Debian's zip -fz writes it). Nothing is unpacked when the sum is too large, so the bytes behind
// the directory need not be there.
function claiming(sizes) {
  const files = Object.fromEntries(sizes.map((_, i) => [`f${String(i).padStart(2, '0')}.gba`, bytes(`file ${i}`)]));
  return zip(files, { store: true, claims: Object.fromEntries(Object.keys(files).map((name, i) => [name, sizes[i]])) });
}
const gib = 2 ** 30;
const tooLarge = 'too large: its files add up to more than 64 GiB';
same(largest, 64 * gib, 'the largest sum of a zip is 64 GiB');
for (const [what, sizes, error] of [
  ['17 files of almost 4 GiB each (68 GiB)', Array(17).fill(0xfffffffe), tooLarge],
  ['one file of 65 GiB, in a Zip64 field', [65 * gib], tooLarge],
  ['64 GiB and one byte over two files', [32 * gib, 32 * gib + 1], tooLarge],
  ['exactly 64 GiB over two files', [32 * gib, 32 * gib], null],
  ['16 files of almost 4 GiB each (just under 64 GiB)', Array(16).fill(0xfffffffe), null],
]) {
  const { entries, error: got } = await zipEntries(new Blob([claiming(sizes)]), 'claims.zip');
  same({ error: got, sizes: entries.map((entry) => entry.size) }, { error, sizes: error ? [] : sizes },
    `a zip whose directory claims ${what}: ${error ?? 'listed'}`);
}
// The sum with the files of the zips inside: two of 40 GiB each make the zip too large; one of
// 65 GiB inside a zip is that one entry's reason, and the rest is read.
{
  const two = zip({ 'one.zip': claiming([40 * gib]), 'two.zip': claiming([40 * gib]), 'x.gba': bytes('x') });
  same(await listing(two, 'two.zip'), { entries: [], error: tooLarge }, 'two zips inside of 40 GiB each: the whole zip is refused');
  const inner = claiming([65 * gib]);
  same(await listing(zip({ 'bomb.zip': inner, 'x.gba': bytes('x') }), 'outer.zip'), {
    entries: [{ name: 'outer/bomb.zip', size: inner.length, error: tooLarge, sha256: null }, file('outer/x.gba', 'x')],
    error: null,
  }, 'a zip inside of 65 GiB: its one line, and the rest is read');
}

finish('stop_node_test');
