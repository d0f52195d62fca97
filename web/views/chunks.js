// A long list of the page kept in chunks of a few dozen items, each chunk an element the
// browser lays out and paints only while it is near the screen (content-visibility: auto in
// style.css). One such element per item would make every frame check as many elements against
// the screen as the pick has files; per chunk, a fiftieth of them.
//
// A chunk out of sight takes the height it is given (contain-intrinsic-height), and a guess
// makes the page jump as chunks come into view. So each chunk's height is measured, not
// guessed: laid out once, right after its items were appended (in a microtask, so that the items
// of one animation frame are laid out together), and again whenever the list's width changes
// or measureAll() is called (its items changed out of sight); a chunk in sight that changes
// (a <details> opened) takes its new height through a ResizeObserver.
//
//   const chunks = chunked(container, tag)   chunks.append(item) -> the chunk it went into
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
  let appended = new Set(); // the chunks appended to since they were last measured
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
  const measureAppended = () => {
    const touched = [...appended].filter((item) => item.isConnected);
    appended = new Set();
    measure(touched);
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
      if (appended.size === 0) queueMicrotask(measureAppended);
      appended.add(chunk);
      return chunk;
    },
    measureAll() {
      measure([...container.children]);
    },
    clear() {
      for (const old of container.children) sizes.unobserve(old);
      container.textContent = '';
      chunk = null;
      count = 0;
      appended = new Set();
    },
  };
}
