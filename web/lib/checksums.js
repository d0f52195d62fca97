// The checksums by which preservation catalogues identify a file: CRC32, MD5 and SHA-1, in
// lower-case hex, of a Blob or of a byte range of it (an intro: from its file offset, for its
// length). The Blob is read in pieces, the next piece while the last one is hashed, so a file
// of any size needs a few MiB. Works on the main thread and in module workers.
//
//   await checksums(blob, start = 0, length = blob.size - start) -> { crc32, md5, sha1 }
//     start and length are whole numbers within the blob; a range outside it is a RangeError.
import { createCRC32, createMD5, createSHA1 } from './hash-wasm.js';

const piece = 4 << 20;
// Hashers made once and used again (init() starts each anew): making them instantiates their
// WebAssembly each time. One set for each call at work at once.
const idle = [];

export async function checksums(blob, start = 0, length = blob.size - start) {
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(length) || start < 0 || length < 0 ||
      start + length > blob.size)
    throw new RangeError(`bytes ${start} to ${start + length} are not within ${blob.size} bytes`);
  const hashers = idle.pop() ?? await Promise.all([createCRC32(), createMD5(), createSHA1()]);
  try {
    return await hashed(hashers, blob, start, start + length);
  } finally {
    idle.push(hashers);
  }
}

async function hashed(hashers, blob, start, end) {
  for (const hasher of hashers) hasher.init();
  const slice = (at) => blob.slice(at, Math.min(end, at + piece)).arrayBuffer();
  let next = start < end ? slice(start) : null;
  for (let at = start; at < end; at += piece) {
    const bytes = new Uint8Array(await next);
    next = at + piece < end ? slice(at + piece) : null;
    for (const hasher of hashers) hasher.update(bytes);
  }
  const [crc32, md5, sha1] = hashers.map((hasher) => hasher.digest('hex'));
  return { crc32, md5, sha1 };
}
