// A worker of the page: it hosts one instance of durk's WebAssembly module and checks one file
// at a time, exactly as `durk NAME` would in the folder that holds NAME. The page runs several
// of these at once and puts their texts together in the pick's order.
//
// The module's file system is its own, in memory, but neither the picked file nor the image
// durk writes is ever held there whole: the input's node reads the picked File itself, piece by
// piece (FileReaderSync), or for a scan of a file of up to 48 MiB whole, in pieces read at once;
// the output's node keeps only the 64 KiB pieces that are not zero. Memory then follows the
// extractor's own buffers, not copies of the file.
//
// Messages in:  { job, name, file }            name as in the report, file a File or Blob
//               { job, name, entry }           a file of a zip, from unzip.js's zipEntries
// Messages out: { ready, banner, constants }   once, when the module is loaded
//               { job, text, result, size, startAddress, introStartAddress, offset, length,
//                 image, mostlyZero, input, retire }   input: the zip entry's bytes, else null
//                 sumsFollow: true when this worker sends the file's checksums next:
//               { job, sums: { input, image, intro } }  each { crc32, md5, sha1 } or null
//               { job, zip: { entries, error } }       the file is a zip: its files, or why not
//               { job, unreadable }                    a zip's file that cannot be unpacked
//               { job, failed }                        the module itself failed
import createDurk from './durk.js';
import { entryBlob, isZip, zipEntries } from './unzip.js';
import { createCRC32, createMD5, createSHA1 } from './hash-wasm.js';

const piece = 65536; // the output's pieces; also the images' in the page
const firstWindow = 65536; // the input's reads: the first from a new place,
const largestWindow = 16 << 20; // the largest, reading on,
const keptAtMost = 48 << 20; // and how much of what was read is kept
const readWhole = 1 << 20; // files up to this size are read whole
const EIO = 29; // the module's errno for an input/output error
const retireAbove = 256 << 20; // a module memory grown past this is given back with the worker

let printed = [];
const decoder = new TextDecoder('utf-8');
function takePrinted() {
  const text = decoder.decode(new Uint8Array(printed));
  printed = [];
  return text;
}

const reader = new FileReaderSync();

const loaded = createDurk({
  preRun: [(module) => module.FS.init(null, (byte) => { if (byte !== null) printed.push(byte); }, () => {})],
  // The module's own loader does not know a module worker; this is all it needs.
  instantiateWasm(imports, done) {
    WebAssembly.instantiateStreaming(fetch(new URL('durk.wasm', import.meta.url)), imports)
      .then((made) => done(made.instance, made.module));
    return {};
  },
});

// The picked file as a node of the module's file system: its size is the File's, its bytes are
// read from the File when the extractor asks for them. A File that cannot be read (gone,
// changed, refused) is an input/output error for the extractor, which then reports the file as
// one it cannot open, as the console does.
//
// Each read from a File costs a millisecond or so, whatever its size, so the reads are done in
// windows that grow while the extractor reads on from where the last one ended, and the recent
// windows are kept: the extractor reads an intro more than once.
//
// A scan of most of a file that fits in what is kept goes faster from the whole file, read at
// once (readAll): so when the extractor reads on past scanFrom with more than scanRest still
// ahead, the node fails the read and says so (scanned()); the page's check then reads the whole
// file and runs the extractor again on it, the first run's output thrown away. With pieces (the
// whole file, from readAll) the node reads only from them.
const scanFrom = 1 << 20;
const scanRest = 4 << 20;
function inputNode(durk, path, file, pieces = null) {
  durk.FS.writeFile(path, new Uint8Array(0));
  const node = durk.FS.lookupPath(path).node;
  const size = file.size;
  node.usedBytes = size; // what the file system reports as its size, and seeks to at its end
  const kept = pieces ?? []; // { start, bytes }, the most recent last
  let keptBytes = kept.reduce((sum, held) => sum + held.bytes.length, 0);
  let window = firstWindow;
  let lastEnd = -1;
  let scanned = false;
  const take = (start) => {
    if (pieces === null && start === lastEnd && start >= scanFrom && size - start > scanRest && size <= keptAtMost) {
      scanned = true;
      throw new durk.FS.ErrnoError(EIO);
    }
    window = start === lastEnd ? Math.min(window * 2, largestWindow) : firstWindow;
    let bytes;
    try {
      // A small file is read whole, in one go: a slice would cost a round trip of its own.
      const whole = size <= readWhole;
      if (whole) start = 0;
      bytes = new Uint8Array(reader.readAsArrayBuffer(whole ? file : file.slice(start, Math.min(start + window, size))));
    } catch {
      throw new durk.FS.ErrnoError(EIO);
    }
    lastEnd = start + bytes.length;
    kept.push({ start, bytes });
    keptBytes += bytes.length;
    while (keptBytes > keptAtMost && kept.length > 1) keptBytes -= kept.shift().bytes.length;
    return kept[kept.length - 1];
  };
  node.stream_ops = {
    ...node.stream_ops,
    read(stream, buffer, offset, length, position) {
      const end = Math.min(position + length, size);
      let done = 0;
      while (position + done < end) {
        const at = position + done;
        const held = kept.findLast((piece) => at >= piece.start && at < piece.start + piece.bytes.length) ??
          take(at - (at % firstWindow));
        if (at >= held.start + held.bytes.length) break; // the file is shorter than it was
        const count = Math.min(end - at, held.start + held.bytes.length - at);
        buffer.set(held.bytes.subarray(at - held.start, at - held.start + count), offset + done);
        done += count;
      }
      return done;
    },
    write() {
      throw new durk.FS.ErrnoError(EIO);
    },
  };
  return {
    // The file's first bytes, through the same windows (a zip is told by them).
    peek(count) {
      const held = kept.find((piece) => piece.start === 0) ?? take(0);
      return held.bytes.subarray(0, count);
    },
    // Whether the extractor was stopped for reading on through the file (see above).
    scanned: () => scanned,
    // All of a small file, when it was read whole; else null.
    whole: () => kept.find((piece) => piece.start === 0 && piece.bytes.length === size)?.bytes ?? null,
  };
}

// The whole file, in a few pieces read at once, which the browser reads about three times as
// fast as one after the other; null where a piece cannot be read or comes out short (the file
// changed since), and the extractor's own reads then find out.
const readTogether = 4;
async function readAll(file) {
  const size = file.size;
  const step = Math.ceil(size / readTogether / firstWindow) * firstWindow;
  const starts = [];
  for (let start = 0; start < size; start += step) starts.push(start);
  try {
    const pieces = await Promise.all(starts.map(async (start) => {
      const bytes = new Uint8Array(await file.slice(start, Math.min(start + step, size)).arrayBuffer());
      return { start, bytes };
    }));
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

function isZero(bytes) {
  if (bytes.byteOffset % 4 === 0 && bytes.length % 4 === 0) {
    const words = new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    for (let i = 0; i < words.length; ++i) if (words[i] !== 0) return false;
    return true;
  }
  for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== 0) return false;
  return true;
}

// Blobs of zeros of any size, made of one shared piece: a run of 2^k pieces is one blob.
const zeroBytes = new Uint8Array(piece);
const zeroRuns = [new Blob([zeroBytes])];
function zeros(count) {
  const parts = [];
  let pieces = Math.floor(count / piece);
  for (let k = 0; pieces > 0; ++k, pieces >>= 1) {
    zeroRuns[k] ??= new Blob([zeroRuns[k - 1], zeroRuns[k - 1]]);
    if (pieces & 1) parts.push(zeroRuns[k]);
  }
  if (count % piece) parts.push(new Uint8Array(count % piece));
  return parts;
}

// The output image as a node that keeps only its pieces that are not zero; the extractor only
// writes it (a zero image of the input's size, then the entry branch and the intro over it).
function outputNode(durk, path) {
  durk.FS.writeFile(path, new Uint8Array(0));
  const node = durk.FS.lookupPath(path).node;
  const pieces = new Map();
  node.stream_ops = {
    ...node.stream_ops,
    read() {
      throw new durk.FS.ErrnoError(EIO);
    },
    write(stream, buffer, offset, length, position) {
      const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
      // Bytes in the module's memory are told zero by the module itself, many times faster.
      const inModule = buffer.buffer === durk.HEAP8.buffer;
      const zero = (part) => (inModule ? durk._durkAllZero(part.byteOffset, part.length) !== 0 : isZero(part));
      const added = []; // [index, from, part] for the pieces this write starts
      for (let done = 0; done < length;) {
        const at = position + done;
        const index = Math.floor(at / piece);
        const from = at - index * piece;
        const count = Math.min(piece - from, length - done);
        const part = bytes.subarray(done, done + count);
        const target = pieces.get(index);
        if (target !== undefined) target.set(part, from);
        else if (!zero(part)) added.push([index, from, part]);
        done += count;
      }
      // The new pieces of one write share one allocation: an intro of 32 MiB is one, not 512.
      const block = added.length > 0 ? new Uint8Array(added.length * piece) : null;
      added.forEach(([index, from, part], i) => {
        const target = block.subarray(i * piece, (i + 1) * piece);
        target.set(part, from);
        pieces.set(index, target);
      });
      node.usedBytes = Math.max(node.usedBytes, position + length);
      return length;
    },
  };
  // The image's bytes in pieces, for its checksums.
  const chunks = () => {
    const parts = [];
    for (let index = 0; index * piece < node.usedBytes; ++index) {
      const length = Math.min(piece, node.usedBytes - index * piece);
      parts.push((pieces.get(index) ?? zeroBytes).subarray(0, length));
    }
    return parts;
  };
  // The image's bytes, every one, as a blob that refers to shared zeros wherever it is zero.
  // Also tells whether most of it is zeros, which deflate shrinks to almost nothing.
  return () => {
    const size = node.usedBytes;
    const parts = [];
    let run = 0;
    const count = Math.ceil(size / piece);
    for (let index = 0; index < count; ++index) {
      const length = Math.min(piece, size - index * piece);
      const data = pieces.get(index);
      if (data === undefined) {
        run += length;
        continue;
      }
      parts.push(...zeros(run), length === piece ? data : data.subarray(0, length));
      run = 0;
    }
    parts.push(...zeros(run));
    const image = new Blob(parts, { type: 'application/octet-stream' });
    return { image, mostlyZero: (count - pieces.size) * 2 >= count, chunks };
  };
}

// CRC32, MD5 and SHA-1 of bytes in pieces: { crc32, md5, sha1 } in lower-case hex.
let hashers = null;
async function sumsOf(pieces) {
  hashers ??= await Promise.all([createCRC32(), createMD5(), createSHA1()]);
  for (const hasher of hashers) hasher.init();
  for (const bytes of pieces) for (const hasher of hashers) hasher.update(bytes);
  const [crc32, md5, sha1] = hashers.map((hasher) => hasher.digest('hex'));
  return { crc32, md5, sha1 };
}
async function checksumsOf({ input, image, intro }) {
  return {
    input: await sumsOf(input),
    image: image === undefined ? null : await sumsOf(image),
    intro: intro === undefined ? null : await sumsOf(intro),
  };
}

// The folders of path, made where missing; returns those made, deepest last.
function makeFolders(durk, path) {
  const made = [];
  const parts = path.split('/').slice(0, -1);
  for (let i = 1; i <= parts.length; ++i) {
    const folder = parts.slice(0, i).join('/');
    if (!durk.FS.analyzePath(folder).exists) {
      durk.FS.mkdir(folder);
      made.push(folder);
    }
  }
  return made;
}

// One file, as `durk NAME` would check it; or, for a zip, the files it holds, which the page
// then hands out in its place.
async function check(durk, codes, { job, name, file, entry }) {
  let input = file;
  if (entry !== undefined) {
    try {
      input = await entryBlob(entry);
    } catch (error) {
      return { job, unreadable: String(error?.message ?? error) };
    }
  }
  const outputName = 'durk-' + name;
  const folders = [...makeFolders(durk, name), ...makeFolders(durk, outputName)];
  const there = exists(input);
  let reading = there ? inputNode(durk, name, input) : null;
  let head = null;
  try {
    head = reading?.peek(4) ?? null;
  } catch { /* unreadable: durk says so */ }
  let answer;
  if (head !== null && isZip(head)) {
    const { entries, error } = await zipEntries(input, name);
    answer = { job, zip: { entries, error } };
  } else {
    let written = outputNode(durk, outputName);
    let result = durk.ccall('durkCheckFile', 'number', ['string'], [name]);
    if (reading?.scanned()) {
      // Again, on the whole file, read at once; should that read fail, the windows find out.
      takePrinted();
      const pieces = await readAll(input);
      for (const path of [name, outputName]) if (durk.FS.analyzePath(path).exists) durk.FS.unlink(path);
      reading = inputNode(durk, name, input, pieces ?? []);
      written = outputNode(durk, outputName);
      result = durk.ccall('durkCheckFile', 'number', ['string'], [name]);
    }
    const text = takePrinted();
    const number = (field) => durk.ccall(field, 'number', [], []) >>> 0;
    const image = result === codes.imageWritten ? written() : { image: null, mostlyZero: false, chunks: null };
    answer = {
      job, text, result, size: number('durkFileSize'), startAddress: number('durkStartAddress'),
      introStartAddress: number('durkIntroStartAddress'), offset: number('durkIntroFileOffset'),
      length: durk.ccall('durkIntroLength', 'number', [], []), image: image.image,
      mostlyZero: image.mostlyZero, input: entry !== undefined ? input : null,
    };
    // A small file is all here already: its checksums follow from this worker, at once,
    // rather than from a second reading of it in a hashing worker.
    const whole = reading?.whole() ?? null;
    if (whole !== null) {
      const intro = image.chunks !== null && answer.length >= 0 ? whole.subarray(answer.offset, answer.offset + answer.length) : null;
      answer.sumsFollow = { input: [whole], image: image.chunks?.(), intro: intro === null ? undefined : [intro] };
    }
  }
  // Whatever the result, nothing of this file stays behind.
  for (const path of [name, outputName]) if (durk.FS.analyzePath(path).exists) durk.FS.unlink(path);
  for (const folder of folders.reverse()) durk.FS.rmdir(folder);
  answer.retire = durk.HEAP8.length > retireAbove;
  return answer;
}

// Messages may come before the module is loaded; they wait for it, in order.
let turn = loaded.then((durk) => {
  durk.FS.mkdir('/work');
  durk.FS.chdir('/work');
  durk.ccall('durkBanner', null, [], []);
  const codes = {
    imageWritten: durk.ccall('durkImageWritten', 'number', [], []),
    headerSize: durk.ccall('durkHeaderSize', 'number', [], []),
    tailWindow: durk.ccall('durkTailWindow', 'number', [], []),
    paddingRun: durk.ccall('durkPaddingRun', 'number', [], []),
  };
  postMessage({ ready: true, banner: takePrinted(), constants: codes });
  return { durk, codes };
});
self.onmessage = ({ data }) => {
  turn = turn.then(async ({ durk, codes }) => {
    try {
      const answer = await check(durk, codes, data);
      const parts = answer.sumsFollow;
      if (parts !== undefined) answer.sumsFollow = true;
      postMessage(answer);
      if (parts !== undefined) postMessage({ job: data.job, sums: await checksumsOf(parts) });
    } catch (error) {
      // Not a result of the extractor: the module itself failed. The page retires this worker.
      printed = [];
      postMessage({ job: data.job, failed: String(error?.message ?? error) });
    }
    return { durk, codes };
  });
};
