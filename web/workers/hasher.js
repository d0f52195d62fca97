// The checksums of one file of a pick, off the page's main thread, with the one checksum module
// (lib/checksums.js): CRC32, MD5 and SHA-1 of the input, of the image durk wrote, and of the
// intro's own bytes (the input from the intro's file offset, for its length). Bytes that cannot
// be read give null for their part; a part whose bytes were read but whose hashing failed gives
// { failed } with the reason; the other parts are still worked out.
//
//   sums({ input, image, intro, inputCrc32 }) -> { input, image, intro }
//     each { crc32, md5, sha1 }, null or { failed }; a part asked for as undefined is not
//     worked out, and is undefined in the answer (the page asks another hasher for it)
//     input and image: a Blob, or the bytes the extractor read and wrote (see lib/checksums.js),
//     image null if there is none; intro [offset, length] or null; input may also be
//     { entry }, a zip's file (lib/unzip.js) whose bytes were let go: it is unpacked again here;
//     inputCrc32: the input's CRC32 where it is known (a zip's file), else undefined
import { ReadFailed, checksums } from '../lib/checksums.js';
import { serve } from './bridge.js';

async function sumsOf(bytes, start, length, knownCrc32 = null) {
  try {
    return await checksums(bytes, start, length, knownCrc32);
  } catch (error) {
    if (error instanceof ReadFailed) return null;
    return { failed: String(error?.message ?? error) };
  }
}

// A zip's file unpacked again, in the pieces it is unpacked in; null where it cannot be.
async function unpacked(entry) {
  try {
    return await (await import('../lib/unzip.js')).entryPieces(entry);
  } catch {
    return null;
  }
}

serve({
  async sums({ input: given, image, intro, inputCrc32 = null }) {
    const imageSums = async () => (image === null || image === undefined ? image : sumsOf(image));
    if (given === undefined) return { input: undefined, image: await imageSums(), intro: undefined };
    const input = given?.entry !== undefined ? await unpacked(given.entry) : given;
    if (input === null) return { input: null, image: await imageSums(), intro: null };
    return {
      input: await sumsOf(input, undefined, undefined, inputCrc32),
      image: await imageSums(),
      intro: intro === null ? null : await sumsOf(input, intro[0], intro[1]),
    };
  },
});
