// A long list of the page kept in chunks of a few dozen items, each chunk an element the
// browser lays out and paints only while it is near the screen (content-visibility: auto in
// style.css). One such element per item would make every frame check as many elements against
// the screen as the pick has files; per chunk, a fiftieth of them. Each chunk carries how many
// items it holds (the custom property --items), so that one out of sight is given the height of
// its items before it is ever laid out, rather than a guess for a full chunk (style.css): a pick
// of a few files does not make the page jump.
//
//   const chunks = chunked(container, tag)   chunks.append(item) -> the chunk it went into
//   chunks.clear(): the container emptied
const itemsPerChunk = 50;

export function chunked(container, tag) {
  let chunk = null;
  let count = 0;
  return {
    append(item) {
      if (chunk === null || count === itemsPerChunk) {
        chunk = document.createElement(tag);
        chunk.className = 'chunk';
        container.append(chunk);
        count = 0;
      }
      chunk.append(item);
      count += 1;
      chunk.style.setProperty('--items', String(count));
      return chunk;
    },
    clear() {
      container.textContent = '';
      chunk = null;
      count = 0;
    },
  };
}
