// The zip of all offered images, made off the page's main thread with fflate. Images that are
// mostly zeros are deflated (to almost nothing); the others are stored as they are, since
// deflate would not shrink them. Each image is read from its blob piece by piece, and the zip's
// bytes leave the worker's memory as they are made. The entries
// are marked as made on Unix, with ordinary file permissions, so that unzip tools take their
// UTF-8 names as UTF-8 in any script.
//
//   zip([{ name, image, mostlyZero }]) -> Blob   names with their folders; an error carries
//                                                 the library's message
import { Zip, ZipDeflate, ZipPassThrough } from '../lib/fflate.js';
import { serve } from './bridge.js';

const unix = 3; // "made by" in the zip's central directory
const regularFile = 0o100644; // st_mode of a regular file, rw-r--r--

// The zip's bytes are gathered into Blobs of about this size as they come, so that the worker
// holds a few MiB of them, never the whole zip (the browser keeps a Blob's bytes out of the
// page's memory, on disk if need be).
const partSize = 8 << 20;

async function zip(entries) {
  const parts = [];
  let chunks = [];
  let gathered = 0;
  let failure = null;
  const archive = new Zip((error, chunk) => {
    if (error) {
      failure ??= error;
      return;
    }
    chunks.push(chunk);
    gathered += chunk.length;
    if (gathered < partSize) return;
    parts.push(new Blob(chunks));
    chunks = [];
    gathered = 0;
  });
  for (const { name, image, mostlyZero } of entries) {
    const entry = mostlyZero ? new ZipDeflate(name, { level: 6 }) : new ZipPassThrough(name);
    entry.os = unix;
    entry.attrs = regularFile * 65536; // the upper 16 bits hold the Unix mode
    archive.add(entry);
    const reader = image.stream().getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      entry.push(value);
    }
    entry.push(new Uint8Array(0), true);
    if (failure) break;
  }
  if (!failure) archive.end();
  if (failure) throw failure;
  return new Blob([...parts, ...chunks], { type: 'application/zip' });
}

serve({ zip });
