// The browser's floor for a pick: every byte of the picked files read, and nothing else done,
// timed in the page from the input's input event (the first the page hears of the pick) to the
// last byte read. The address says how:
//   ?workers=0  on the main thread: arrayBuffer() of each file, a few at once
//   ?workers=N  the files dealt in turn to N workers, which read theirs a few at once
//   &inflate=1  the files are zips: every entry inflated (DecompressionStream), not only read
// The body's data-state is "ready" once every worker has answered, "working" during a pick and
// "done" after it; then data-elapsed holds the milliseconds, data-bytes what was read and
// data-handled the picks so far, as the page itself tells them.
import { inflateAll, readAll } from './read-all.js';

const query = new URLSearchParams(location.search);
const count = Number(query.get('workers') ?? 0);
const inflate = query.get('inflate') === '1';
const body = document.body;
const input = document.getElementById('files');

// Enough reads in flight to keep the browser's file thread busy, few enough that a pick of
// large files is not all in memory at once.
const inFlight = 4;
// Started and answering before any pick: a page would have its workers ready too.
const workers = Array.from({ length: count }, () => new Worker('reader.js', { type: 'module' }));
const answer = (worker) => new Promise((resolve) => {
  worker.onmessage = (event) => resolve(event.data);
});
await Promise.all(workers.map((worker) => {
  const answered = answer(worker);
  worker.postMessage({ files: [], inFlight });
  return answered;
}));

// One message to each worker, one answer from each: no round trip per file.
async function inWorkers(files) {
  const shares = workers.map((worker, i) => {
    const answered = answer(worker);
    worker.postMessage({ files: files.filter((file, at) => at % workers.length === i), inFlight, inflate });
    return answered;
  });
  return (await Promise.all(shares)).reduce((sum, bytes) => sum + bytes, 0);
}

input.addEventListener('input', async () => {
  const started = performance.now();
  body.dataset.state = 'working';
  const files = [...input.files];
  input.value = ''; // so that the same files picked again are a pick again
  const bytes = await (count === 0 ? (inflate ? inflateAll : readAll)(files, inFlight) : inWorkers(files));
  body.dataset.elapsed = String(performance.now() - started); // milliseconds
  body.dataset.bytes = String(bytes);
  body.dataset.handled = String(Number(body.dataset.handled ?? 0) + 1);
  body.dataset.state = 'done';
});
body.dataset.state = 'ready';
