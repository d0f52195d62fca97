// The images offered for the pick at hand: a link for each, with its play buttons, and the zip
// of all of them, made in workers when it is first asked for, and never before the pick is done,
// so that it holds every image (asked for during the pick, it waits). Once made, the zip's link
// downloads it; data-ready tells automation ("working", "true", "saved" where it was written
// into the file the user chose, or "error" with the reason shown). The links' blob URLs come
// from a worker of their own (workers/urls.js), and live as long as their links: a new pick
// starts a new generation.
//
//   const downloads = downloadsView({ section, list, zipLink, zipError, urlMaker, zip })
//     urlMaker: a bridge to workers/urls.js; zip(entries) -> { made, cancel }: app/zip-all.js's
//     zipAll, called within the click, entries a promise of [{ name, image, mostlyZero }] or
//     null
//   downloads.offer(image, original)   each { name, blob, extracted, partner }, the image with
//     mostlyZero and savedName (what the browser saves it as) too
//   downloads.complete()   the pick's images are all offered: a zip asked for before is made now
//   await downloads.linked()   downloads.clear()
import { playButton } from '../player/play-buttons.js';
import { chunked } from './chunks.js';
import { bytes } from './map.js';
import { shownName } from './names.js';
import { zipEntryNames } from '../lib/zip-names.js';

export function downloadsView({ section, list, zipLink, zipError, urlMaker, zip: zipOf }) {
  const items = chunked(list, 'ul'); // the links, in lists of a few dozen each
  let offered = [];
  let urls = [];
  let linking = [];
  let zipUrl = null;
  let zipper = null;
  let completed; // settled once the pick's images are all offered, or it is cleared
  let complete;
  const newPick = () => {
    complete?.();
    completed = new Promise((resolve) => { complete = resolve; });
  };
  newPick();
  const zipLabel = zipLink.textContent;

  function resetZip() {
    zipper?.cancel();
    zipper = null;
    if (zipUrl !== null) URL.revokeObjectURL(zipUrl);
    zipUrl = null;
    zipLink.textContent = zipLabel;
    zipLink.href = '#';
    zipLink.removeAttribute('download');
    delete zipLink.dataset.ready;
    zipError.hidden = true;
    zipError.textContent = '';
  }

  zipLink.addEventListener('click', async (event) => {
    if (zipLink.dataset.ready === 'true') return; // the browser downloads it
    event.preventDefault();
    if (zipLink.dataset.ready === 'working') return;
    resetZip();
    zipLink.dataset.ready = 'working';
    zipLink.textContent = 'Preparing the zip…';
    const images = offered;
    // Begun now, within the click (the file to save into is asked for at once), with the
    // entries once the pick is done.
    const making = zipOf(completed.then(() => {
      if (images !== offered) return null; // a new pick came meanwhile
      const names = zipEntryNames(images.map(({ name }) => name));
      return images.map(({ blob, mostlyZero }, i) => ({ name: names[i], image: blob, mostlyZero }));
    }));
    zipper = making;
    let zip = null;
    let failure = null;
    try {
      zip = await making.made;
    } catch (error) {
      failure = error.message;
    }
    if (zipper !== making) return; // a new pick came meanwhile
    zipper = null;
    zipLink.textContent = zipLabel;
    if (zip === null) {
      zipLink.dataset.ready = 'error';
      zipError.textContent = `The zip could not be made: ${failure}`;
      zipError.hidden = false;
      return;
    }
    // Written into the file the user chose: a click makes it again.
    if (zip.saved !== undefined) {
      zipLink.dataset.ready = 'saved';
      return;
    }
    zipUrl = URL.createObjectURL(zip.blob);
    zipLink.href = zipUrl;
    zipLink.download = 'durk-images.zip';
    zipLink.dataset.ready = 'true';
    zipLink.click();
  });

  // The links offered together (in one animation frame) get their URLs in one call.
  let toLink = [];
  function linkAll() {
    const batch = toLink;
    toLink = [];
    const taken = urls;
    linking.push(urlMaker.call('make', [batch.map(({ blob }) => blob)]).then((made) => {
      if (taken !== urls) urlMaker.call('revoke', [made]); // a new pick came meanwhile
      else batch.forEach(({ link }, i) => { link.href = made[i]; });
      taken.push(...made);
    }));
  }

  return {
    offer(image, original) {
      offered.push(image);
      const item = document.createElement('li');
      const link = document.createElement('a');
      toLink.push({ blob: image.blob, link });
      if (toLink.length === 1) queueMicrotask(linkAll);
      link.dataset.name = image.name;
      link.download = image.savedName; // durk- and the last part: never the original's own name
      link.append(shownName(image.name));
      item.append(link, ` (${bytes(image.blob.size)}) `, playButton('Play', image), ' ',
        playButton('Play the original', original));
      items.append(item);
      section.hidden = false;
    },
    complete: () => complete(),
    linked: () => Promise.all(linking),
    clear() {
      newPick();
      resetZip();
      urlMaker.call('revoke', [urls]);
      urls = [];
      linking = [];
      offered = [];
      items.clear();
      section.hidden = true;
    },
  };
}
