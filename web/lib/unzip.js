// Zip archives read as the folders they unpack to, piece by piece: the directory from the file's
// end, each file inflated in slices into the parts of a Blob, so that a zip of any size needs
// about its largest file in memory, never the whole zip. Works on the main thread and in module
// workers; everything it returns can be posted to a worker (plain objects and Blobs).
//
//   folderName(name) -> string
//     The folder a zip stands for: its name without a trailing ".zip" in any case
//     ("Set.ZIP" -> "Set"); a zip named otherwise keeps its whole name.
//   await zipEntries(blob, name) -> { entries, error }
//     error: null, or a short reason why the zip cannot be read at all (damaged, truncated,
//       encrypted, split, an unknown compression), meant for one line "NAME: reason"; entries
//       is then empty.
//     entries: its files in the order of a folder walk (depth first, each folder's entries by
//       name in UTF-16 code units, files and folders together), directory entries left out:
//       { name, size, error, ... }
//       name   "Z/path/in/zip", with Z = folderName(name)
//       size   the file's size, as the zip's directory gives it (known before any reading)
//       error  null; or, for a zip inside the zip that cannot be read, the reason; such an
//              entry stands for that inner zip under its own name ("Z/sub/inner.zip")
//     A zip inside the zip (found by its signature) is one more folder: its files are listed
//     in its place as "Z/sub/inner/...". Zips are opened `deepest` levels deep: the zip and the
//     zips inside it; a zip inside one of those is an entry with its reason. A zip whose files
//     add up to more than `largest` bytes (as its directory says, before anything is unpacked;
//     or with the files of the zips inside it, once they are read) is refused: a zip bomb is
//     never unpacked.
//   await entryBlob(entry) -> Blob
//     The file's bytes. Stored files are slices of the zip; deflated ones are inflated in
//     pieces, by the browser's DecompressionStream where it has 'deflate-raw', else by fflate.
//     Every file's CRC32 and size are checked; it rejects with an Error whose message is the
//     short reason ("damaged: its CRC32 does not match") when they do not hold, and
//     "out of memory" (outOfMemory) when the memory for the bytes could not be had.
//   await entryPieces(entry) -> { size, pieces: [{ start, bytes }] }   the same bytes, as the
//     pieces they were unpacked in, in order (lib/checksums.js's bytes held)
//
// Names: UTF-8 where the zip says so (flag bit 11) or gives an Info-ZIP Unicode path field;
// else UTF-8 where a zip made on Unix or macOS holds valid UTF-8 (their tools store the
// system's names as they are); else code page 437, as DOS and Windows wrote them. Zip64 is
// read; split zips, encryption and compressions other than stored and deflated are not.
// fflate and hash-wasm are most of this code's weight: loaded when a zip is first read, so that
// a worker that reads no zip never loads them.
import { isZip } from './sniff.js';

const inflate = () => import('./fflate.js');
// CRC32 hashers made once and used again (init() starts each anew): each one made instantiates
// WebAssembly with a memory of its own, and a new one for every zip and entry of a set ran the
// worker out of memory. One for each reading at work at once.
const idleCrcs = [];
async function withCrc32(use) {
  const crc = idleCrcs.pop() ?? await (await import('./hash-wasm.js')).createCRC32();
  try {
    crc.init();
    return await use(crc);
  } finally {
    idleCrcs.push(crc);
  }
}

export const deepest = 2;
export const nestedTooDeep = 'nested too deep: zips inside zips are unpacked one level deep only';
export const largest = 64 * 2 ** 30;
const readPiece = 4 << 20; // bytes read from the zip at once
const inflatePiece = 64 << 10; // compressed bytes inflated at once: at most ~64 MiB out
const partSize = 8 << 20; // inflated bytes gathered before they become one Blob part

export function folderName(name) {
  return /\.zip$/i.test(name) && name.length > 4 ? name.slice(0, -4) : name;
}

// A failure with the reason the page shows.
class ZipError extends Error {}
const fail = (reason) => {
  throw new ZipError(reason);
};

async function read(blob, start, end) {
  const bytes = new Uint8Array(await blob.slice(start, end).arrayBuffer());
  if (bytes.length !== end - start) fail('truncated: it ends early');
  return bytes;
}

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const u64 = (b, at) => u32(b, at) + u32(b, at + 4) * 2 ** 32;

// Code page 437's upper half; the lower half is ASCII.
const cp437 =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧' +
  '╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
const utf8 = new TextDecoder('utf-8', { fatal: true });

function nameOf(raw, flags, host, unicodePath, crc32Of) {
  if (flags & 0x800) return new TextDecoder('utf-8').decode(raw);
  if (unicodePath && unicodePath.length >= 5 && unicodePath[0] === 1 &&
      u32(unicodePath, 1) === crc32Of(raw))
    return new TextDecoder('utf-8').decode(unicodePath.subarray(5));
  if (host === 3 || host === 19) {
    try {
      return utf8.decode(raw);
    } catch {
      // not UTF-8: a name from DOS after all
    }
  }
  let name = '';
  for (const byte of raw) name += byte < 0x80 ? String.fromCharCode(byte) : cp437[byte - 0x80];
  return name;
}

// The extra fields of a header, by their ids.
function extras(bytes) {
  const fields = new Map();
  for (let at = 0; at + 4 <= bytes.length;) {
    const size = u16(bytes, at + 2);
    fields.set(u16(bytes, at), bytes.subarray(at + 4, at + 4 + size));
    at += 4 + size;
  }
  return fields;
}

// The end records: where the central directory is and how many entries it holds.
async function directoryPlace(blob) {
  const size = blob.size;
  if (size < 22) fail('damaged or truncated: it has no end of central directory record');
  const tailStart = Math.max(0, size - 22 - 0xffff);
  const tail = await read(blob, tailStart, size);
  let end = -1;
  for (let at = tail.length - 22; at >= 0 && end < 0; --at)
    if (u32(tail, at) === 0x06054b50 && at + 22 + u16(tail, at + 20) === tail.length) end = at;
  if (end < 0) fail('damaged or truncated: it has no end of central directory record');
  let disk = u16(tail, end + 4);
  let directoryDisk = u16(tail, end + 6);
  let count = u16(tail, end + 10);
  let length = u32(tail, end + 12);
  let offset = u32(tail, end + 16);
  let limit = tailStart + end; // the directory lies before this
  // Zip64: a locator just before the end record points to the larger record.
  if (end >= 20 && u32(tail, end - 20) === 0x07064b50) {
    const at = u64(tail, end - 12);
    if (at + 56 > tailStart + end - 20) fail('damaged: its Zip64 end record is misplaced');
    const record = await read(blob, at, at + 56);
    if (u32(record, 0) !== 0x06064b50) fail('damaged: its Zip64 end record is missing');
    disk = u32(record, 16);
    directoryDisk = u32(record, 20);
    count = u64(record, 32);
    length = u64(record, 40);
    offset = u64(record, 48);
    limit = at;
  }
  if (disk !== 0 || directoryDisk !== 0) fail('split into several files, which is not read');
  if (offset + length > limit) fail('damaged or truncated: its central directory is cut off');
  return { offset, length, count };
}

// Every entry of the central directory, as it says.
async function directory(blob) {
  const place = await directoryPlace(blob);
  const bytes = await read(blob, place.offset, place.offset + place.length);
  return withCrc32((crc) => entriesOf(bytes, place.count, crc));
}

function entriesOf(bytes, count, crc) {
  const crc32Of = (raw) => {
    crc.init();
    crc.update(raw);
    return parseInt(crc.digest('hex'), 16);
  };
  const entries = [];
  let at = 0;
  for (let n = 0; n < count; ++n) {
    if (at + 46 > bytes.length || u32(bytes, at) !== 0x02014b50)
      fail('damaged: its central directory is broken');
    const nameLength = u16(bytes, at + 28);
    const extraLength = u16(bytes, at + 30);
    const next = at + 46 + nameLength + extraLength + u16(bytes, at + 32);
    if (next > bytes.length) fail('damaged: its central directory is broken');
    const raw = bytes.subarray(at + 46, at + 46 + nameLength);
    const fields = extras(bytes.subarray(at + 46 + nameLength, at + 46 + nameLength + extraLength));
    const entry = {
      host: bytes[at + 5],
      flags: u16(bytes, at + 8),
      method: u16(bytes, at + 10),
      crc32: u32(bytes, at + 16),
      compressedSize: u32(bytes, at + 20),
      size: u32(bytes, at + 24),
      external: u32(bytes, at + 38),
      header: u32(bytes, at + 42),
    };
    // Zip64: the fields that did not fit, in this order.
    const wide = fields.get(0x0001);
    let w = 0;
    for (const key of ['size', 'compressedSize', 'header']) {
      if (entry[key] !== 0xffffffff) continue;
      if (!wide || w + 8 > wide.length) fail('damaged: its central directory is broken');
      entry[key] = u64(wide, w);
      w += 8;
    }
    entry.path = nameOf(raw, entry.flags, entry.host, fields.get(0x7075), crc32Of);
    entries.push(entry);
    at = next;
  }
  return entries;
}

const isDirectory = (entry) =>
  entry.path.endsWith('/') || (entry.host === 0 && (entry.external & 0x10) !== 0);

// Where an entry's data starts, from its local header.
async function dataStart(blob, entry) {
  if (entry.header + 30 > blob.size) fail(`truncated: ${entry.path} is cut off`);
  const header = await read(blob, entry.header, entry.header + 30);
  if (u32(header, 0) !== 0x04034b50) fail(`damaged: the local header of ${entry.path} is missing`);
  const start = entry.header + 30 + u16(header, 26) + u16(header, 28);
  if (start + entry.compressedSize > blob.size) fail(`truncated: ${entry.path} is cut off`);
  return start;
}

// Whether the browser inflates raw deflate itself (DecompressionStream's 'deflate-raw'), which
// is several times faster than fflate; where it does not, fflate does.
let nativeInflate;
function inflatesNatively() {
  if (nativeInflate === undefined) {
    try {
      nativeInflate = typeof DecompressionStream === 'function' && Boolean(new DecompressionStream('deflate-raw'));
    } catch {
      nativeInflate = false;
    }
  }
  return nativeInflate;
}

export const outOfMemory = 'out of memory';
// A failure of the inflating itself: memory that could not be had is that (a RangeError, as the
// engines throw for an array they cannot allocate), anything else broken data.
const inflateFailure = (error) => {
  if (error instanceof ZipError) return error;
  if (error instanceof RangeError) return new ZipError(outOfMemory);
  return new ZipError('damaged: its compressed data is broken');
};
// The entry's data, inflated in pieces, each piece handed to `take` as it comes, reading `piece`
// bytes of the zip at a time. Stops when `take` returns true.
async function eachPiece(source, take, piece = readPiece) {
  const { blob, start, compressedSize, method } = source;
  if (method === 0) {
    for (let at = 0; at < compressedSize; at += piece) {
      const bytes = await read(blob, start + at, start + Math.min(compressedSize, at + piece));
      if (take(bytes)) return;
    }
    return;
  }
  if (inflatesNatively()) return inflateNatively(source, take);
  let stop = false;
  const { Inflate } = await inflate();
  const inflater = new Inflate((chunk) => {
    if (!stop && chunk.length > 0) stop = take(chunk);
  });
  try {
    if (compressedSize === 0) inflater.push(new Uint8Array(0), true);
    for (let at = 0; at < compressedSize && !stop; at += piece) {
      const end = Math.min(compressedSize, at + piece);
      const bytes = await read(blob, start + at, start + end);
      for (let i = 0; i < bytes.length && !stop; i += inflatePiece) {
        const part = bytes.subarray(i, i + inflatePiece);
        inflater.push(part, at + i + part.length >= compressedSize);
      }
    }
  } catch (error) {
    throw inflateFailure(error);
  }
}

// The same through the browser's DecompressionStream, fed from the zip's own stream of the
// entry's bytes; as a gzip member (asGzip) where `size` is given.
async function inflateNatively({ blob, start, compressedSize, crc32 }, take, size = null) {
  const data = blob.slice(start, start + compressedSize);
  if (data.size !== compressedSize) fail('truncated: it ends early');
  let reader;
  try {
    reader = (size === null ? data.stream().pipeThrough(new DecompressionStream('deflate-raw'))
      : asGzip(data, crc32, size).stream().pipeThrough(new DecompressionStream('gzip'))).getReader();
  } catch (error) {
    throw inflateFailure(error);
  }
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      if (value.length > 0 && take(value)) {
        reader.cancel().catch(() => {});
        return;
      }
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw inflateFailure(error);
  }
}

// The first four bytes of an entry, to tell a zip inside it. Damaged data is no zip: reading
// the entry tells why.
async function head(source) {
  let bytes = new Uint8Array(0);
  try {
    await eachPiece(source, (chunk) => {
      const joined = new Uint8Array(Math.min(4, bytes.length + chunk.length));
      joined.set(bytes);
      joined.set(chunk.subarray(0, joined.length - bytes.length), bytes.length);
      bytes = joined;
      return bytes.length >= 4;
    }, 4096);
  } catch (error) {
    if (!(error instanceof ZipError)) throw error;
  }
  return bytes;
}

// A zip's deflated file is the body of a gzip member: with a gzip header before it and its CRC32
// and size after, the browser's inflating checks the CRC32 as it goes, many times faster than a
// CRC32 of ours over the bytes it gave.
function asGzip(data, crc32, size) {
  const header = new Uint8Array([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff]);
  const trailer = new DataView(new ArrayBuffer(8));
  trailer.setUint32(0, crc32, true);
  trailer.setUint32(4, size % 2 ** 32, true);
  return new Blob([header, data, trailer]);
}

// The entry's data, checked: each piece handed to the take of a fresh collect(), whose result()
// is the answer once the file's size and CRC32 held. A deflated file is inflated by the browser
// as a gzip member, which checks its CRC32; where that fails, it is inflated once more as it is,
// with a CRC32 of ours, so that the reason told is the exact one.
async function checkedPieces(entry, collect) {
  if (entry.source.method === 8 && inflatesNatively()) {
    const first = collect();
    const checked = await checkedWith(entry, first.take, null).then(() => true, (error) => {
      if (error instanceof ZipError && error.message !== outOfMemory) return false;
      throw error;
    });
    if (checked) return first.result();
  }
  const exact = collect();
  await withCrc32((crc) => checkedWith(entry, exact.take, crc));
  return exact.result();
}

// crc: a CRC32 hasher, or null where the browser checks it (a gzip member)
async function checkedWith(entry, take, crc) {
  const source = entry.source;
  let total = 0;
  const each = (chunk) => {
    total += chunk.length;
    if (total > entry.size) fail('damaged: it is longer than the zip says');
    crc?.update(chunk);
    take(chunk, total - chunk.length);
    return false;
  };
  await (crc === null ? inflateNatively(source, each, entry.size) : eachPiece(source, each));
  if (total !== entry.size) fail('damaged: it is shorter than the zip says');
  if (crc !== null && parseInt(crc.digest('hex'), 16) !== source.crc32) fail('damaged: its CRC32 does not match');
}

export function entryBlob(entry) {
  const source = entry.source;
  return checkedPieces(entry, () => {
    const parts = [];
    let gathered = [];
    let gatheredSize = 0;
    return {
      take(chunk) {
        if (source.method === 0) return;
        gathered.push(chunk);
        gatheredSize += chunk.length;
        if (gatheredSize >= partSize) {
          parts.push(new Blob(gathered));
          gathered = [];
          gatheredSize = 0;
        }
      },
      result() {
        if (source.method === 0) return source.blob.slice(source.start, source.start + entry.size);
        try {
          parts.push(new Blob(gathered));
          return new Blob(parts);
        } catch (error) {
          throw inflateFailure(error);
        }
      },
    };
  });
}

// The entry's data as the pieces it was unpacked in, for a file small enough to be held whole:
// no Blob in between, whose bytes the browser would keep (and may write into the profile) as long
// as it is referred to, and no copy of them all into one array.
export function entryPieces(entry) {
  return checkedPieces(entry, () => {
    const pieces = [];
    return { take: (chunk, at) => pieces.push({ start: at, bytes: chunk }), result: () => ({ size: entry.size, pieces }) };
  });
}

// The files of one zip, with `prefix` before their paths, into `out`.
async function list(blob, prefix, depth, out) {
  const entries = await directory(blob);
  const files = entries.filter((entry) => !isDirectory(entry));
  if (sizeOf(files) > largest) fail(tooLarge);
  for (const entry of files) {
    if (entry.flags & 1) fail(`encrypted: ${entry.path} needs a password`);
    if (entry.method !== 0 && entry.method !== 8)
      fail(`${entry.path} uses compression method ${entry.method}; only stored and deflated are read`);
  }
  const found = [];
  for (const entry of files) {
    const source = {
      blob,
      start: await dataStart(blob, entry),
      compressedSize: entry.compressedSize,
      method: entry.method,
      crc32: entry.crc32,
    };
    const parts = entry.path.split('/');
    const file = { name: prefix + entry.path, size: entry.size, error: null, source, parts };
    found.push(file);
    if (!isZip(await head(source))) continue;
    // A zip inside: its files, in its place as a folder.
    const inner = [];
    try {
      if (depth >= deepest) fail(nestedTooDeep);
      const innerPrefix = prefix + [...parts.slice(0, -1), folderName(parts.at(-1))].join('/') + '/';
      await list(await entryBlob(file), innerPrefix, depth + 1, inner);
    } catch (error) {
      if (!(error instanceof ZipError)) throw error;
      file.error = error.message;
      continue;
    }
    found.pop();
    const folder = [...parts.slice(0, -1), folderName(parts.at(-1))];
    for (const innerFile of inner) innerFile.parts = [...folder, ...innerFile.parts];
    found.push(...inner);
  }
  out.push(...found);
}

const sizeOf = (files) => files.reduce((sum, file) => sum + file.size, 0);
const tooLarge = `too large: its files add up to more than ${largest / 2 ** 30} GiB`;

// By path, part by part, as a folder walk meets them.
function walkOrder(a, b) {
  const length = Math.min(a.parts.length, b.parts.length);
  for (let i = 0; i < length; ++i)
    if (a.parts[i] !== b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
  return a.parts.length - b.parts.length;
}

export async function zipEntries(blob, name) {
  const found = [];
  try {
    await list(blob, folderName(name) + '/', 1, found);
    if (sizeOf(found) > largest) fail(tooLarge);
  } catch (error) {
    if (!(error instanceof ZipError)) throw error;
    return { entries: [], error: error.message };
  }
  found.sort(walkOrder);
  for (const file of found) delete file.parts;
  return { entries: found, error: null };
}
