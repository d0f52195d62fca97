// One entry of the zip of all images at a time, off the page's main thread: its CRC-32 and, for
// an image that is mostly zeros, its deflated bytes (to almost nothing), deflated as they are
// read from its blob, piece by piece, never the whole image at once. An image that is not
// mostly zeros is stored as it is, since deflate would not shrink it: only its CRC-32 is worked
// out, and the page writes the image's own blob. The page (app/zip-all.js) runs several of
// these at once and writes the entries in their order. Deflated by the browser's own
// CompressionStream('deflate-raw') where it has one, else by fflate, both at level 6.
//
//   entry({ image, deflated }) -> { crc32, size, data }   data: a Blob of the deflated bytes,
//     null where the image is stored; an error carries the reason
import { createCRC32 } from '../lib/hash-wasm.js';
import { serve } from './bridge.js';

// The deflated bytes are gathered into Blobs of about this size as they come, so that the
// worker holds a few MiB of them at most (the browser keeps a Blob's bytes out of the page's
// memory, on disk if need be).
const partSize = 8 << 20;

let crc = null; // made once: making it instantiates its WebAssembly
let nativeDeflate = null;
function deflatesItself() {
  if (nativeDeflate === null) {
    try {
      nativeDeflate = typeof CompressionStream === 'function' && Boolean(new CompressionStream('deflate-raw'));
    } catch {
      nativeDeflate = false;
    }
  }
  return nativeDeflate;
}

// Gathers chunks into Blobs of about partSize, then into one.
function gatherer() {
  const parts = [];
  let chunks = [];
  let gathered = 0;
  return {
    add(chunk) {
      chunks.push(chunk);
      gathered += chunk.length;
      if (gathered < partSize) return;
      parts.push(new Blob(chunks));
      chunks = [];
      gathered = 0;
    },
    blob: () => new Blob([...parts, ...chunks]),
  };
}

// Every chunk of a stream, in order.
async function eachChunk(stream, take) {
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    take(value);
  }
}

async function deflatedByFflate(image, hash) {
  const { Deflate } = await import('../lib/fflate.js');
  const out = gatherer();
  const deflate = new Deflate({ level: 6 }, (chunk) => out.add(chunk));
  await eachChunk(image.stream(), (chunk) => {
    hash(chunk);
    deflate.push(chunk);
  });
  deflate.push(new Uint8Array(0), true);
  return out.blob();
}

// The stream read once: each chunk hashed on its way into the browser's deflate.
async function deflatedByBrowser(image, hash) {
  const out = gatherer();
  const hashed = image.stream().pipeThrough(new TransformStream({
    transform(chunk, controller) {
      hash(chunk);
      controller.enqueue(chunk);
    },
  }));
  await eachChunk(hashed.pipeThrough(new CompressionStream('deflate-raw')), (chunk) => out.add(chunk));
  return out.blob();
}

async function entry({ image, deflated }) {
  crc ??= await createCRC32();
  crc.init();
  const hash = (chunk) => crc.update(chunk);
  let data = null;
  if (!deflated) await eachChunk(image.stream(), hash);
  else if (deflatesItself()) data = await deflatedByBrowser(image, hash);
  else data = await deflatedByFflate(image, hash);
  return { crc32: parseInt(crc.digest('hex'), 16), size: image.size, data };
}

serve({ entry });
