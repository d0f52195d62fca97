// The zip of all images of a pick, made as a stream: several zip workers (workers/zipper.js)
// each work out one entry at a time (its CRC-32, and its deflated bytes where it is mostly
// zeros), and the entries are written here in their order as soon as each one and those before
// it are done: its local header, its data (a Blob: the deflated bytes, or the image itself where
// it is stored), then the central directory (lib/zip-writer.js, Zip64 where it needs it). Where
// the browser lets the page save a file itself (showSaveFilePicker, asked for at once, within the
// click that wants the zip), the zip is written into the chosen file as it is made; elsewhere,
// or where the browser gives no file (the dialog closed, or no dialog allowed), it is a Blob of
// the finished zip, which the page downloads. No image is ever held whole in the page.
//
//   const job = zipAll(entries)   called in the click's own event handler
//     entries: a promise of [{ name, image, mostlyZero }] (names as in the zip, in its order;
//     image a Blob), or of null where the zip is given up before it begins
//   await job.made -> { blob } or { saved: name } or null (given up); an error carries the reason
//   job.cancel()   gives it up: its workers end, a file being written is left unwritten
import { zipWriter } from '../lib/zip-writer.js';
import { workerPool } from './pool.js';

export const zipName = 'durk-images.zip';
// One zip worker for every core but one, one for each entry at most; each holds the next entry
// as well, so that it begins it as soon as it has answered.
export const zipperCount = (cores, entries) => Math.max(1, Math.min(cores - 1, entries));

// The file the user chooses to save the zip into, or null: the zip is then a Blob.
async function chosenFile() {
  if (typeof window.showSaveFilePicker !== 'function') return null;
  try {
    return await window.showSaveFilePicker({ suggestedName: zipName,
      types: [{ description: 'Zip archive', accept: { 'application/zip': ['.zip'] } }] });
  } catch {
    return null;
  }
}

export function zipAll(entries) {
  const chosen = chosenFile(); // now, while the click's user activation lasts
  let pool = null;
  let writable = null;
  let cancelled = false;

  async function make() {
    const list = await entries;
    const file = await chosen;
    if (list === null || cancelled) return null;
    writable = file === null ? null : await file.createWritable();
    if (cancelled) {
      writable?.abort().catch(() => {});
      return null;
    }
    const parts = [];
    const put = async (part) => {
      // A write still being done when the zip is given up ends after the abort: nothing more
      // goes into the file then.
      if (cancelled) return;
      if (writable === null) parts.push(part);
      else await writable.write(part);
    };
    pool = workerPool({ url: new URL('../workers/zipper.js', import.meta.url), name: 'the zip worker',
      count: zipperCount(navigator.hardwareConcurrency || 2, list.length), perWorker: 2 });
    // Every entry asked for at once: the pool hands them to its workers in their order.
    const done = list.map(({ image, mostlyZero }) => pool.call('entry', [{ image, deflated: mostlyZero }]));
    for (const result of done) result.catch(() => {}); // the first failure is told below
    const writer = zipWriter();
    try {
      for (const [at, { name, image, mostlyZero }] of list.entries()) {
        const { crc32, size, data } = await done[at];
        if (cancelled) return null;
        const body = data ?? image;
        await put(writer.entry({ name, crc32, size, compressedSize: body.size, deflated: mostlyZero }));
        await put(body);
      }
      await put(writer.end());
    } catch (error) {
      if (cancelled) return null;
      writable?.abort().catch(() => {});
      throw error;
    } finally {
      pool.end();
    }
    if (writable === null) return { blob: new Blob(parts, { type: 'application/zip' }) };
    await writable.close();
    return { saved: file.name };
  }

  return {
    made: make(),
    cancel() {
      cancelled = true;
      pool?.end();
      writable?.abort().catch(() => {});
    },
  };
}
