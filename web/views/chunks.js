// A long list of the page kept in chunks of a few dozen items, each chunk an element the
// browser lays out and paints only while it is near the screen (content-visibility: auto in
// style.css). One such element per item would make every frame check as many elements against
// the screen as the pick has files; per chunk, a fiftieth of them.
//
// A chunk out of sight takes the height it is given (contain-intrinsic-height), and a guess
// makes the page jump as chunks come into view. So each chunk's height is measured, not
// guessed: laid out once when it is full, the last one when settle() is called, and all of them
// again whenever the list's width changes or measureAll() is called (their items changed out of
// sight); a chunk in sight that changes (a <details> opened) takes its new height through a
// ResizeObserver. Laying a chunk out is the dearest part of adding its items, dearer than the
// check of a small file: but for the first chunk, which gives the others a height to go by, the
// chunks filled are measured once settle() is called (the pick is done), while the page is idle
// (requestIdleCallback), a chunk at a time, so that it never holds back the report; a chunk
// waiting for it is given the height its items would take at the mean of those measured so far.
// The container has data-measured while no chunk waits.
//
//   const chunks = chunked(container, tag)   chunks.append(item) -> the chunk it went into
//   chunks.settle(): every chunk not measured since its last items were added, to be measured
//   chunks.measureAll(): every chunk to be laid out again and its height kept
//   chunks.clear(): the container emptied
const itemsPerChunk = 50;

// Laid out as it is now: shown for the time of one forced layout, which no frame sees, then
// given the height it took.
function measure(chunk) {
  chunk.style.contentVisibility = 'visible';
  const height = chunk.getBoundingClientRect().height;
  chunk.style.containIntrinsicHeight = `${height}px`;
  chunk.style.contentVisibility = '';
  return height;
}

export function chunked(container, tag) {
  let chunk = null;
  let count = 0;
  const waiting = new Set(); // the chunks to measure, in the order they were filled
  let idle = null; // the idle callback that measures them, if asked for
  let measured = { height: 0, items: 0 }; // what the chunks measured so far took
  let width = container.getBoundingClientRect().width;
  container.dataset.measured = '';
  const keep = (one) => {
    measured.height += measure(one);
    measured.items += one.childElementCount;
  };
  const measureWaiting = (deadline) => {
    idle = null;
    for (const next of waiting) {
      if (deadline.timeRemaining() <= 0) break;
      waiting.delete(next);
      if (next.isConnected) keep(next);
    }
    if (waiting.size > 0) idle = requestIdleCallback(measureWaiting);
    else container.dataset.measured = '';
  };
  const toMeasure = (chunks, { now = true } = {}) => {
    let rest = chunks.filter((one) => one.isConnected);
    // The first chunk measured at once, so that those waiting have a height to go by.
    if (measured.items === 0 && rest.length > 0) {
      waiting.delete(rest[0]);
      keep(rest[0]);
      rest = rest.slice(1);
    }
    for (const one of rest) {
      waiting.delete(one); // measured in the order it waits from now
      waiting.add(one);
      if (measured.items > 0) one.style.containIntrinsicHeight = `${(measured.height / measured.items) * one.childElementCount}px`;
    }
    if (waiting.size === 0 && idle === null) {
      container.dataset.measured = '';
      return;
    }
    delete container.dataset.measured;
    if (now) idle ??= requestIdleCallback(measureWaiting);
  };
  // A chunk's content box is its height: a chunk in sight as it is, one out of sight the height
  // given, which it keeps. (A chunk has no padding or border, style.css: its height given is then
  // its whole height, measured or observed.)
  const sizes = new ResizeObserver((entries) => {
    for (const { target, contentBoxSize } of entries)
      if (target !== container && target.isConnected) target.style.containIntrinsicHeight = `${contentBoxSize[0].blockSize}px`;
    const now = container.getBoundingClientRect().width;
    if (now !== width && now > 0) {
      width = now;
      measured = { height: 0, items: 0 };
      toMeasure([...container.children]);
    }
  });
  sizes.observe(container);
  return {
    append(item) {
      if (chunk === null || count === itemsPerChunk) {
        chunk = document.createElement(tag);
        chunk.className = 'chunk';
        container.append(chunk);
        sizes.observe(chunk);
        count = 0;
      }
      chunk.append(item);
      count += 1;
      if (count === itemsPerChunk) toMeasure([chunk], { now: false });
      return chunk;
    },
    settle() {
      toMeasure(chunk !== null && count < itemsPerChunk ? [chunk] : []);
    },
    measureAll() {
      measured = { height: 0, items: 0 };
      toMeasure([...container.children]);
    },
    clear() {
      for (const old of container.children) sizes.unobserve(old);
      container.textContent = '';
      chunk = null;
      count = 0;
      waiting.clear();
      if (idle !== null) cancelIdleCallback(idle);
      idle = null;
      measured = { height: 0, items: 0 };
      container.dataset.measured = '';
    },
  };
}
