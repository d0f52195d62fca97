// The checksums of one file of a pick, off the page's main thread, with the one checksum module
// (lib/checksums.js): CRC32, MD5 and SHA-1 of the input, of the image durk wrote, and of the
// intro's own bytes (the input from the intro's file offset, for its length). Bytes that cannot
// be read give null for their part; a part whose bytes were read but whose hashing failed gives
// { failed } with the reason; the other parts are still worked out.
//
//   sums({ input, image, intro }) -> { input, image, intro }
//     each { crc32, md5, sha1 }, null or { failed }
//     input and image: a Blob, or the bytes the extractor read and wrote (see lib/checksums.js),
//     image null if there is none; intro [offset, length] or null
import { ReadFailed, checksums } from '../lib/checksums.js';
import { serve } from './bridge.js';

async function sumsOf(bytes, start, length) {
  try {
    return await checksums(bytes, start, length);
  } catch (error) {
    if (error instanceof ReadFailed) return null;
    return { failed: String(error?.message ?? error) };
  }
}

serve({
  sums: async ({ input, image, intro }) => ({
    input: await sumsOf(input),
    image: image === null ? null : await sumsOf(image),
    intro: intro === null ? null : await sumsOf(input, intro[0], intro[1]),
  }),
});
