// One card per file of the pick, in the report's order: the file's name, its report lines as
// durk prints them, its image's link with its Play buttons (or, without an image, why, in
// durk's words), where its intro sits, its DAT status and its checksums. The cards sit in chunks
// (views/chunks.js) that the browser lays out only near the screen, each chunk's height
// measured, so that thousands of cards scroll without the page's height changing; a card's map
// is drawn when its chunk comes near the screen.
//
// The links' blob URLs come from a worker of their own (workers/urls.js), and live as long as
// their links: a new pick starts a new generation.
//
//   const cards = cardsView({ section, list, legend, urlMaker })   urlMaker: a bridge to
//     workers/urls.js
//   cards.add(file, { lines, names, map })   file: lib/record.js's (checkedFile's or toldFile's);
//     lines: its report lines ([[text, kind], ...]); names: the names to isolate in them; map:
//     { constants, size, offset, length } for views/map.js, or null
//   cards.found(at, sums)   the checksums of the at-th card's file came (workers/hasher.js's)
//   cards.complete(records)   every checksum is in: lib/record.js's records, in the cards' order
//   cards.settle()   the pick's cards are all added: the last of them measured
//   await cards.linked()   every link has its URL
//   cards.clear()
import { playButton } from '../player/play-buttons.js';
import { fillSums, sumsBlock } from './checksums.js';
import { chunked } from './chunks.js';
import { bytes, mapFigure } from './map.js';
import { shownName } from './names.js';
import { appendLines } from './report.js';

// The report lines, their kinds marked as the report's are.
function linesBlock(lines, names) {
  const pre = document.createElement('pre');
  pre.className = 'lines';
  appendLines(pre, lines, names);
  // The empty line that ends a file's report is the report's, not the card's.
  pre.normalize();
  const last = pre.lastChild;
  if (last?.nodeType === Node.TEXT_NODE && last.data.endsWith('\n')) last.data = last.data.slice(0, -1);
  return pre;
}

export function cardsView({ section, list, legend, urlMaker }) {
  const chunks = chunked(list, 'div');
  let cards = []; // each { file, article, details, status }
  let urls = [];
  let linking = [];
  let toLink = [];
  const maps = new Map(); // a chunk -> its figures not drawn yet, with what each is to show
  const near = new Set(); // the chunks near the screen
  const drawMaps = (chunk) => {
    for (const [figure, what] of maps.get(chunk) ?? []) figure.replaceWith(mapFigure(...what, true));
    maps.delete(chunk);
  };
  const observer = new IntersectionObserver((entries) => {
    for (const { target, isIntersecting } of entries) {
      if (!isIntersecting) {
        near.delete(target);
        continue;
      }
      near.add(target);
      drawMaps(target);
    }
  }, { rootMargin: '100% 0px' });

  // The links made together (in one animation frame) get their URLs in one call.
  function linkAll() {
    const batch = toLink;
    toLink = [];
    if (batch.length === 0) return; // cleared meanwhile
    const taken = urls;
    linking.push(urlMaker.call('make', [batch.map(({ blob }) => blob)]).then((made) => {
      if (taken !== urls) urlMaker.call('revoke', [made]); // a new pick came meanwhile
      else batch.forEach(({ link }, i) => { link.href = made[i]; });
      taken.push(...made);
    }));
  }

  // The image's link and Play buttons, or why there is no image.
  function actions(file) {
    const line = document.createElement('p');
    const { image } = file;
    if (image === undefined) {
      line.className = 'no-image';
      line.textContent = `No image: ${file.base.message}`;
      return line;
    }
    line.className = 'actions';
    const link = document.createElement('a');
    toLink.push({ blob: image.blob, link });
    if (toLink.length === 1) queueMicrotask(linkAll);
    link.dataset.name = image.name;
    link.download = image.savedName; // durk- and the last part: never the original's own name
    link.append(shownName(image.name));
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = `(${bytes(image.blob.size)})`;
    line.append(link, ' ', size, ' ', playButton('Play', image), ' ', playButton('Play the original', image.partner));
    return line;
  }

  return {
    add(file, { lines, names, map }) {
      const article = document.createElement('article');
      article.className = 'card';
      article.dataset.name = file.name;
      const heading = document.createElement('h3');
      heading.append(shownName(file.name));
      const status = document.createElement('span');
      status.className = 'dat-status';
      status.hidden = true;
      heading.append(' ', status);
      article.append(heading, linesBlock(lines, names.filter((name) => name)), actions(file));
      const drawing = map === null ? null : [map.constants, { name: file.name, ...map, written: file.image !== undefined }];
      const figure = drawing === null ? null : mapFigure(...drawing, false);
      if (figure !== null) article.append(figure);
      const details = sumsBlock(file);
      article.append(details);
      const card = { file, article, details, status };
      cards.push(card);
      const chunk = chunks.append(article);
      if (figure !== null) {
        if (!maps.has(chunk)) {
          maps.set(chunk, []);
          observer.observe(chunk); // observing one already observed changes nothing
        }
        maps.get(chunk).push([figure, drawing]);
        if (near.has(chunk)) drawMaps(chunk);
        legend.hidden = false;
      }
      section.hidden = false;
    },
    found(at, sums) {
      const card = cards[at];
      fillSums(card.details, card.file, sums, undefined);
    },
    complete(records) {
      let statuses = 0;
      records.forEach((record, at) => {
        const card = cards[at];
        fillSums(card.details, card.file, record.sums, record.row);
        const found = record.row.dat_status;
        if (found === undefined) return;
        card.status.textContent = `DAT: ${found}`;
        card.status.dataset.status = found;
        card.status.hidden = false;
        statuses += 1;
      });
      // A DAT status shown may make a card's heading longer: the cards out of sight laid out
      // again. (A checksums block changes no card's height while it is closed, and one that is
      // open is in sight, where the chunk follows its size.)
      if (statuses > 0) chunks.measureAll();
    },
    settle: () => chunks.settle(),
    linked: () => Promise.all(linking),
    clear() {
      urlMaker.call('revoke', [urls]);
      urls = [];
      linking = [];
      toLink = [];
      cards = [];
      observer.disconnect();
      maps.clear();
      near.clear();
      chunks.clear();
      legend.hidden = true;
      section.hidden = true;
    },
  };
}
