// The checksums of a pick's files, worked out in hashing workers of its own (workers/hasher.js)
// from the bytes the extractors read and wrote, with no second read through the browser, while
// those waiting for their checksums add up to no more than a budget; beyond it, they are let go,
// and the hasher reads that file and its image again once the report is done (the report never
// waits for the checksums). Where cores are left beside the extractors, a few hashes run
// alongside the report, each file's as soon as its extractor answered; the others wait for the
// report, then every hasher works. A large image's own hash (its zeros hashed, never made) waits
// for the report while the images waiting hold little: the cores are the extractors' meanwhile.
//
//   const hashing = pickHashing({ count, alongside, waitingAtMost })
//     count: hashers; alongside: how many hash during the report; waitingAtMost: bytes (and a
//     quarter as much besides for the images whose hashes wait for the report)
//   hashing.sums(item, answer, wanted) -> promise of workers/hasher.js's answer (noSums where
//     there is no input); takes answer.bytes, so that nothing else holds them
//   hashing.reportDone()   the report is shown: every hasher may work, files are read again
//   hashing.end()   every hasher ends (their memory goes back with them)
import { noSums } from '../lib/record.js';
import { workerPool } from './pool.js';

// A file's checksums asked of two hashers at once, the input's (and the intro's) of one and the
// image's of the other, so that a large file's take half as long, where the bytes handed over
// for each part are apart (each part's buffers go to its own hasher); else of one hasher.
// Gives [{ part, transfer }], one or two.
function split(message, bytes) {
  const buffersOf = (held) => new Set((held?.pieces ?? []).map(({ bytes: piece }) => piece.buffer));
  const whole = [{ part: message, transfer: bytes?.buffers ?? [] }];
  if (message.image === null) return whole;
  const input = buffersOf(bytes?.input);
  const image = buffersOf(bytes?.image);
  if ([...image].some((buffer) => input.has(buffer))) return whole;
  return [{ part: { ...message, image: undefined }, transfer: [...input] },
    { part: { input: undefined, image: message.image, intro: null }, transfer: [...image] }];
}

// An image this large waits for the report: its hash is mostly of zeros, and costs the cores
// about as much as its input's. A small one is hashed at once: thousands of them put off would
// hold the catalogue back after the report.
const putOffFrom = 1 << 20;

export function pickHashing({ count, alongside, waitingAtMost }) {
  const imagesWaitingAtMost = waitingAtMost / 4;
  const pool = workerPool({ url: new URL('../workers/hasher.js', import.meta.url), name: 'the hasher', count });
  let waiting = 0; // bytes read and written by the extractors, handed on for their checksums and not hashed yet
  let imagesWaiting = 0; // the bytes of images put off until the report is done, besides
  let reportDone = false;
  let hashingNow = 0;
  const turns = []; // the hashes of bytes the extractors handed over, waiting for their turn, in their order
  const images = []; // the hashes of images put off until the report is done
  const later = []; // the hashes of files to read again, once the report is done
  // A hash of bytes handed over starts at once where cores are left for it alongside the report,
  // else once the report is done. An image's own hash, mostly of zeros and of few bytes to hold,
  // waits for the report where it may, so that the cores hash what the extractors let go of;
  // a file read again comes after every other, so that its reads never slow the extractors'.
  const admit = () => {
    while (reportDone || hashingNow < alongside) {
      const next = turns.shift() ?? (reportDone ? images.shift() : undefined);
      if (next === undefined) break;
      hashingNow += 1;
      next();
    }
    if (reportDone && turns.length === 0 && images.length === 0) while (later.length > 0) later.shift()();
  };
  const turn = (queue) => new Promise((resolve) => {
    queue.push(resolve);
    admit();
  });
  const sizeOf = (buffers) => buffers.reduce((sum, buffer) => sum + buffer.byteLength, 0);

  // One part's hash in its turn; the bytes it holds counted until it is done.
  function hashed({ part, transfer }, queue, held) {
    const done = turn(queue).then(() => pool.call('sums', [part], { transfer }));
    done.catch(() => {}).finally(() => { // its failure is the catalogue's to show
      if (queue === later) return;
      if (queue === images) imagesWaiting -= held;
      else waiting -= held;
      hashingNow -= 1;
      admit();
    });
    return done;
  }

  // The message for the hasher is made here and now, so that nothing waiting for its turn holds
  // on to more than it hands over: the bytes the extractor read and wrote while they fit within
  // waitingAtMost, else the file and the image to read again (a zip's file is unpacked again).
  function sums(item, answer, wanted) {
    const bytes = answer.bytes;
    answer.bytes = null;
    if (wanted.input === null) return Promise.resolve(noSums);
    const written = wanted.image !== null;
    const handed = waiting + sizeOf(bytes?.buffers ?? []) <= waitingAtMost;
    const again = item.entry !== undefined ? { entry: item.entry } : item.file;
    // A zip's file was checked against its zip's CRC32 as it was unpacked: that is its CRC32.
    const inputCrc32 = item.entry?.source?.crc32 ?? null;
    const message = handed
      ? { input: bytes?.input ?? answer.input ?? again, image: written ? bytes?.image ?? answer.image : null, intro: wanted.intro, inputCrc32 }
      : { input: answer.input ?? again, image: written ? answer.image : null, intro: wanted.intro, inputCrc32 };
    const parts = split(message, handed ? bytes : null);
    const [first, second] = parts.map((part, at) => {
      if (!handed) return hashed(part, later, 0);
      const held = sizeOf(part.transfer);
      const putOff = at === 1 && !reportDone && message.image.size >= putOffFrom && imagesWaiting + held <= imagesWaitingAtMost;
      if (putOff) imagesWaiting += held;
      else waiting += held;
      return hashed(part, putOff ? images : turns, held);
    });
    return second === undefined ? first
      : Promise.all([first, second]).then(([one, other]) => ({ input: one.input, image: other.image, intro: one.intro }));
  }

  return {
    sums,
    reportDone() {
      reportDone = true;
      admit();
    },
    end: () => pool.end(),
  };
}
