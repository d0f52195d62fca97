// The checksums by which preservation catalogues identify a file: CRC32, MD5 and SHA-1, in
// lower-case hex, of a file's bytes or of a byte range of them (an intro: from its file offset,
// for its length). The bytes are a Blob, read in pieces, the next piece while the last one is
// hashed, so that a file of any size needs a few MiB; or bytes already read, as pieces that
// leave zeros between them (an image durk wrote keeps only its pieces that are not zero), which
// need no read at all. Works on the main thread and in module workers.
//
//   await checksums(bytes, start = 0, length = size - start) -> { crc32, md5, sha1 }
//     bytes: a Blob, or { size, pieces: [{ start, bytes }] } with the pieces in order, apart;
//     start and length are whole numbers within its size; a range outside it is a RangeError.
//     Bytes of the Blob that cannot be read reject with ReadFailed; any other rejection is a
//     failure of the hashing itself, of bytes that were read.
import { createCRC32, createMD5, createSHA1 } from './hash-wasm.js';

const piece = 4 << 20;
const zeros = new Uint8Array(64 << 10);
// Hashers made once and used again (init() starts each anew): making them instantiates their
// WebAssembly each time. One set for each call at work at once.
const idle = [];

export class ReadFailed extends Error {}

export async function checksums(bytes, start = 0, length = bytes.size - start) {
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(length) || start < 0 || length < 0 ||
      start + length > bytes.size)
    throw new RangeError(`bytes ${start} to ${start + length} are not within ${bytes.size} bytes`);
  const hashers = idle.pop() ?? await Promise.all([createCRC32(), createMD5(), createSHA1()]);
  try {
    for (const hasher of hashers) hasher.init();
    const update = (data) => {
      for (const hasher of hashers) hasher.update(data);
    };
    if (bytes instanceof Blob) await readInto(update, bytes, start, start + length);
    else heldInto(update, bytes.pieces, start, start + length);
    const [crc32, md5, sha1] = hashers.map((hasher) => hasher.digest('hex'));
    return { crc32, md5, sha1 };
  } finally {
    idle.push(hashers);
  }
}

async function readInto(update, blob, start, end) {
  const slice = (at) => blob.slice(at, Math.min(end, at + piece)).arrayBuffer().catch((error) => {
    throw new ReadFailed(String(error?.message ?? error), { cause: error });
  });
  let next = start < end ? slice(start) : null;
  for (let at = start; at < end; at += piece) {
    const data = new Uint8Array(await next);
    next = at + piece < end ? slice(at + piece) : null;
    update(data);
  }
}

function heldInto(update, pieces, start, end) {
  const zerosTo = (from, to) => {
    for (let at = from; at < to; at += zeros.length) update(zeros.subarray(0, Math.min(zeros.length, to - at)));
  };
  let at = start;
  for (const { start: from, bytes } of pieces) {
    const to = from + bytes.length;
    if (to <= at) continue;
    if (from >= end) break;
    zerosTo(at, from);
    at = Math.max(at, from);
    const stop = Math.min(end, to);
    update(bytes.subarray(at - from, stop - from));
    at = stop;
  }
  zerosTo(at, end);
}
