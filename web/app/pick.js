// The pick's logic, without DOM or workers of its own, so that Node tests it: the files of one
// pick in the report's order, checked several at once, their answers shown in the pick's order
// whatever order they come in; a zip's place taken by the files it holds once its directory is
// read, and those checked before the rest; a file whose check failed tried once more on a worker
// of its own; files too big for two at a time checked one by one; a pick stopped at once, its
// files shown so far kept; and the picks themselves handled one after the other, in the order
// they came.
//
//   await runPick(files, { check, capacity, show, bigAbove, signal }) -> { files, images, dats }
//     files: [{ name, file, size } or { name, entry }]   size: the File's, read once at the pick
//     check({ name, file, entry }, { alone, signal }) -> a promise of the extractor's answer (see
//       workers/extractor.js); alone: the file is tried again, on a worker that holds nothing else
//     signal: an AbortSignal that stops the pick: no file is checked or shown any more, the checks
//       at work are given the signal to cancel, and the pick ends at once with the counts of the
//       files shown and notHandled, how many of the pick's files were not (a zip not yet read is
//       one file)
//     capacity: how many checks may run at once
//     show({ name, file, entry }, answer), in the pick's order, for every file; answer is the
//       extractor's, or { line } for a zip or a zip's file that cannot be unpacked (the reason),
//       { empty: true } for a zip that holds no files, or { failed } for a file whose check
//       failed twice (the reason)
//     progress(shown, total, waitingFor): after answers were shown; waitingFor, the name of the
//       file the report waits for (total grows when a zip's files take its place)
//     bigAbove: files larger than this are checked one at a time
//     files, images, dats: how many files the pick had (every one shown but the DATs read),
//       how many of them got an image, how many DATs were read
//   pickQueue(handle, onError) -> enqueue(files, pickedAt)   files: a list, or a promise of one,
//     handed to handle(files, pickedAt) in its turn (pickedAt: when the user picked them); an empty
//     list changes nothing

const attemptsAtMost = 2;
const showFor = 8; // ms of showing at a time, so that the page stays responsive

export function runPick(files, { check, capacity, show, progress = () => {}, bigAbove = Infinity, signal = null }) {
  const list = files.map(({ name, file, size, entry }) => ({ name, file, size, entry, sent: false, answer: undefined, attempts: 0 }));
  const urgent = []; // the files of a zip just read, and files to try again: before the rest
  const later = []; // big files that wait for the big file at work
  let next = 0; // the next of list to hand out
  let shown = 0;
  let running = 0;
  let bigAtWork = false;
  let showing = false;
  const counts = { files: 0, images: 0, dats: 0 };
  let over = false; // done, or stopped
  let finish;
  const done = new Promise((resolve) => {
    finish = (value) => {
      over = true;
      resolve(value);
    };
  });
  // Never File.size here: each first query of it is a round trip to the browser's process.
  const isBig = (item) => (item.size ?? item.entry?.size ?? 0) > bigAbove;

  function take() {
    for (;;) {
      let item = urgent.shift() ?? null;
      while (item === null && next < list.length) {
        const candidate = list[next++];
        if (!candidate.sent) item = candidate;
      }
      if (item === null || !isBig(item) || !bigAtWork) return item;
      later.push(item);
    }
  }

  function launch() {
    while (running < capacity && !over) {
      const item = take();
      if (item === null) break;
      item.sent = true;
      running += 1;
      const big = isBig(item);
      bigAtWork ||= big;
      const { name, file, entry } = item;
      check({ name, file, entry }, { alone: item.attempts > 0, signal }).then((answer) => answered(item, answer),
        (error) => failed(item, error)).finally(() => {
        if (over) return; // stopped: what comes back is not shown
        running -= 1;
        if (big) {
          bigAtWork = false;
          urgent.unshift(...later.splice(0));
        }
        launch();
        schedule();
      });
    }
    schedule();
  }

  function failed(item, error) {
    item.attempts += 1;
    if (item.attempts < attemptsAtMost) {
      item.sent = false;
      urgent.unshift(item);
    } else {
      item.answer = { failed: String(error?.message ?? error) };
    }
  }

  // A zip's files take its place; a zip that cannot be read, or holds no files, gives one line.
  function unpacked(item, { entries, error }) {
    if (error !== null) return { line: error };
    if (entries.length === 0) return { empty: true };
    const items = entries.map((entry) => ({
      name: entry.name, entry, sent: entry.error !== null, attempts: 0,
      answer: entry.error !== null ? { line: entry.error } : undefined,
    }));
    const at = list.indexOf(item);
    list.splice(at, 1, ...items);
    if (at < next) next += items.length - 1;
    urgent.unshift(...items.filter((entry) => !entry.sent));
    return undefined;
  }

  function answered(item, answer) {
    if (answer.zip !== undefined) item.answer = unpacked(item, answer.zip);
    else if (answer.unreadable !== undefined) item.answer = { line: answer.unreadable };
    else item.answer = answer;
  }

  function schedule() {
    if (showing) return;
    showing = true;
    setTimeout(flush, 0);
  }

  // The answers in, in the pick's order, up to the first that is not, until the time given.
  function showReady(until) {
    while (shown < list.length && list[shown].answer !== undefined) {
      const item = list[shown++];
      const answer = item.answer;
      item.answer = null; // shown: its blobs go with the page's links
      if (answer.dat !== undefined && answer.dat.error === undefined) counts.dats += 1;
      else counts.files += 1;
      if (answer.lines !== undefined && answer.image !== null) counts.images += 1;
      show(item, answer);
      if (performance.now() > until) break;
    }
  }

  function flush() {
    showing = false;
    if (over) return;
    showReady(performance.now() + showFor);
    progress(shown, list.length, list[shown]?.name ?? null);
    if (shown < list.length) {
      if (list[shown].answer !== undefined) schedule();
    } else if (running === 0) {
      finish(counts);
    }
  }

  signal?.addEventListener('abort', () => {
    if (over) return;
    showReady(Infinity);
    progress(shown, list.length, null);
    finish({ ...counts, notHandled: list.length - shown });
  }, { once: true });
  if (signal?.aborted) finish({ ...counts, notHandled: list.length });
  else launch();
  return done;
}

export function pickQueue(handle, onError) {
  let queue = Promise.resolve();
  return (files, pickedAt) => {
    queue = queue.then(async () => {
      const list = await files;
      if (list.length > 0) await handle(list, pickedAt);
    }).catch(onError);
  };
}
