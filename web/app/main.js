// The page's entry: it hands each picked or dropped file to the very console and extractor of
// the command-line program (durk's WebAssembly module, compiled here once and run in workers,
// several files at once), shows what `durk NAME1 NAME2 ...` prints, offers the images it writes,
// one by one and as a zip, draws where each intro sits, and works out every file's checksums
// and the pick's catalogue after its report. Nothing leaves the page. The pick's order and
// queue are app/pick.js's; what is shown, the views'.
import { offlineReady } from '../offline/offline.js';
import { reportView } from '../views/report.js';
import { mapView } from '../views/map.js';
import { downloadsView } from '../views/downloads.js';
import { checksumsView } from '../views/checksums.js';
import { pickQueue, runPick } from './pick.js';
import { workerPool } from './pool.js';
import { filesOfAll, filesOfFolder } from './folders.js';

const element = (id) => document.getElementById(id);
const picker = element('files');
const folderPicker = element('folder');
const progress = element('progress');
const current = element('current');
const summary = element('summary');
const stopButton = element('stop');
const failure = element('failure');
const report = reportView(element('output'));
const map = mapView(element('maps'), element('pictures'));
const downloads = downloadsView({ section: element('results'), list: element('downloads'),
  zipLink: element('zip'), zipError: element('zip-error') });
const sums = checksumsView({ section: element('sums'), list: element('checksums'),
  catalogueLink: element('catalogue') });

// As many extractors as the machine has cores to spare, each holding two files at a time, and
// as many hashers.
const workerCount = Math.max(1, (navigator.hardwareConcurrency || 2) - 1);
// A file this big needs the extractor's buffers of its size: one such at a time, so that a pick
// of several does not ask the browser for all their memory at once.
const bigFile = 256 << 20;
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
const loaded = (async () => {
  await offlineReady; // the service worker may reload the page on the first visit
  const compiled = await compileDurk();
  extractors = workerPool({ url: new URL('../workers/extractor.js', import.meta.url), name: 'the extractor',
    count: workerCount, perWorker: 2, start: (worker) => worker.call('load', [compiled]) });
  return extractors.ready;
})();

function clear() {
  hashers?.end();
  hashers = null;
  downloads.clear();
  sums.clear();
  report.clear();
  map.clear();
  summary.textContent = '';
}

// The first line of the result message: the first line the module gave a kind.
const messageOf = (lines) => lines.find(([, kind]) => kind !== '')?.[0].replace(/\n$/, '') ?? '';

// The files of one pick or drop, in their order, as `durk NAME1 NAME2 ...` takes them.
async function handle(files) {
  const { banner, constants } = await loaded;
  document.body.dataset.state = 'working';
  clear();
  // Timed from here: the pick's own work, not the release of the one before.
  const started = performance.now();
  report.show(banner);
  progress.max = files.length;
  progress.value = 0;
  current.textContent = files[0].name;
  document.body.classList.add('working');
  const catalogued = [];
  const show = ({ name, file }, answer) => {
    if (answer.failed !== undefined) {
      report.show([[`(The browser stopped the work on '${name}': ${answer.failed})\n\n`, '']], [name]);
      return;
    }
    if (answer.line !== undefined) {
      // A zip, or a file in one, that cannot be unpacked: one line, and the pick goes on.
      if (answer.line !== null) report.show([[`'${name}' cannot be unpacked: ${answer.line}\n\n`, '']], [name]);
      return;
    }
    report.show(answer.lines, [name, answer.outputName]);
    const input = answer.input ?? file;
    const written = answer.result === constants.imageWritten;
    if (written) {
      const image = { name: answer.outputName, savedName: answer.savedName, blob: answer.image,
        mostlyZero: answer.mostlyZero, extracted: true };
      const original = { name, blob: input, extracted: false, partner: image };
      image.partner = original;
      downloads.offer(image, original);
    }
    map.draw(constants, { name, size: answer.size, offset: answer.offset, length: answer.length, written });
    catalogued.push({
      row: {
        name, size: input?.size ?? 0, result: answer.result, message: messageOf(answer.lines),
        start_address: answer.startAddress, intro_start_address: answer.introStartAddress,
        intro_file_offset: answer.offset, intro_length: answer.length >>> 0,
      },
      job: { input: input ?? new Blob([]), image: written ? answer.image : null,
        intro: written ? [answer.offset, answer.length] : null },
    });
  };
  // Stop ends the pick at once: the files shown so far stay, and the workers still at one of its
  // files are replaced, so that the next pick starts at once.
  const stop = new AbortController();
  stopButton.onclick = () => stop.abort();
  stopButton.hidden = false;
  const counts = await runPick(files, {
    check: (job, options) => extractors.call('check', [job], options),
    capacity: extractors.capacity, show, bigAbove: bigFile, signal: stop.signal,
    progress(shown, total, waitingFor) {
      progress.max = total;
      progress.value = shown;
      current.textContent = waitingFor ?? '';
    },
  });
  stopButton.hidden = true;
  stopButton.onclick = null;
  const stopped = counts.notHandled !== undefined;
  const notHandled = stopped ? `${counts.notHandled} file${counts.notHandled === 1 ? '' : 's'} not handled` : '';
  if (stopped) report.show([[`Stopped: ${notHandled}\n\n`, '']], []);
  await downloads.linked();
  downloads.complete(); // the zip of all images may be made now
  document.body.classList.remove('working');
  current.textContent = '';
  summary.textContent = `${stopped ? 'Stopped' : 'Done'}: ${counts.files} file${counts.files === 1 ? '' : 's'}, ` +
    `${counts.images} image${counts.images === 1 ? '' : 's'}` +
    (stopped ? `, ${notHandled}` : '');
  document.body.dataset.elapsed = String(performance.now() - started); // milliseconds
  document.body.dataset.handled = String(Number(document.body.dataset.handled ?? 0) + 1);
  document.body.dataset.state = 'done';
  // The checksums after the report, which they never delay.
  hashers = workerPool({ url: new URL('../workers/hasher.js', import.meta.url), name: 'the hasher', count: workerCount });
  const pool = hashers;
  sums.fill(catalogued, (job) => pool.call('sums', [job]));
}

// One pick or drop after the other, in the order they come, never two at once. A drop's files
// are still being found when it takes its place.
const enqueue = pickQueue(handle, (error) => {
  if (document.body.dataset.state === 'failed') return; // told already
  console.error(error);
  document.body.dataset.state = 'done';
});

picker.addEventListener('change', () => {
  enqueue([...picker.files].map((file) => ({ name: file.name, file })));
  picker.value = '';
});
// A picked folder gives its files as the same folder dropped does.
folderPicker.addEventListener('change', () => {
  enqueue(filesOfFolder(folderPicker.files));
  folderPicker.value = '';
});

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

try {
  await loaded;
  document.body.dataset.state = 'ready';
} catch (error) {
  failure.textContent = error.message;
  failure.hidden = false;
  document.body.dataset.state = 'failed';
}
