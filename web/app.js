// The page around durk's WebAssembly build: it hands each picked or dropped file to the very
// console and extractor of the command-line program, shows what `durk NAME1 NAME2 ...` prints,
// offers the images it writes, one by one and as a zip, and draws where each intro sits.
// Nothing leaves the page: the files go into the module's own file system in memory, one at a
// time, and are removed from it when done.
import createDurk from './durk.js';
import { Zip, ZipDeflate, ZipPassThrough } from './fflate.js';

const picker = document.getElementById('files');
const output = document.getElementById('output');
const results = document.getElementById('results');
const downloads = document.getElementById('downloads');
const zipLink = document.getElementById('zip');
const maps = document.getElementById('maps');
const pictures = document.getElementById('pictures');

const tailWindow = 131072; // one Mbit: an intro this close to the end may run to the end
const paddingRun = 2049; // identical bytes that end an intro

// Standard output, byte by byte, as the program writes it.
let printed = [];
const decoder = new TextDecoder('utf-8');
function takePrinted() {
  const text = decoder.decode(new Uint8Array(printed), { stream: true });
  printed = [];
  return text;
}

const durk = await createDurk({
  preRun: [(module) => module.FS.init(null, (byte) => printed.push(byte), () => {})],
});
durk.FS.mkdir('/work');
durk.FS.chdir('/work');

// The report, with each message line marked by its kind; the text itself stays as printed.
function show(text) {
  for (const line of text.split(/(?<=\n)/)) {
    let kind = null;
    if (line.startsWith('***ERROR: ')) kind = 'err';
    else if (line.startsWith('***WARNING: ') || line.startsWith('            (')) kind = 'warn';
    else if (line.startsWith("'durk-")) kind = 'ok';
    if (kind === null) {
      output.append(line);
    } else {
      const span = document.createElement('span');
      span.className = kind;
      span.textContent = line;
      output.append(span);
    }
  }
}

const hex = (value) => '0x' + (value >>> 0).toString(16).padStart(8, '0');
const bytes = (count) => `${count.toLocaleString('en')} byte${count === 1 ? '' : 's'}`;

// A strip of the file: the entry branch, the intro's span, the padding run behind it and the
// last Mbit, each with its offsets on hover and in the list below it.
function picture(name, size, offset, length) {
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
  const scale = (at) => (Math.min(at, size) / size) * 1000;
  const add = (kind, from, to, label, y = 4, height = 32) => {
    const rect = document.createElementNS(ns, 'rect');
    rect.setAttribute('class', kind);
    const x = scale(from);
    rect.setAttribute('x', String(x));
    rect.setAttribute('width', String(Math.max(scale(to) - x, 3)));
    rect.setAttribute('y', String(y));
    rect.setAttribute('height', String(height));
    const title = document.createElementNS(ns, 'title');
    const text = `${label}: ${hex(from)} to ${hex(to - 1)} (${bytes(to - from)})`;
    title.textContent = text;
    rect.append(title);
    svg.append(rect);
    spans.push(text);
  };
  add('file', 0, size, 'file', 4, 32);
  if (size > tailWindow) add('tail', size - tailWindow, size, 'last Mbit', 2, 36);
  add('entry', 0, Math.min(4, size), 'entry branch');
  if (length > 0 && offset < size) {
    // A length from the scan ends on the first byte of the run; one from the tail rule at the
    // end of the file. The intro is drawn last, so that a short one stays in sight.
    if (offset + length < size)
      add('padding', offset + length - 1, Math.min(offset + length - 1 + paddingRun, size),
          'padding run, at least');
    add('intro', offset, offset + length, 'intro');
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

// An image as a blob that holds only what is not zero: every all-zero piece refers to one shared
// piece of zeros, so that hundreds of images of 4 MiB, nearly all zeros, fit in a phone's
// memory. The blob's bytes are the image's, every one. Also tells whether most of the image is
// zeros, which deflate shrinks to almost nothing; the rest it would not shrink.
const piece = 65536;
let zeroPiece = null;
function isZero(bytes) {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  for (let i = 0; i < words.length; ++i) if (words[i] !== 0) return false;
  return true;
}
function imageBlob(image) {
  zeroPiece ??= new Blob([new Uint8Array(piece)]);
  const parts = [];
  let zeros = 0;
  const aligned = image.byteOffset % 4 === 0; // for the 32-bit view of isZero
  for (let at = 0; at < image.length; at += piece) {
    const part = image.subarray(at, Math.min(at + piece, image.length));
    const zero = aligned && part.length === piece && isZero(part);
    zeros += zero ? 1 : 0;
    parts.push(zero ? zeroPiece : part);
  }
  const blob = new Blob(parts, { type: 'application/octet-stream' });
  return { blob, mostlyZero: zeros * 2 >= parts.length };
}

// The images offered for the pick at hand, for the zip; a new pick starts a new generation.
let offered = [];
let generation = 0;
let urls = [];
function clear() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  offered = [];
  generation += 1;
  zipLink.href = '#';
  delete zipLink.dataset.ready;
  output.textContent = '';
  downloads.textContent = '';
  pictures.textContent = '';
  results.hidden = true;
  maps.hidden = true;
}

// The bytes of a file the module wrote. Its file system keeps them in memory already, so they
// are taken as they stand there rather than copied once more; the view is used before the file
// is removed.
function written(path) {
  const node = durk.FS.lookupPath(path).node;
  if (node.contents instanceof Uint8Array && Number.isInteger(node.usedBytes))
    return node.contents.subarray(0, node.usedBytes);
  return durk.FS.readFile(path);
}

function exists(path) {
  return durk.FS.analyzePath(path).exists;
}

// The files of one pick or drop, in their order, as `durk NAME1 NAME2 ...` takes them.
async function handle(files) {
  document.body.dataset.state = 'working';
  clear();
  // Timed from here: the pick's own work, not the release of the one before.
  const started = performance.now();
  durk.ccall('durkBanner', null, [], []);
  show(takePrinted());
  for (const file of files) {
    const name = file.name;
    // The module's file system takes the bytes over without a copy of its own.
    durk.FS.writeFile(name, new Uint8Array(await file.arrayBuffer()), { canOwn: true });
    const result = durk.ccall('durkCheckFile', 'number', ['string'], [name]);
    show(takePrinted());
    const size = durk.ccall('durkFileSize', 'number', [], []) >>> 0;
    const offset = durk.ccall('durkIntroFileOffset', 'number', [], []) >>> 0;
    const length = durk.ccall('durkIntroLength', 'number', [], []);
    const outputName = 'durk-' + name;
    if (result === 0) {
      const image = written(outputName);
      const { blob, mostlyZero } = imageBlob(image);
      const url = URL.createObjectURL(blob);
      urls.push(url);
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = url;
      link.download = outputName;
      link.textContent = outputName;
      item.append(link, ` (${bytes(image.length)})`);
      downloads.append(item);
      offered.push({ name: outputName, blob, mostlyZero });
    }
    if (size > 0) picture(name, size, offset, length);
    // Whatever the result, nothing of this file stays behind.
    for (const path of [name, outputName]) if (exists(path)) durk.FS.unlink(path);
  }
  results.hidden = offered.length === 0;
  maps.hidden = pictures.childElementCount === 0;
  document.body.dataset.elapsed = String(performance.now() - started); // milliseconds
  document.body.dataset.state = 'done';
}

// The zip of every offered image, made when it is first asked for: deflate shrinks the images
// that are mostly zeros to almost nothing, and the others are stored as they are, since deflate
// would not shrink them. Once made, the link downloads it; data-ready tells automation.
zipLink.addEventListener('click', async (event) => {
  if (zipLink.dataset.ready === 'true') return; // the browser downloads it
  event.preventDefault();
  if (zipLink.dataset.ready === 'working') return;
  zipLink.dataset.ready = 'working';
  const label = zipLink.textContent;
  zipLink.textContent = 'Preparing the zip…';
  const made = generation;
  const chunks = [];
  const zip = new Zip((error, chunk) => {
    if (!error) chunks.push(chunk);
  });
  for (const { name, blob, mostlyZero } of offered) {
    const entry = mostlyZero ? new ZipDeflate(name, { level: 6 }) : new ZipPassThrough(name);
    zip.add(entry);
    entry.push(new Uint8Array(await blob.arrayBuffer()), true);
  }
  zip.end();
  zipLink.textContent = label;
  if (made !== generation) return; // a new pick came meanwhile
  const url = URL.createObjectURL(new Blob(chunks, { type: 'application/zip' }));
  urls.push(url);
  zipLink.href = url;
  zipLink.download = 'durk-images.zip';
  zipLink.dataset.ready = 'true';
  zipLink.click();
});

// One pick or drop after the other, never two at once.
let queue = Promise.resolve();
function enqueue(files) {
  queue = queue.then(() => handle(files)).catch((error) => {
    output.append(`\n${error}\n`);
    document.body.dataset.state = 'done';
  });
}

picker.addEventListener('change', () => {
  enqueue([...picker.files]);
  picker.value = '';
});

// Dropped folders are walked, their files taken in name order.
async function filesOf(entry) {
  if (entry.isFile) return [await new Promise((resolve, reject) => entry.file(resolve, reject))];
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    children.push(...batch);
  }
  children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const files = [];
  for (const child of children) files.push(...(await filesOf(child)));
  return files;
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const transfer = event.dataTransfer;
  const entries = [...transfer.items]
    .filter((item) => item.kind === 'file')
    .map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
  let files;
  if (entries.length > 0 && entries.every((entry) => entry !== null)) {
    files = [];
    for (const entry of entries) files.push(...(await filesOf(entry)));
  } else {
    files = [...transfer.files];
  }
  enqueue(files);
});

document.body.dataset.state = 'ready';
