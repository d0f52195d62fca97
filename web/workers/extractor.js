// The extractor's worker: one instance of durk's WebAssembly module, which checks one file at a
// time exactly as `durk NAME` would in the folder that holds NAME. The page compiles the module
// once and hands it to each of these (load), which mounts its own file system (pick-fs.js) over
// the folder durk runs in; a check puts the file at hand there, runs the console's check, and
// empties it again, so that nothing of one file stays behind for the next. What durk prints comes from its standard
// output, with each line's kind as the module tells it.
//
//   load(module) -> { banner, constants }   banner: [[text, kind], ...]
//   check({ name, file | entry }) -> one of
//     { lines, result, outputName, savedName, size, startAddress, introStartAddress, offset,
//       length, image, mostlyZero, input, inputSize, bytes, retire }   input: the zip entry's
//       bytes where they are not in bytes, else null; inputSize: the zip entry's size; savedName: durk's output name for the last part of name alone; bytes: the bytes
//       read and written, { input, image, buffers }, input and image each { size, pieces } or
//       null (lib/checksums.js), handed over rather than copied (buffers: the ArrayBuffers that
//       hold them, once each), so that the checksums need not read them again
//     { zip: { entries, error } }             the file is a zip: its files, or why not
//     { unreadable }                          a zip's file that cannot be unpacked, or a 7z archive
//     { dat }                                 a DAT: datOf's answer (lib/dat.js)
//   opened (with lines): whether the file's bytes could be had at all, so that a file durk
//     cannot open gets no checksums of empty input
import { is7z, isZip, mayBeDat } from '../lib/sniff.js';
import { answer, serve } from './bridge.js';
import { pickFs } from './pick-fs.js';

const readWholeAtMost = 48 << 20; // files up to this size are read at once, before the check
// Each read is a round trip through the browser's process, whose file thread every worker
// shares: a file up to this size is read in one, so that many small files cost one round trip
// each, not several; a larger one in a few pieces at once, which the browser reads sooner than
// one by one.
const readInOneAtMost = 8 << 20;
const readTogether = 4;
const retireAbove = 256 << 20; // a module memory grown past this is given back with the worker
const folder = '/work';
const headSize = 1024; // enough to tell a zip by its signature, and what may be a DAT

// A 7z archive is no cartridge image, and is not unpacked here: its solid blocks are decoded
// from their start with a dictionary as large as the archive's maker chose (up to 1.5 GiB),
// which the bounds a zip is read within cannot promise.
const sevenZipLine = '7z archives are not read; unpack it, or zip its files, and pick them';

const reader = new FileReaderSync();
// The readers of zips and DATs, loaded when a file first may be one: most picks hold neither.
const unzip = () => import('../lib/unzip.js');
const dat = () => import('../lib/dat.js');
let durk = null;
let type = null;
let root = null; // the file system's mount, emptied after each check
let codes = null;

let printed = [];
const decoder = new TextDecoder('utf-8');
// What durk printed since the last time, line by line, each with its kind.
function takeLines() {
  const text = decoder.decode(new Uint8Array(printed));
  printed = [];
  return text.split(/(?<=\n)/).filter((line) => line !== '')
    .map((line) => [line, durk.ccall('durkLineKind', 'string', ['string'], [line])]);
}

// durk.js, the module's loader, imported here rather than with the worker's script, so that a
// site without it says which file it lacks.
const loaderFile = 'durk.js';

async function load(compiled) {
  let createDurk;
  try {
    ({ default: createDurk } = await import(`../${loaderFile}`));
  } catch (error) {
    throw new Error(`The page could not load ${loaderFile}: ${error.message}`, { cause: error });
  }
  durk = await createDurk({
    preRun: [(module) => module.FS.init(null, (byte) => { if (byte !== null) printed.push(byte); }, () => {})],
    // The module the page compiled, instantiated here; the loader fetches nothing.
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  });
  durk.FS.mkdir(folder);
  durk.FS.chdir(folder);
  type = pickFs(durk);
  root = durk.FS.mount(type, {}, folder);
  const number = (name) => durk.ccall(name, 'number', [], []);
  codes = {
    imageWritten: number('durkImageWritten'), headerSize: number('durkHeaderSize'),
    tailWindow: number('durkTailWindow'), paddingRun: number('durkPaddingRun'),
    version: durk.ccall('durkVersion', 'string', [], []),
  };
  durk.ccall('durkBanner', null, [], []);
  return { banner: takeLines(), constants: codes };
}

// The whole file, in a few pieces read at once; null where a piece cannot be read or comes out
// short (the file changed since), and the extractor's own reads then find out.
async function readAll(file) {
  const size = file.size;
  const step = size <= readInOneAtMost ? size : Math.ceil(size / readTogether / 65536) * 65536;
  const starts = [];
  for (let start = 0; start < size; start += step) starts.push(start);
  try {
    // The whole file read as it is, not as a slice: each slice is one more blob for the browser.
    const part = (start) => (start === 0 && step >= size ? file : file.slice(start, Math.min(start + step, size)));
    const pieces = await Promise.all(starts.map(async (start) => ({ start, bytes: new Uint8Array(await part(start).arrayBuffer()) })));
    return pieces.every(({ start, bytes }) => bytes.length === Math.min(step, size - start)) ? pieces : null;
  } catch {
    return null;
  }
}

// Whether the picked file is still there. A File that was gone before its size was first asked
// for says it is empty, and reads as empty in pieces; read whole, it is refused. Without a node,
// the extractor cannot open it, exactly as the console cannot open a missing file.
function exists(file) {
  if (file === null) return false; // the drop could not give it
  if (file.size > 0) return true; // if it is gone since, its reads fail
  try {
    reader.readAsArrayBuffer(file);
    return true;
  } catch {
    return false;
  }
}

const folderOf = (path) => path.slice(0, path.lastIndexOf('/') + 1);

// A zip's file held whole in memory, in pieces, standing in for its File: the extractor's reads
// never go past the pieces that cover it.
const blobOfPieces = (pieces) => new Blob(pieces.map(({ bytes }) => bytes));
const heldFile = ({ size, pieces }) => ({ size, slice: (from, to) => blobOfPieces(pieces).slice(from, to) });
// The first count bytes of the pieces that cover a file.
function headOf(pieces, count) {
  if (pieces.length <= 1 || pieces[0].bytes.length >= count) return (pieces[0]?.bytes ?? new Uint8Array(0)).subarray(0, count);
  return new Uint8Array(reader.readAsArrayBuffer(blobOfPieces(pieces).slice(0, count)));
}

// Whether the file reads now: a read that failed during the check was the browser's, not the
// file's, if it does (a file changed or gone since the pick does not).
function readsNow(file) {
  try {
    reader.readAsArrayBuffer(file.slice(0, 1));
    return true;
  } catch {
    return false;
  }
}

async function check({ name, file = null, entry }) {
  let input = file;
  let pieces = null;
  if (entry !== undefined) {
    try {
      // Unpacked straight into memory where it is to be read whole anyway.
      if (entry.size <= readWholeAtMost) {
        const held = await (await unzip()).entryPieces(entry);
        pieces = held.pieces;
        input = heldFile(held);
      } else {
        input = await (await unzip()).entryBlob(entry);
      }
    } catch (error) {
      return { unreadable: String(error?.message ?? error) };
    }
  }
  const there = pieces !== null || exists(input);
  const readHead = () => {
    try {
      return there ? new Uint8Array(reader.readAsArrayBuffer(input.slice(0, headSize))) : null;
    } catch {
      return null; // unreadable: durk says so
    }
  };
  // A zip is read from its directory and its entries' own bytes: one named so has its head
  // looked at first, rather than every byte of it read for nothing.
  let head = pieces === null && /\.zip$/i.test(name) ? readHead() : null;
  const zipFirst = head !== null && isZip(head);
  if (pieces === null && there && !zipFirst && input.size <= readWholeAtMost) pieces = await readAll(input);
  const blobOf = () => (pieces !== null && !(input instanceof Blob) ? blobOfPieces(pieces) : input);
  if (pieces !== null) head = headOf(pieces, headSize);
  head ??= readHead();
  if (head !== null && isZip(head)) return { zip: await (await unzip()).zipEntries(blobOf(), name) };
  if (head !== null && is7z(head)) return { unreadable: sevenZipLine };
  // A DAT is read here, off the page's thread, and never reaches durk: it is no cartridge image;
  // nor is another XML list, which gets its line.
  if (head !== null && mayBeDat(head)) {
    const told = await (await dat()).datOf(blobOf(), name).catch(() => null); // unreadable: durk says so
    if (told !== null) return { dat: told };
  }

  const outputName = durk.ccall('durkOutputName', 'string', ['string'], [name]);
  // What the browser saves the image as: durk's name for the last part alone, since a browser
  // saves no folders, and the last part of the output name would be the original's very name.
  const savedName = durk.ccall('durkOutputName', 'string', ['string'], [name.slice(name.lastIndexOf('/') + 1)]);
  const inputBytes = pieces === null ? null : { size: input.size, pieces: [...pieces] };
  type.hold(root, {
    input: there ? { name, file: input, pieces } : null,
    folders: [folderOf(name), folderOf(outputName)],
  });
  try {
    const result = durk.ccall('durkCheckFile', 'number', ['string'], [name]);
    // A read that failed of a file that reads: never "Can't open inputfile" for it, the check
    // fails, and the page tries it again on a worker of its own (or tells the failure).
    const failure = type.readFailure();
    if (failure !== null && entry === undefined && readsNow(input))
      throw new Error(`the browser could not read it: ${failure.message ?? failure}`);
    const number = (field) => durk.ccall(field, 'number', [], []) >>> 0;
    const { image, mostlyZero, pieces: imageBytes } = result === codes.imageWritten
      ? type.image(durk.FS.lookupPath(outputName).node) : { image: null, mostlyZero: false, pieces: null };
    const buffers = [...new Set([...inputBytes?.pieces ?? [], ...imageBytes?.pieces ?? []].map(({ bytes }) => bytes.buffer))];
    return answer({
      lines: takeLines(), result, outputName, savedName, size: number('durkFileSize'),
      startAddress: number('durkStartAddress'), introStartAddress: number('durkIntroStartAddress'),
      offset: number('durkIntroFileOffset'), length: durk.ccall('durkIntroLength', 'number', [], []),
      image, mostlyZero, input: entry !== undefined && inputBytes === null ? input : null,
      inputSize: entry !== undefined ? input.size : null, opened: head !== null,
      bytes: { input: inputBytes, image: imageBytes, buffers }, retire: durk.HEAP8.length > retireAbove,
    }, buffers);
  } finally {
    printed = [];
    type.empty(root);
  }
}

serve({ load, check });
