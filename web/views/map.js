// Where the intro sits: a strip of the file, with the entry branch, the intro's span, the
// padding run behind it and the last Mbit, each with its offsets on hover and in the list below
// it. Only for a file that holds a cartridge header; the intro and its run only where the image
// was written.
//
// The strip itself is drawn only when its card comes near the screen (a pick of thousands of
// files need not build thousands of drawings nobody scrolls to): until then the figure holds its
// caption, its list and an empty box of the strip's height, so that drawing it moves nothing.
//
//   mapFigure(constants, { name, size, offset, length, written }, drawn) -> the figure, or null
//     for a file without a cartridge header; drawn: with its strip, else with the empty box
//   constants: the module's headerSize, tailWindow and paddingRun
import { shownName } from './names.js';

const hex = (value) => '0x' + (value >>> 0).toString(16).padStart(8, '0');
// One formatter for every number shown: toLocaleString makes one for each call.
const numbers = new Intl.NumberFormat('en');
export const bytes = (count) => `${numbers.format(count)} byte${count === 1 ? '' : 's'}`;
const ns = 'http://www.w3.org/2000/svg';
const least = 3; // the narrowest span drawn, in the strip's 1000 units

// The strip's spans, in the strip's 1000 units: [{ kind, left, width, y, height, text }].
function spansOf(constants, { size, offset, length, written }) {
  const spans = [];
  const scale = (at) => (Math.min(at, size) / size) * 1000;
  // Draws from..to (bytes), starting no further left than x; returns where the drawing ends.
  const add = (kind, from, to, label, { y = 4, height = 32, x = 0 } = {}) => {
    const width = Math.max(scale(to) - scale(from), least);
    const left = Math.min(Math.max(scale(from), x), 1000 - width);
    spans.push({ kind, left, width, y, height, text: `${label}: ${hex(from)} to ${hex(to - 1)} (${bytes(to - from)})` });
    return left + width;
  };
  add('file', 0, size, 'file');
  if (size > constants.tailWindow) add('tail', size - constants.tailWindow, size, 'last Mbit', { y: 2, height: 36 });
  add('entry', 0, 4, 'entry branch');
  if (written && length > 0 && offset < size) {
    // A length from the scan ends on the first byte of the run, so the run is drawn from where
    // the intro's drawing ends, however narrow the intro; one from the tail rule ends the file.
    const end = add('intro', offset, offset + length, 'intro');
    if (offset + length < size)
      add('padding', offset + length - 1, Math.min(offset + length - 1 + constants.paddingRun, size),
        'padding run, at least', { x: end });
  }
  return spans;
}

function strip(spans) {
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'strip');
  svg.setAttribute('viewBox', '0 0 1000 40');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('role', 'img');
  for (const { kind, left, width, y, height, text } of spans) {
    const rect = document.createElementNS(ns, 'rect');
    rect.setAttribute('class', kind);
    rect.setAttribute('x', String(left));
    rect.setAttribute('width', String(width));
    rect.setAttribute('y', String(y));
    rect.setAttribute('height', String(height));
    const title = document.createElementNS(ns, 'title');
    title.textContent = text;
    rect.append(title);
    svg.append(rect);
  }
  svg.setAttribute('aria-label', spans.map(({ text }) => text).join('; '));
  return svg;
}

export function mapFigure(constants, file, drawn) {
  if (file.size < constants.headerSize) return null;
  const spans = spansOf(constants, file);
  const figure = document.createElement('figure');
  const caption = document.createElement('figcaption');
  caption.append(shownName(file.name));
  let space;
  if (drawn) space = strip(spans);
  else {
    space = document.createElement('div');
    space.className = 'strip-space';
  }
  const list = document.createElement('ul');
  list.className = 'spans';
  for (const { text } of spans) {
    const item = document.createElement('li');
    item.textContent = text;
    list.append(item);
  }
  figure.append(caption, space, list);
  return figure;
}
