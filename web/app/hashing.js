// The checksums of a pick's files, worked out in hashing workers of its own (workers/hasher.js)
// from the bytes the extractors read and wrote, with no second read through the browser, while
// those waiting for their checksums add up to no more than a budget; beyond it, they are let go,
// and the hasher reads that file and its image again once the report is done (the report never
// waits for the checksums). Where cores are left beside the extractors, a few hashes run
// alongside the report, each file's as soon as its extractor answered; the others wait for the
// report, then every hasher works.
//
//   const hashing = pickHashing({ count, alongside, waitingAtMost })
//     count: hashers; alongside: how many hash during the report; waitingAtMost: bytes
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

export function pickHashing({ count, alongside, waitingAtMost }) {
  const pool = workerPool({ url: new URL('../workers/hasher.js', import.meta.url), name: 'the hasher', count });
  let waiting = 0; // bytes read and written by the extractors, handed on for their checksums and not hashed yet
  let reportDone = false;
  let hashingNow = 0;
  const turns = []; // the hashes of bytes the extractors handed over, waiting for their turn, in their order
  const later = []; // the hashes of files to read again, once the report is done
  // A hash of bytes handed over starts at once where cores are left for it alongside the report,
  // else once the report is done; a file read again only then, after every other, so that its
  // reads never slow the extractors' own.
  const admit = () => {
    while (turns.length > 0 && (reportDone || hashingNow < alongside)) {
      hashingNow += 1;
      turns.shift()();
    }
    if (reportDone && turns.length === 0) while (later.length > 0) later.shift()();
  };
  const turn = (queue) => new Promise((resolve) => {
    queue.push(resolve);
    admit();
  });

  // The message for the hasher is made here and now, so that nothing waiting for its turn holds
  // on to more than it hands over: the bytes the extractor read and wrote while they fit within
  // waitingAtMost, else the file and the image to read again (a zip's file is unpacked again).
  function sums(item, answer, wanted) {
    const bytes = answer.bytes;
    answer.bytes = null;
    if (wanted.input === null) return Promise.resolve(noSums);
    const written = wanted.image !== null;
    const buffers = bytes?.buffers ?? [];
    const size = buffers.reduce((sum, buffer) => sum + buffer.byteLength, 0);
    const handed = waiting + size <= waitingAtMost;
    const again = item.entry !== undefined ? { entry: item.entry } : item.file;
    const message = handed
      ? { input: bytes?.input ?? answer.input ?? again, image: written ? bytes?.image ?? answer.image : null, intro: wanted.intro }
      : { input: answer.input ?? again, image: written ? answer.image : null, intro: wanted.intro };
    if (handed) waiting += size;
    const parts = split(message, handed ? bytes : null);
    const hashed = turn(handed ? turns : later).then(async () => {
      const [first, second] = await Promise.all(parts.map(({ part, transfer }) => pool.call('sums', [part], { transfer })));
      return second === undefined ? first : { input: first.input, image: second.image, intro: first.intro };
    });
    hashed.catch(() => {}).finally(() => { // its failure is the catalogue's to show
      if (!handed) return;
      waiting -= size;
      hashingNow -= 1;
      admit();
    });
    return hashed;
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
