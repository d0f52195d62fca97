// The page's entry: it hands each picked or dropped file to the very console and extractor of
// the command-line program (durk's WebAssembly module, compiled here once and run in workers,
// several files at once), shows each file in a card of its own (its report lines, the image
// durk wrote, where its intro sits, its checksums) and the whole report as `durk NAME1 NAME2
// ...` prints it, offers the images as a zip too, and works out every file's checksums and the
// pick's catalogue after its report. Nothing leaves the page. The pick's order and
// queue are app/pick.js's; what is shown, the views'.
import { offlineReady } from '../offline/offline.js';
import { reportView } from '../views/report.js';
import { cardsView } from '../views/cards.js';
import { downloadsView } from '../views/downloads.js';
import { catalogueView } from '../views/checksums.js';
import { setView } from '../views/set.js';
import { problemsView } from '../views/problems.js';
import { keptView } from '../views/kept.js';
import { frameQueue } from '../views/frame.js';
import { datIndex } from '../lib/dat-lookup.js';
import { distinctGames } from '../lib/games.js';
import { checkedFile, failedSums, noSums, recordOf, setFilesOf, setOf, toldFile, wantedOf } from '../lib/record.js';
import { connect } from '../workers/bridge.js';
import { savedNames } from '../lib/zip-names.js';
import { pickQueue, runPick } from './pick.js';
import { workerPool } from './pool.js';
import { filesOfAll, filesOfFolder } from './folders.js';
import { keptDats } from './kept.js';
import { pickHashing } from './hashing.js';
import { zipAll } from './zip-all.js';

const element = (id) => document.getElementById(id);
const picker = element('file-picker');
const folderPicker = element('folder');
const progress = element('progress');
const current = element('current');
const summary = element('summary');
const stopButton = element('stop');
const failure = element('failure');
const sampleButton = element('try-sample');
const report = reportView(element('output'));
const downloads = downloadsView({ zipLink: element('zip'), zipError: element('zip-error'), zip: zipAll });
const cards = cardsView({ section: element('results'), list: element('files'), legend: element('legend'),
  urlMaker: connect(new URL('../workers/urls.js', import.meta.url), 'the URL maker') });
const catalogue = catalogueView({ box: element('sums'), catalogueLink: element('catalogue'),
  workbookLink: element('catalogue-xlsx'), failedNote: element('sums-failed') });
const problems = problemsView({ box: element('problems-box'), table: element('set-problems'), filters: element('problems-filters') });
const set = setView({ section: element('set'), summary: element('set-summary'), missingLink: element('dat-missing'),
  fixdatLink: element('dat-fixdat'), problems, table: element('intros'), introsLink: element('intro-dat'),
  imagesLink: element('images-dat') });
const keptBox = keptView({ section: element('kept'), list: element('dat-loaded'), forgetButton: element('dat-forget') });

// As many extractors as the machine has cores to spare, each holding two files at a time, but
// three at least: an extractor mostly waits on the browser's reads, so that even on two cores a
// third one keeps the reads going while the others check (a fourth adds nothing there). Where
// there are many cores, a third of them are left to the hashers, and every hasher (one for each
// core to spare) works alongside the extractors, each file's checksums as soon as its extractor
// answered: the extractors mostly wait on the browser's reads, and the hashers take their cores
// meanwhile, so that the catalogue comes close behind the report. Where there are few, every
// core to spare extracts, and the checksums wait for the report, so that they do not take the
// report's cores; once it is done, every core to spare hashes, and two at least: with the report
// shown, the page's own thread leaves its core to them.
const hashAlongsideFrom = 8; // cores
const cores = navigator.hardwareConcurrency || 2;
const leftToHashers = cores >= hashAlongsideFrom ? Math.round((cores - 1) / 3) : 0;
const workerCount = Math.max(3, cores - 1 - leftToHashers);
const hasherCount = Math.max(2, cores - 1);
const hashersAlongside = leftToHashers > 0 ? hasherCount : 0;
// A file this big needs the extractor's buffers of its size: one such at a time, so that a pick
// of several does not ask the browser for all their memory at once.
const bigFile = 256 << 20;
// The bytes an extractor read and wrote are hashed as they are, with no second read through the
// browser, while those waiting for their checksums add up to no more than this; beyond it, they
// are let go, and the hasher reads that file and its image again once the report is done (the
// report never waits for the checksums). A page opened with ?held-at-most=BYTES waits with that
// many instead (the tests make it small).
const waitingAtMost = Number(new URLSearchParams(location.search).get('held-at-most')) || 512 << 20;
// A pick that read more than this leaves workers whose memory grew for it: they are replaced
// once the pick is done, so that the page gives that memory back.
const renewAfter = 256 << 20;
const durkFile = 'durk.wasm';
// durk.wasm is small (some 40 KB): a request still unanswered after this long is one that was
// blocked or lost, told as such rather than left loading for ever.
const loadingAtMost = 10000; // ms

// durk.wasm, fetched and compiled once for every worker; a failure names the file.
async function compileDurk() {
  const url = new URL(`../${durkFile}`, import.meta.url);
  const timeout = AbortSignal.timeout(loadingAtMost);
  const notLoaded = (reason, cause) =>
    new Error(`The page could not load ${durkFile}: ${timeout.aborted ? `no answer within ${loadingAtMost / 1000} seconds` : reason}`, { cause });
  let response;
  try {
    response = await fetch(url, { signal: timeout });
  } catch (error) {
    throw notLoaded(error.message, error);
  }
  if (!response.ok) throw notLoaded(`the server answered ${response.status}`);
  try {
    return await WebAssembly.compileStreaming(response);
  } catch (error) {
    if (timeout.aborted) throw notLoaded(error.message, error);
    throw new Error(`The page could not compile ${durkFile}: ${error.message}`, { cause: error });
  }
}

let extractors = null; // the pool, once the module is compiled
let hashers = null; // made for each pick's checksums
let picks = 0; // the pick at hand's number: what an earlier one still works out is dropped
const frame = frameQueue(); // the report, links and maps, changed once per animation frame
let finished = 0; // when the last pick was done: a pick queued behind it is timed from then
const loaded = (async () => {
  await offlineReady; // the service worker may reload the page on the first visit
  const compiled = await compileDurk();
  extractors = workerPool({ url: new URL('../workers/extractor.js', import.meta.url), name: 'the extractor',
    count: workerCount, perWorker: 2, start: (worker) => worker.call('load', [compiled]) });
  return extractors.ready;
})();

// The DATs kept from earlier picks and reloads, shown once read.
const kept = keptDats().then((dats) => {
  keptBox.show(dats.all(), distinctGames(dats.all()));
  return dats;
});
keptBox.onForget(async () => {
  const dats = await kept;
  keptBox.show([], 0);
  await dats.forget();
});

// A pick's DATs kept with those before it; its files are looked up in all of them, through an
// index made again only when they changed, since a DAT of tens of thousands of games takes a
// while to index.
let indexed = { changes: -1, index: null };
async function datsFor(picked) {
  const dats = await kept;
  if (dats.add(picked)) keptBox.show(dats.all(), distinctGames(dats.all()));
  const all = dats.all();
  if (indexed.changes !== dats.changes()) indexed = { changes: dats.changes(), index: all.length > 0 ? datIndex(all) : null };
  return { index: indexed.index, names: all.map((dat) => dat.header?.name || dat.name) };
}

function clear() {
  picks += 1;
  hashers?.end();
  hashers = null;
  frame.clear();
  downloads.clear();
  cards.clear();
  catalogue.clear();
  set.clear();
  report.clear();
  summary.textContent = '';
}

// A pick begins: the page at work, the last pick's results gone, the banner shown. Gives the
// time the pick is timed from: the pick itself, as the user waits; or, for a pick that waited
// for the one before, the end of that one.
function beginPick(files, pickedAt, banner) {
  document.body.dataset.state = 'working';
  clear();
  const started = Math.max(pickedAt, finished);
  // Each File's size asked for once, here, before any worker reads: each first query is a round
  // trip to the browser's process, three times dearer while the workers read.
  for (const item of files) item.size = item.file?.size;
  frame.add(() => {
    report.show(banner);
    current.textContent = files[0].name;
  });
  progress.max = files.length;
  progress.value = 0;
  document.body.classList.add('working');
  return started;
}

function showProgress(shown, total, waitingFor) {
  frame.add(() => {
    progress.max = total;
    progress.value = shown;
    current.textContent = waitingFor ?? '';
  });
}

// A file of the pick that durk did not check: its one line in the report and in its card, and
// its row. pickState: handle()'s { constants, catalogued, dats, saved, read }.
function tell(pickState, item, line) {
  const file = toldFile(item, line);
  const lines = [[`${line}\n\n`, '']];
  frame.add(() => {
    report.show(lines, [item.name]);
    cards.add(file, { lines, names: [item.name], map: null });
  });
  pickState.catalogued.push({ file, hashed: Promise.resolve(noSums) });
}

// The image durk wrote, and the original it came from, as the links, the zip and the player
// take them. A zip's file is not kept for its Play button: it is unpacked again when pressed
// (the player asks only for its bytes).
function imageOf({ name, file, entry }, answer, saved) {
  const image = { name: answer.outputName, savedName: saved.next(answer.savedName), blob: answer.image,
    mostlyZero: answer.mostlyZero, extracted: true };
  const blob = entry === undefined ? file
    : { size: entry.size, arrayBuffer: async () => (await (await import('../lib/unzip.js')).entryBlob(entry)).arrayBuffer() };
  image.partner = { name, blob, extracted: false, partner: image };
  return image;
}

// An extractor's answer, in the pick's order: the file's report and card, or its one line; a
// DAT kept for the lookups.
function showAnswer(pickState, item, answer) {
  const { name } = item;
  if (answer.failed !== undefined) return tell(pickState, item, `(The browser stopped the work on '${name}': ${answer.failed})`);
  // A zip, or a file in one, that cannot be unpacked or holds nothing: one line, and the pick goes on.
  if (answer.line !== undefined) return tell(pickState, item, `'${name}' cannot be unpacked: ${answer.line}`);
  if (answer.empty) return tell(pickState, item, `'${name}' holds no files`);
  if (answer.dat !== undefined) {
    if (answer.dat.error !== undefined) return tell(pickState, item, `'${name}' is no DAT: ${answer.dat.error}`);
    pickState.dats.push(answer.dat);
    return undefined;
  }
  const { constants } = pickState;
  pickState.read += answer.size;
  const image = answer.result === constants.imageWritten ? imageOf(item, answer, pickState.saved) : undefined;
  const file = checkedFile(item, answer, answer.wanted, image);
  const names = [name, answer.outputName];
  frame.add(() => {
    report.show(answer.lines, names);
    cards.add(file, { lines: answer.lines, names,
      map: { constants, size: answer.size, offset: answer.offset, length: answer.length } });
    if (image !== undefined) downloads.offer(image);
  });
  pickState.catalogued.push({ file, hashed: answer.hashed });
  return undefined;
}

// Stop ends the pick at once: the files shown so far stay, and the workers still at one of its
// files are replaced, so that the next pick starts at once. Shown during a pick only.
function offerStop() {
  const stop = new AbortController();
  stopButton.onclick = () => stop.abort();
  stopButton.hidden = false;
  return stop.signal;
}
function withdrawStop() {
  stopButton.hidden = true;
  stopButton.onclick = null;
}

// The pick is done or stopped: the last cards measured, the summary, for the eye and for screen
// readers, and the page's state for scripts.
function endPick(counts, started) {
  const stopped = counts.notHandled !== undefined;
  const notHandled = stopped ? `${counts.notHandled} file${counts.notHandled === 1 ? '' : 's'} not handled` : '';
  if (stopped) report.show([[`Stopped: ${notHandled}\n\n`, '']], []);
  report.settle();
  cards.settle();
  document.body.classList.remove('working');
  current.textContent = '';
  summary.textContent = `${stopped ? 'Stopped' : 'Done'}: ${counts.files} file${counts.files === 1 ? '' : 's'}, ` +
    `${counts.images} image${counts.images === 1 ? '' : 's'} written` +
    (counts.dats > 0 ? `, ${counts.dats} DAT${counts.dats === 1 ? '' : 's'}` : '') +
    (stopped ? `, ${notHandled}` : '');
  finished = performance.now();
  document.body.dataset.elapsed = String(finished - started); // milliseconds
  document.body.dataset.handled = String(Number(document.body.dataset.handled ?? 0) + 1);
  document.body.dataset.state = 'done';
}

// The files of one pick or drop, in their order, as `durk NAME1 NAME2 ...` takes them.
async function handle(files, pickedAt) {
  const { banner, constants } = await loaded;
  const started = beginPick(files, pickedAt, banner);
  const catalogued = []; // lib/record.js's files, in the report's order, each with hashed: its checksums to come
  const dats = [];
  const saved = savedNames(); // the names the images are saved as, unique in the pick
  // Each file's checksums, worked out in the hashers as soon as its extractor answered, or once
  // the whole report is shown (see the top).
  hashers = pickHashing({ count: hasherCount, alongside: hashersAlongside, waitingAtMost });
  const hashing = hashers;
  const pickState = { constants, catalogued, dats, saved, read: 0 };
  const stop = offerStop();
  const counts = await runPick(files, {
    async check(item, options) {
      const answer = await extractors.call('check', [item], options);
      // The checksums start as soon as the extractor answered, whenever the report shows it.
      if (answer.lines !== undefined) {
        answer.wanted = wantedOf(item.name, answer, answer.result === constants.imageWritten);
        answer.hashed = hashing.sums(item, answer, answer.wanted);
      }
      return answer;
    },
    capacity: extractors.capacity, show: (item, answer) => showAnswer(pickState, item, answer), bigAbove: bigFile,
    signal: stop, progress: showProgress,
  });
  await frame.flushed();
  hashing.reportDone();
  // The extractors' memory grew for the pick's files: fresh ones give it back.
  if (pickState.read > renewAfter) extractors.renew();
  withdrawStop();
  await cards.linked();
  downloads.complete(); // the zip of all images may be made now
  endPick(counts, started);
  const { index, names: datNames } = await datsFor(dats);
  catalogueOf(catalogued, { hashing, index, datNames, first: files[0].name, imageCount: counts.images, version: constants.version });
}

// A pick's checksums shown as they come; then its records, each made once every checksum is in
// and the DATs are known, catalogued, and the pick's set drawn from them.
async function catalogueOf(catalogued, { hashing, index, datNames, first, imageCount, version }) {
  const pick = picks;
  const found = await Promise.all(catalogued.map(({ hashed }, at) => hashed.catch(failedSums).then((sumsOfFile) => {
    if (pick === picks) cards.found(at, sumsOfFile);
    return sumsOfFile;
  })));
  // The hashers' memory goes back with them; the next pick makes its own.
  hashing.end();
  if (hashers === hashing) hashers = null;
  if (pick !== picks) return;
  const records = catalogued.map(({ file }, at) => recordOf(file, found[at], index));
  cards.complete(records);
  if (records.length > 0)
    catalogue.complete(records, connect(new URL('../workers/workbook.js', import.meta.url), 'the workbook maker'));
  const pickSet = setOf(records, index);
  const date = new Date().toISOString().slice(0, 10);
  set.show(pickSet, setFilesOf(pickSet, { dats: datNames, first, imageCount, date, version }), datNames.length);
}

// One pick or drop after the other, in the order they come, never two at once. A drop's files
// are still being found when it takes its place.
const enqueue = pickQueue(handle, (error) => {
  if (document.body.dataset.state === 'failed') return; // told already
  console.error(error);
  document.body.dataset.state = 'done';
});

// The user's wait starts at the pick itself: the input event, before the list of files is had.
let pickedAt = 0;
for (const input of [picker, folderPicker]) input.addEventListener('input', () => {
  pickedAt = performance.now();
});
picker.addEventListener('change', () => {
  enqueue([...picker.files].map((file) => ({ name: file.name, file })), pickedAt);
  picker.value = '';
});
// A picked folder gives its files as the same folder dropped does.
folderPicker.addEventListener('change', () => {
  enqueue(filesOfFolder(folderPicker.files), pickedAt);
  folderPicker.value = '';
});

// The project's own sample cartridge, served with the site (and kept offline with it), picked as
// a file named game.gba would be.
const sampleName = 'game.gba';
async function sampleFiles() {
  const url = new URL(`../sample/${sampleName}`, import.meta.url);
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new Error(`The sample could not be loaded: ${error.message}`, { cause: error });
  }
  if (!response.ok) throw new Error(`The sample could not be loaded: the server answered ${response.status}`);
  const file = new File([await response.blob()], sampleName, { type: 'application/octet-stream' });
  return [{ name: sampleName, file }];
}
sampleButton.addEventListener('click', () => {
  const clickedAt = performance.now();
  if (document.body.dataset.state !== 'failed') failure.hidden = true;
  enqueue(sampleFiles().catch((error) => {
    failure.textContent = error.message;
    failure.hidden = false;
    return [];
  }), clickedAt);
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  const droppedAt = performance.now();
  event.preventDefault();
  document.body.classList.remove('dragging');
  const transfer = event.dataTransfer;
  // The items can be read only now, during the event.
  const items = [...transfer.items].filter((item) => item.kind === 'file');
  if (items.length === 0) return; // text or a link, not files
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  if (entries.every((entry) => entry !== null)) enqueue(filesOfAll(entries), droppedAt);
  else enqueue([...transfer.files].map((file) => ({ name: file.name, file })), droppedAt);
});

try {
  await loaded;
  document.body.dataset.state = 'ready';
} catch (error) {
  failure.textContent = error.message;
  failure.hidden = false;
  document.body.dataset.state = 'failed';
}
