// A long list of the page kept in chunks of a few dozen items, each chunk an element the
// browser lays out and paints only while it is near the screen (content-visibility: auto in
// style.css). One such element per item would make every frame check as many elements against
// the screen as the pick has files; per chunk, a fiftieth of them.
//
// A chunk out of sight takes the height it is given (contain-intrinsic-height), and a guess
// makes the page jump as chunks come into view. So each chunk's height is measured, not
// guessed: laid out once when it is full (in a microtask, so that the items of one animation
// frame are laid out together), the last one when settle() is called, and all of them again
// whenever the list's width changes or measureAll() is called (their items changed out of
// sight); a chunk in sight that changes (a <details> opened) takes its new height through a
// ResizeObserver. Laying a chunk out is the dearest part of adding its items: a chunk is not
// laid out again each time an item is added to it.
//
//   const chunks = chunked(container, tag)   chunks.append(item) -> the chunk it went into
//   chunks.settle(): the chunks not measured since their last items were added, measured
//   chunks.measureAll(): every chunk laid out again and its height kept
//   chunks.clear(): the container emptied
const itemsPerChunk = 50;

// Laid out as they are now, all at once: shown for the time of one forced layout, which no
// frame sees, then given the heights they took.
function measure(chunks) {
  for (const chunk of chunks) chunk.style.contentVisibility = 'visible';
  const heights = chunks.map((chunk) => chunk.getBoundingClientRect().height);
  chunks.forEach((chunk, i) => {
    chunk.style.containIntrinsicHeight = `${heights[i]}px`;
    chunk.style.contentVisibility = '';
  });
}

export function chunked(container, tag) {
  let chunk = null;
  let count = 0;
  let full = new Set(); // the chunks filled since the last microtask, to measure
  let unmeasured = null; // the chunk appended to since it was last measured, if not full
  let width = container.getBoundingClientRect().width;
  // A chunk's content box is its height: a chunk in sight as it is, one out of sight the height
  // given, which it keeps. (A chunk has no padding or border, style.css: its height given is then
  // its whole height, measured or observed.)
  const sizes = new ResizeObserver((entries) => {
    for (const { target, contentBoxSize } of entries)
      if (target !== container && target.isConnected) target.style.containIntrinsicHeight = `${contentBoxSize[0].blockSize}px`;
    const now = container.getBoundingClientRect().width;
    if (now !== width && now > 0) {
      width = now;
      measure([...container.children]);
    }
  });
  sizes.observe(container);
  const measureFull = () => {
    const filled = [...full].filter((item) => item.isConnected);
    full = new Set();
    measure(filled);
  };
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
      unmeasured = chunk;
      if (count === itemsPerChunk) {
        if (full.size === 0) queueMicrotask(measureFull);
        full.add(chunk);
        unmeasured = null;
      }
      return chunk;
    },
    settle() {
      if (unmeasured?.isConnected) measure([unmeasured]);
      unmeasured = null;
    },
    measureAll() {
      measure([...container.children]);
    },
    clear() {
      for (const old of container.children) sizes.unobserve(old);
      container.textContent = '';
      chunk = null;
      count = 0;
      full = new Set();
      unmeasured = null;
    },
  };
}
