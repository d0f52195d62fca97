// Where the intro sits: a strip of each file, with the entry branch, the intro's span, the
// padding run behind it and the last Mbit, each with its offsets on hover and in the list below
// it. Only for a file that holds a cartridge header; the intro and its run only where the image
// was written.
//
//   const map = mapView(section, pictures)   map.draw(constants, { name, size, offset, length,
//   written })   map.clear()   constants: the module's headerSize, tailWindow and paddingRun
import { chunked } from './chunks.js';
import { shownName } from './names.js';

const hex = (value) => '0x' + (value >>> 0).toString(16).padStart(8, '0');
// One formatter for every number shown: toLocaleString makes one for each call.
const numbers = new Intl.NumberFormat('en');
export const bytes = (count) => `${numbers.format(count)} byte${count === 1 ? '' : 's'}`;
const ns = 'http://www.w3.org/2000/svg';
const least = 3; // the narrowest span drawn, in the strip's 1000 units

function picture(constants, { name, size, offset, length, written }) {
  const figure = document.createElement('figure');
  const caption = document.createElement('figcaption');
  caption.append(shownName(name));
  figure.append(caption);
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'strip');
  svg.setAttribute('viewBox', '0 0 1000 40');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('role', 'img');
  const spans = [];
  const scale = (at) => (Math.min(at, size) / size) * 1000;
  // Draws from..to (bytes), starting no further left than x; returns where the drawing ends.
  const add = (kind, from, to, label, { y = 4, height = 32, x = 0 } = {}) => {
    const rect = document.createElementNS(ns, 'rect');
    rect.setAttribute('class', kind);
    const width = Math.max(scale(to) - scale(from), least);
    const left = Math.min(Math.max(scale(from), x), 1000 - width);
    rect.setAttribute('x', String(left));
    rect.setAttribute('width', String(width));
    rect.setAttribute('y', String(y));
    rect.setAttribute('height', String(height));
    const title = document.createElementNS(ns, 'title');
    const text = `${label}: ${hex(from)} to ${hex(to - 1)} (${bytes(to - from)})`;
    title.textContent = text;
    rect.append(title);
    svg.append(rect);
    spans.push(text);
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
  svg.setAttribute('aria-label', spans.join('; '));
  figure.append(svg);
  const list = document.createElement('ul');
  list.className = 'spans';
  for (const text of spans) {
    const item = document.createElement('li');
    item.textContent = text;
    list.append(item);
  }
  figure.append(list);
  return figure;
}

// Each strip is drawn when its chunk comes near the screen: until then its figure holds only its
// caption (a pick of thousands of files need not build thousands of drawings nobody scrolls to).
export function mapView(section, pictures) {
  const figures = chunked(pictures, 'div');
  const waiting = new Map(); // a chunk -> its figures not drawn yet, with what each is to show
  const near = new Set(); // the chunks near the screen
  const drawAll = (chunk) => {
    for (const [figure, what] of waiting.get(chunk) ?? []) figure.replaceWith(picture(...what));
    waiting.delete(chunk);
  };
  const observer = new IntersectionObserver((entries) => {
    for (const { target, isIntersecting } of entries) {
      if (!isIntersecting) {
        near.delete(target);
        continue;
      }
      near.add(target);
      drawAll(target);
    }
  }, { rootMargin: '100% 0px' });
  return {
    draw(constants, file) {
      if (file.size < constants.headerSize) return;
      const figure = document.createElement('figure');
      const caption = document.createElement('figcaption');
      caption.append(shownName(file.name));
      figure.append(caption);
      const chunk = figures.append(figure);
      if (!waiting.has(chunk)) {
        waiting.set(chunk, []);
        observer.observe(chunk); // observing one already observed changes nothing
      }
      waiting.get(chunk).push([figure, [constants, file]]);
      if (near.has(chunk)) drawAll(chunk);
      section.hidden = false;
    },
    clear() {
      observer.disconnect();
      waiting.clear();
      near.clear();
      figures.clear();
      section.hidden = true;
    },
  };
}
