// The zip of the pick's images, made in workers when it is first asked for, and never before the
// pick is done, so that it holds every image (asked for during the pick, it waits). Once made,
// the zip's link downloads it; data-ready tells automation ("working", "true", "saved" where it
// was written into the file the user chose, or "error" with the reason shown). Each image's own
// link is its card's (views/cards.js).
//
//   const downloads = downloadsView({ zipLink, zipError, zip })
//     zip(entries) -> { made, cancel }: app/zip-all.js's zipAll, called within the click,
//     entries a promise of [{ name, image, mostlyZero }] or null
//   downloads.offer(image)   { name, blob, mostlyZero }: an image of the pick, for the zip
//   downloads.complete()   the pick's images are all offered: a zip asked for before is made now
//   downloads.clear()
import { zipEntryNames } from '../lib/zip-names.js';

export function downloadsView({ zipLink, zipError, zip: zipOf }) {
  let offered = [];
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

  return {
    offer(image) {
      offered.push(image);
    },
    complete: () => complete(),
    clear() {
      newPick();
      resetZip();
      offered = [];
    },
  };
}
