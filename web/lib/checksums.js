// The checksums by which preservation catalogues identify a file: CRC32, MD5 and SHA-1, in
// lower-case hex, of a file's bytes or of a byte range of them (an intro: from its file offset,
// for its length). The bytes are a Blob, read in pieces, the next piece while the last one is
// hashed, so that a file of any size needs a few MiB; or bytes already read, as pieces that
// leave zeros between them (an image durk wrote keeps only its pieces that are not zero), which
// need no read at all. Works on the main thread and in module workers.
//
//   await checksums(bytes, start = 0, length = size - start, knownCrc32 = null) -> { crc32, md5, sha1 }
//     bytes: a Blob, or { size, pieces: [{ start, bytes }] } with the pieces in order, apart;
//     start and length are whole numbers within its size; a range outside it is a RangeError.
//     knownCrc32: the CRC32 of those bytes where it is known already (a zip's file, checked
//     against its zip's CRC32 as it was unpacked), as a number; it is not worked out again.
//     Bytes of the Blob that cannot be read reject with ReadFailed; any other rejection is a
//     failure of the hashing itself, of bytes that were read.
import { createCRC32, createMD5, createSHA1 } from './hash-wasm.js';

const piece = 4 << 20;
const zeros = new Uint8Array(64 << 10);
// Hashers made once and used again (init() starts each anew): making them instantiates their
// WebAssembly each time. One set for each call at work at once.
const idle = [];

export class ReadFailed extends Error {}

// CRC32 arithmetic on finished values, in the reflected form the checksum uses: what appending
// bytes does to a CRC32 is a product with a power of x modulo its polynomial, so that the CRC32
// of an image's zeros is had from their count alone, with no byte of them made or looked at.
const polynomial = 0xedb88320;
// a * b modulo the polynomial
function times(a, b) {
  let product = 0;
  for (let bit = 0x80000000; bit !== 0 && a !== 0; bit >>>= 1) {
    if (a & bit) {
      product ^= b;
      a ^= bit;
    }
    b = b & 1 ? (b >>> 1) ^ polynomial : b >>> 1;
  }
  return product >>> 0;
}
// x^(2^k) modulo the polynomial, k = 0 to 63 (a count of bytes below 2^53 needs k up to 56)
const powers = [0x40000000];
for (let k = 1; k < 64; ++k) powers.push(times(powers[k - 1], powers[k - 1]));
// x^(8 * count): what count bytes appended multiply the register by
function bytePower(count) {
  let power = 0x80000000; // 1
  for (let k = 3; count > 0; count = Math.floor(count / 2), ++k) if (count % 2 === 1) power = times(powers[k], power);
  return power;
}
// The CRC32 of A followed by B, from A's, B's and B's length.
export const crc32Joined = (a, b, lengthOfB) => (times(bytePower(lengthOfB), a) ^ b) >>> 0;
// The CRC32 of A followed by count zeros, from A's.
export const crc32WithZeros = (a, count) => (~times(bytePower(count), ~a >>> 0)) >>> 0;

// A CRC32 of bytes given in runs, each run of data hashed by the WebAssembly hasher and runs of
// zeros counted; a known CRC32 is taken as it is.
class Crc32 {
  constructor(hasher, known) {
    this.hasher = hasher;
    this.known = known;
    this.value = 0; // the CRC32 of no bytes
    this.pending = 0; // bytes given to the hasher since value
    if (known === null) this.hasher.init();
  }
  update(data) {
    if (this.known !== null) return;
    this.hasher.update(data);
    this.pending += data.length;
  }
  zeros(count) {
    if (this.known !== null) return;
    this.flush();
    this.value = crc32WithZeros(this.value, count);
  }
  flush() {
    if (this.pending === 0) return;
    this.value = crc32Joined(this.value, parseInt(this.hasher.digest('hex'), 16), this.pending);
    this.pending = 0;
    this.hasher.init();
  }
  digest() {
    this.flush();
    return (this.known ?? this.value).toString(16).padStart(8, '0');
  }
}

export async function checksums(bytes, start = 0, length = bytes.size - start, knownCrc32 = null) {
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(length) || start < 0 || length < 0 ||
      start + length > bytes.size)
    throw new RangeError(`bytes ${start} to ${start + length} are not within ${bytes.size} bytes`);
  const [crcHasher, md5, sha1] = idle.pop() ?? await Promise.all([createCRC32(), createMD5(), createSHA1()]);
  try {
    const crc = new Crc32(crcHasher, knownCrc32);
    md5.init();
    sha1.init();
    const update = (data) => {
      crc.update(data);
      md5.update(data);
      sha1.update(data);
    };
    const zerosTo = (count) => {
      crc.zeros(count);
      for (let done = 0; done < count; done += zeros.length) {
        const run = zeros.subarray(0, Math.min(zeros.length, count - done));
        md5.update(run);
        sha1.update(run);
      }
    };
    if (bytes instanceof Blob) await readInto(update, bytes, start, start + length);
    else heldInto(update, zerosTo, bytes.pieces, start, start + length);
    return { crc32: crc.digest(), md5: md5.digest('hex'), sha1: sha1.digest('hex') };
  } finally {
    idle.push([crcHasher, md5, sha1]);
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

function heldInto(update, zerosOf, pieces, start, end) {
  const zerosTo = (from, to) => {
    if (to > from) zerosOf(to - from);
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
