// The page around durk's WebAssembly build: it hands each picked or dropped file to the very
// console and extractor of the command-line program, shows what `durk NAME1 NAME2 ...` prints,
// offers the images it writes, one by one and as a zip, and draws where each intro sits.
// Nothing leaves the page. The heavy work is done in workers (worker.js, zip-worker.js),
// several files at once; this script keeps the queue of picks, puts the report together in the
// pick's order, and does the DOM, the progress, the downloads and the map.
import { offlineReady } from './offline.js';
import { playButton } from './play-buttons.js';
import { catalogueBlob } from './catalogue.js';

const picker = document.getElementById('files');
const output = document.getElementById('output');
const progress = document.getElementById('progress');
const current = document.getElementById('current');
const summary = document.getElementById('summary');
const results = document.getElementById('results');
const downloads = document.getElementById('downloads');
const zipLink = document.getElementById('zip');
const zipError = document.getElementById('zip-error');
const maps = document.getElementById('maps');
const pictures = document.getElementById('pictures');
const sums = document.getElementById('sums');
const checksumList = document.getElementById('checksums');
const catalogueLink = document.getElementById('catalogue');

// The workers, one module in each: as many as the machine has cores to spare. The first to load
// gives the banner and the module's constants (result codes, sizes) the page needs.
const workerCount = Math.max(1, (navigator.hardwareConcurrency || 2) - 1);
let banner = null;
let constants = null;
let firstReady;
const loadedOnce = new Promise((resolve) => { firstReady = resolve; });
const workers = [];
function startWorker(slot = {}) {
  slot.worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
  slot.jobs = []; // handed out and not answered yet, the oldest first
  slot.worker.onmessage = ({ data }) => {
    if (data.sums !== undefined) {
      sumsArrived(data);
    } else if (data.ready) {
      banner ??= data.banner;
      constants ??= data.constants;
      firstReady();
    } else {
      finished(slot, data);
    }
  };
  slot.worker.onerror = (event) => {
    event.preventDefault();
    finished(slot, { failed: event.message || 'the worker stopped' });
  };
  return slot;
}

// The report, with each message line marked by its kind; the text itself stays as printed. Each
// file's text is a block of its own, which the browser need not lay out while out of sight.
function show(text) {
  const lines = document.createElement('span');
  lines.className = 'file';
  for (const line of text.split(/(?<=\n)/)) {
    let kind = null;
    if (line.startsWith('***ERROR: ')) kind = 'err';
    else if (line.startsWith('***WARNING: ') || line.startsWith('            (')) kind = 'warn';
    else if (line.startsWith("'durk-")) kind = 'ok';
    if (kind === null) {
      lines.append(line);
    } else {
      const span = document.createElement('span');
      span.className = kind;
      span.textContent = line;
      lines.append(span);
    }
  }
  output.append(lines);
}

const hex = (value) => '0x' + (value >>> 0).toString(16).padStart(8, '0');
const bytes = (count) => `${count.toLocaleString('en')} byte${count === 1 ? '' : 's'}`;

// A strip of the file: the entry branch, the intro's span, the padding run behind it and the
// last Mbit, each with its offsets on hover and in the list below it. Only for a file that holds
// a cartridge header; the intro and its run only where the image was written.
function picture(name, size, offset, length, written) {
  const figure = document.createElement('figure');
  const caption = document.createElement('figcaption');
  caption.textContent = name;
  figure.append(caption);
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'strip');
  svg.setAttribute('viewBox', '0 0 1000 40');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('role', 'img');
  const spans = [];
  const least = 3; // the narrowest span drawn, in the strip's 1000 units
  const scale = (at) => (Math.min(at, size) / size) * 1000;
  // Draws from..to (bytes), starting no further left than x; returns where the drawing ends.
  const add = (kind, from, to, label, { y = 4, height = 32, x = 0 } = {}) => {
    const rect = document.createElementNS(ns, 'rect');
    rect.setAttribute('class', kind);
    const width = Math.max(scale(to) - scale(from), least);
    const left = Math.min(Math.max(scale(from), x), 1000 - width);
    rect.setAttribute('x', String(left));
    rect.setAttribute('width', String(width));
    rect.setAttribute('y', String(y));
    rect.setAttribute('height', String(height));
    const title = document.createElementNS(ns, 'title');
    const text = `${label}: ${hex(from)} to ${hex(to - 1)} (${bytes(to - from)})`;
    title.textContent = text;
    rect.append(title);
    svg.append(rect);
    spans.push(text);
    return left + width;
  };
  add('file', 0, size, 'file');
  if (size > constants.tailWindow) add('tail', size - constants.tailWindow, size, 'last Mbit', { y: 2, height: 36 });
  add('entry', 0, 4, 'entry branch');
  if (written && length > 0 && offset < size) {
    // A length from the scan ends on the first byte of the run, so the run is drawn from where
    // the intro's drawing ends, however narrow the intro; one from the tail rule ends the file.
    const end = add('intro', offset, offset + length, 'intro');
    if (offset + length < size)
      add('padding', offset + length - 1, Math.min(offset + length - 1 + constants.paddingRun, size),
        'padding run, at least', { x: end });
  }
  svg.setAttribute('aria-label', spans.join('; '));
  figure.append(svg);
  const list = document.createElement('ul');
  list.className = 'spans';
  for (const text of spans) {
    const item = document.createElement('li');
    item.textContent = text;
    list.append(item);
  }
  figure.append(list);
  pictures.append(figure);
}

// The blob URLs of the images come from a worker of their own (url-worker.js).
const urlWorker = new Worker(new URL('url-worker.js', import.meta.url), { type: 'module' });
const urlsAsked = new Map();
let urlsMade = 0;
urlWorker.onmessage = ({ data }) => {
  urlsAsked.get(data.id)(data.url);
  urlsAsked.delete(data.id);
};
function objectUrl(blob) {
  const id = ++urlsMade;
  urlWorker.postMessage({ id, blob });
  return new Promise((settle) => urlsAsked.set(id, settle));
}

// The images offered for the pick at hand, with the files they came from, kept as long as their
// links; a new pick starts a new generation.
let offered = [];
let urls = []; // made by the URL worker
let zipUrl = null;
let linking = []; // the links still waiting for their URLs
function clear() {
  resetZip();
  resetCatalogue();
  if (zipUrl !== null) URL.revokeObjectURL(zipUrl);
  zipUrl = null;
  urlWorker.postMessage({ revoke: urls });
  urls = [];
  linking = [];
  offered = [];
  output.textContent = '';
  downloads.textContent = '';
  pictures.textContent = '';
  summary.textContent = '';
  results.hidden = true;
  maps.hidden = true;
}

function offer(name, file, image) {
  const outputName = 'durk-' + name;
  const item = document.createElement('li');
  const link = document.createElement('a');
  const taken = urls;
  linking.push(objectUrl(image).then((url) => {
    if (taken !== urls) urlWorker.postMessage({ revoke: [url] }); // a new pick came meanwhile
    else link.href = url;
    taken.push(url);
  }));
  link.dataset.name = outputName;
  link.download = outputName.slice(outputName.lastIndexOf('/') + 1); // a browser saves no folders
  link.textContent = outputName;
  item.append(link, ` (${bytes(image.size)}) `, playButton(outputName, 'Play', image), ' ',
    playButton(name, 'Play the original', file));
  downloads.append(item);
  results.hidden = false;
}

// The pick at work: its files in the report's order, each with the worker's answer once it
// comes; the next to hand out and the next to show. Answers come in any order; the report takes
// them in the pick's. A zip's place is taken by the files it holds, once a worker has read its
// directory.
let pick = null;
// Each worker holds two files at a time, so that it starts on the next as soon as it has
// answered, without waiting for this thread to hand it out.
const jobsPerWorker = 2;
let jobsMade = 0;
// A file this big needs the extractor's buffers of its size: one such at a time, so that a pick
// of several does not ask the browser for all their memory at once.
const bigFile = 256 << 20;
const isBig = (file) => (file.file?.size ?? file.entry?.size ?? 0) > bigFile;
function nextFile() {
  for (;;) {
    const file = nextInLine();
    if (file === null || !isBig(file) || !pick.bigAtWork) return file;
    pick.later.push(file); // handed out when the big file at work is done
  }
}
function nextInLine() {
  if (pick.urgent.length > 0) return pick.urgent.shift();
  while (pick.next < pick.files.length) {
    const file = pick.files[pick.next++];
    if (file.sent) continue;
    if (file.error === undefined) return file;
    // A zip inside the zip that cannot be read: its line, without a worker.
    file.sent = true;
    file.answer = { line: file.error };
    scheduleShow();
  }
  return null;
}

function dispatch() {
  for (let round = 0; round < jobsPerWorker; ++round) {
    for (const slot of workers) {
      if (pick === null) return;
      if (slot.jobs.length > round || slot.restarts > 3) continue;
      const file = nextFile();
      if (file === null) return;
      file.sent = true;
      file.job = ++jobsMade;
      const big = isBig(file);
      pick.bigAtWork ||= big;
      slot.jobs.push({ file, pick, big });
      const { name, entry, job } = file;
      slot.worker.postMessage(entry !== undefined ? { job, name, entry } : { job, name, file: file.file });
    }
  }
}

// A zip's files take its place in the pick; an empty or unreadable zip gives one line, or none.
function unpacked(at, file, { entries, error }) {
  if (error !== null) {
    file.answer = { line: error };
    return;
  }
  const files = entries.map((entry) => ({ name: entry.name, entry, error: entry.error ?? undefined, sent: false }));
  if (files.length === 0) {
    file.answer = { line: null };
    return;
  }
  at.files.splice(at.files.indexOf(file), 1, ...files);
  at.next += files.length - 1; // the zip was handed out, so it stood before the next
  at.urgent.unshift(...files.filter((entry) => entry.error === undefined));
  for (const entry of files) if (entry.error !== undefined) entry.sent = true, (entry.answer = { line: entry.error });
  progress.max = at.files.length;
}

function finished(slot, data) {
  const failed = data.failed !== undefined;
  const job = slot.jobs.shift(); // a worker answers in the order it was given
  let again = [];
  if (failed || data.retire) {
    // A module that failed, or whose memory grew large for a big file, is replaced by a fresh
    // one, so that its memory goes back to the system; what it still held is handed out again.
    slot.worker.terminate();
    again = slot.jobs.splice(0);
    slot.restarts = failed && job === undefined ? (slot.restarts ?? 0) + 1 : 0;
    if (slot.restarts <= 3) startWorker(slot); // never endlessly, for a worker that cannot load
  }
  if (job !== undefined && job.pick === pick) {
    const { file } = job;
    // A file whose worker failed is tried once more, ahead of the rest.
    file.attempts = (file.attempts ?? 0) + 1;
    if (failed && file.attempts < 2) again.unshift(job);
    else if (failed) file.answer = { failed: data.failed };
    else if (data.zip !== undefined) unpacked(pick, file, data.zip);
    else if (data.unreadable !== undefined) file.answer = { line: data.unreadable };
    else file.answer = data;
    if (data.sumsFollow && !data.retire) sumsAwaited.set(file.job, file);
    else if (data.sumsFollow) data.sumsFollow = false; // this worker is gone: hash it elsewhere
  }
  if (pick !== null) {
    const held = again.filter((other) => other.pick === pick).map((other) => other.file);
    for (const file of held) file.sent = false;
    if ([job, ...again].some((other) => other?.big && other.pick === pick)) {
      pick.bigAtWork = false;
      held.push(...pick.later.splice(0));
    }
    pick.urgent.unshift(...held);
  }
  scheduleShow();
  dispatch();
}

let showing = false;
function scheduleShow() {
  if (showing) return;
  showing = true;
  setTimeout(showAnswers, 0);
}

// The first line of the result message in a file's text: the line after the report's last.
function messageOf(text) {
  const lines = text.split('\n');
  const at = lines.findIndex((line) => line.startsWith('Assumed intro length'));
  return at >= 0 ? lines[at + 1] : '';
}

// The answers that can be shown, in the pick's order, a few milliseconds' worth at a time, so
// that the page stays responsive with hundreds of files.
function showAnswers() {
  showing = false;
  const at = pick;
  if (at === null) return;
  const until = performance.now() + 8;
  while (at.shown < at.files.length && at.files[at.shown].answer !== undefined) {
    const file = at.files[at.shown];
    const { name, answer } = file;
    file.answer = null;
    at.shown += 1;
    if (answer.failed !== undefined) {
      show(`(The browser stopped the work on '${name}': ${answer.failed})\n\n`);
      continue;
    }
    if (answer.line !== undefined) {
      // A zip, or a file in one, that cannot be unpacked: one line, and the pick goes on.
      if (answer.line !== null) show(`'${name}' cannot be unpacked: ${answer.line}\n\n`);
      continue;
    }
    show(answer.text);
    const input = answer.input ?? file.file;
    const written = answer.result === constants.imageWritten;
    if (written) {
      offered.push({ name: 'durk-' + name, image: answer.image, mostlyZero: answer.mostlyZero, file: input });
      offer(name, input, answer.image);
    }
    if (answer.size >= constants.headerSize) {
      picture(name, answer.size, answer.offset, answer.length, written);
      maps.hidden = false;
    }
    catalogue(file, name, input, answer, written);
    if (performance.now() > until) break;
  }
  progress.value = at.shown;
  if (at.shown < at.files.length) {
    current.textContent = at.files[at.shown].name;
    if (at.files[at.shown].answer !== undefined) scheduleShow();
  } else {
    at.done();
  }
}

// The checksums of every file and the catalogue of the pick: worked out in workers of their own
// (hash-worker.js) after each file's report, which they never delay; one <details> per file,
// drawn once the report is done (for 500 small files, drawing them alongside cost the report a
// sixth of its time), in the report's order.
const hashCount = workerCount;
let hashers = [];
let hashQueue = [];
let rows = [];
let rowsLeft = 0;
let entries = []; // per row: { name, found, details }, found once its checksums are in
let entriesDrawn = 0;
let catalogueUrl = null;
const sumsAwaited = new Map(); // job -> file, for the checksums a worker sends after its answer
function sumsArrived({ job, sums }) {
  const file = sumsAwaited.get(job);
  if (file === undefined) return; // of a pick gone by
  sumsAwaited.delete(job);
  if (file.waiting !== undefined) fillRow(file.waiting.row, file.waiting.entry, sums);
  else file.sums = sums;
}
function resetCatalogue() {
  sumsAwaited.clear();
  for (const hasher of hashers) hasher.worker.terminate();
  hashers = [];
  hashQueue = [];
  rows = [];
  rowsLeft = 0;
  entries = [];
  entriesDrawn = 0;
  if (catalogueUrl !== null) URL.revokeObjectURL(catalogueUrl);
  catalogueUrl = null;
  catalogueLink.removeAttribute('href');
  delete catalogueLink.dataset.ready;
  checksumList.textContent = '';
  sums.hidden = true;
}
function hashNext() {
  for (;;) {
    const idle = hashers.find((hasher) => hasher.job === null) ??
      (hashers.length < hashCount ? startHasher() : null);
    if (idle === null || hashQueue.length === 0) return;
    idle.job = hashQueue.shift();
    const { input, image, intro } = idle.job;
    idle.worker.postMessage({ id: 0, input, image, intro });
  }
}
function startHasher() {
  const hasher = { worker: new Worker(new URL('hash-worker.js', import.meta.url), { type: 'module' }), job: null };
  hasher.worker.onmessage = ({ data }) => {
    const { row, entry } = hasher.job;
    hasher.job = null;
    fillRow(row, entry, data.sums);
    hashNext();
  };
  hasher.worker.onerror = (event) => {
    event.preventDefault();
    const { row, entry } = hasher.job ?? {};
    hasher.job = null;
    if (row) fillRow(row, entry, { input: null, image: null, intro: null });
    hashNext();
  };
  hashers.push(hasher);
  return hasher;
}
const sumNames = [['input', ''], ['image', 'image_'], ['intro', 'intro_']];
const sumKinds = ['crc32', 'md5', 'sha1'];
function fillRow(row, entry, found) {
  for (const [part, prefix] of sumNames) {
    const values = found[part];
    if (values === null && part !== 'input') continue;
    for (const kind of sumKinds) row[prefix + kind] = values?.[kind];
  }
  entry.found = found;
  if (entry.details !== null) fillList(entry);
  rowsLeft -= 1;
  finishCatalogue();
}
function fillList({ details, found }) {
  const list = details.querySelector('dl');
  list.textContent = '';
  for (const [part] of sumNames) {
    const values = found[part];
    if (values === null && part !== 'input') continue;
    for (const kind of sumKinds) {
      const term = document.createElement('dt');
      term.textContent = `${part === 'input' ? 'file' : part} ${kind.toUpperCase()}`;
      const value = document.createElement('dd');
      value.textContent = values?.[kind] ?? 'cannot be read';
      list.append(term, value);
    }
  }
}
// The <details> not drawn yet, a few milliseconds' worth at a time, once the report is done.
let drawing = false;
function scheduleEntries() {
  if (drawing) return;
  drawing = true;
  setTimeout(drawEntries, 0);
}
function drawEntries() {
  drawing = false;
  if (pick !== null) return; // the report's turn; handle() asks again when it is done
  const until = performance.now() + 8;
  while (entriesDrawn < entries.length) {
    const entry = entries[entriesDrawn++];
    entry.details = document.createElement('details');
    entry.details.dataset.name = entry.name;
    const summary = document.createElement('summary');
    summary.textContent = entry.name;
    const list = document.createElement('dl');
    list.textContent = 'Working them out…';
    entry.details.append(summary, list);
    if (entry.found !== undefined) fillList(entry);
    checksumList.append(entry.details);
    sums.hidden = false;
    if (performance.now() > until) break;
  }
  if (entriesDrawn < entries.length) scheduleEntries();
  else finishCatalogue();
}
function catalogue(file, name, input, answer, written) {
  const row = {
    name, size: input?.size ?? 0, result: answer.result, message: messageOf(answer.text),
    start_address: answer.startAddress, intro_start_address: answer.introStartAddress,
    intro_file_offset: answer.offset, intro_length: answer.length >>> 0,
  };
  rows.push(row);
  rowsLeft += 1;
  const entry = { name, found: undefined, details: null };
  entries.push(entry);
  if (answer.sumsFollow) {
    if (file.sums !== undefined) fillRow(row, entry, file.sums);
    else file.waiting = { row, entry };
    return;
  }
  hashQueue.push({ row, entry, input: input ?? new Blob([]), image: written ? answer.image : null,
    intro: written ? [answer.offset, answer.length] : null });
  hashNext();
}
function finishCatalogue() {
  if (pick !== null || rowsLeft > 0 || entriesDrawn < entries.length || rows.length === 0 ||
      catalogueLink.dataset.ready) return;
  catalogueUrl = URL.createObjectURL(catalogueBlob(rows));
  catalogueLink.href = catalogueUrl;
  catalogueLink.dataset.ready = 'true';
}

// The files of one pick or drop, in their order, as `durk NAME1 NAME2 ...` takes them.
async function handle(files) {
  document.body.dataset.state = 'working';
  clear();
  // Timed from here: the pick's own work, not the release of the one before.
  const started = performance.now();
  await loadedOnce;
  show(banner);
  progress.max = files.length;
  progress.value = 0;
  current.textContent = files[0].name;
  document.body.classList.add('working');
  const listed = files.map((file) => ({ ...file, sent: false }));
  await new Promise((done) => {
    pick = { files: listed, urgent: [], later: [], bigAtWork: false, next: 0, shown: 0, done };
    dispatch();
  });
  pick = null;
  await Promise.all(linking);
  document.body.classList.remove('working');
  current.textContent = '';
  const count = rows.length;
  summary.textContent = `Done: ${count} file${count === 1 ? '' : 's'}, ` +
    `${offered.length} image${offered.length === 1 ? '' : 's'}`;
  document.body.dataset.elapsed = String(performance.now() - started); // milliseconds
  document.body.dataset.handled = String(Number(document.body.dataset.handled ?? 0) + 1);
  document.body.dataset.state = 'done';
  scheduleEntries();
  finishCatalogue();
}

// The zip of every offered image, made in a worker when it is first asked for. Once made, the
// link downloads it; data-ready tells automation ("working", "true", or "error" with the
// library's message shown).
const zipLabel = zipLink.textContent;
let zipWorker = null;
function resetZip() {
  zipWorker?.terminate();
  zipWorker = null;
  zipLink.textContent = zipLabel;
  zipLink.href = '#';
  zipLink.removeAttribute('download');
  delete zipLink.dataset.ready;
  zipError.hidden = true;
  zipError.textContent = '';
}
zipLink.addEventListener('click', (event) => {
  if (zipLink.dataset.ready === 'true') return; // the browser downloads it
  event.preventDefault();
  if (zipLink.dataset.ready === 'working') return;
  resetZip();
  zipLink.dataset.ready = 'working';
  zipLink.textContent = 'Preparing the zip…';
  const worker = new Worker(new URL('zip-worker.js', import.meta.url), { type: 'module' });
  zipWorker = worker;
  const settle = (zip, error) => {
    if (zipWorker !== worker) return; // a new pick came meanwhile
    worker.terminate();
    zipWorker = null;
    zipLink.textContent = zipLabel;
    if (zip === null) {
      zipLink.dataset.ready = 'error';
      zipError.textContent = `The zip could not be made: ${error}`;
      zipError.hidden = false;
      return;
    }
    zipUrl = URL.createObjectURL(zip);
    zipLink.href = zipUrl;
    zipLink.download = 'durk-images.zip';
    zipLink.dataset.ready = 'true';
    zipLink.click();
  };
  worker.onmessage = ({ data }) => settle(data.zip ?? null, data.error);
  worker.onerror = (error) => {
    error.preventDefault();
    settle(null, error.message || 'the zip worker stopped');
  };
  worker.postMessage({ entries: offered.map(({ name, image, mostlyZero }) => ({ name, image, mostlyZero })) });
});

// One pick or drop after the other, in the order they come, never two at once. A drop's files
// are still being found when it takes its place; one that holds no files changes nothing.
let queue = Promise.resolve();
function enqueue(files) {
  queue = queue.then(async () => {
    const list = await files;
    if (list.length > 0) await handle(list);
  }).catch((error) => {
    console.error(error);
    document.body.dataset.state = 'done';
  });
}

picker.addEventListener('change', () => {
  enqueue([...picker.files].map((file) => ({ name: file.name, file })));
  picker.value = '';
});

// Dropped folders are walked depth first, the entries of each folder in name order (by code
// unit, files and folders together); a file is named by its path from the dropped folder on.
// A file that cannot be had any more is handed on without its bytes: durk then cannot open it.
async function filesOf(entry, name) {
  if (entry.isFile) {
    const file = await new Promise((resolve) => entry.file(resolve, () => resolve(null)));
    return [{ name, file }];
  }
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const batch = await new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
    if (batch.length === 0) break;
    children.push(...batch);
  }
  children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const files = [];
  for (const child of children) files.push(...(await filesOf(child, `${name}/${child.name}`)));
  return files;
}
async function filesOfAll(entries) {
  const files = [];
  for (const entry of entries) files.push(...(await filesOf(entry, entry.name)));
  return files;
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const transfer = event.dataTransfer;
  // The items can be read only now, during the event.
  const items = [...transfer.items].filter((item) => item.kind === 'file');
  if (items.length === 0) return; // text or a link, not files
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  if (entries.every((entry) => entry !== null)) enqueue(filesOfAll(entries));
  else enqueue([...transfer.files].map((file) => ({ name: file.name, file })));
});

// The workers start once the page stays (the service worker may reload it on the first visit).
await offlineReady;
for (let i = 0; i < workerCount; ++i) workers.push(startWorker());
await loadedOnce;
document.body.dataset.state = 'ready';
