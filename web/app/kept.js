// The DATs the page keeps from one pick to the next, and across reloads, since a set is checked
// over days: every DAT a pick holds is kept (a pick of DATs alone loads them for the picks that
// follow), and the images of each pick are looked up in all of them, until they are forgotten.
// They are kept in the browser's IndexedDB, on this machine only, as readDat gave them. A DAT
// kept again (the same DAT picked once more, or found loose and in a zip: the same header, games
// and roms, whatever its file name) takes the place of its copy.
//
//   const kept = await keptDats()   (without IndexedDB, or where it fails, they are kept until
//     the page is left)
//   kept.all() -> [dat]   kept.add(dats) -> whether any came   await kept.forget()
//   kept.changes(): a number that changes whenever the DATs kept do
//   await kept.saved()   once what was added or forgotten is in IndexedDB
const base = 'durk';
const store = 'dats';

// A DAT's key: its header and the digest of its games and roms (FNV-1a, 32 bits), so that the
// same DAT under another file name is told as the same, and two DATs are never taken for one.
function keyOf(dat) {
  let digest = 0x811c9dc5;
  const mix = (text) => {
    for (let i = 0; i < text.length; ++i) digest = Math.imul(digest ^ text.charCodeAt(i), 0x01000193);
    digest = Math.imul(digest ^ 0xff, 0x01000193); // a separator no text holds
  };
  for (const game of dat.games) {
    mix(game.name);
    for (const rom of game.roms) for (const field of [rom.name, rom.size, rom.crc, rom.md5, rom.sha1, rom.status]) mix(String(field ?? ''));
  }
  return JSON.stringify([dat.header ?? {}, dat.games.length, digest >>> 0]);
}

const request = (asked) => new Promise((resolve, reject) => {
  asked.onsuccess = () => resolve(asked.result);
  asked.onerror = () => reject(asked.error);
});

async function open() {
  const opening = indexedDB.open(base, 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore(store);
  return request(opening);
}

export async function keptDats() {
  const dats = new Map(); // key -> { at, dat }, in the order kept
  let next = 0; // the place of the next DAT kept
  let changes = 0;
  let db = null;
  try {
    db = await open();
    const transaction = db.transaction(store, 'readonly');
    // In the order they were kept, which the store's own order (by key) is not.
    const records = await request(transaction.objectStore(store).getAll());
    records.sort((a, b) => a.at - b.at);
    for (const { key, at, dat } of records) {
      dats.set(key, { at, dat });
      next = Math.max(next, at + 1);
    }
  } catch (error) {
    console.warn(`The kept DATs could not be read: ${error?.message ?? error}`);
    db = null;
  }
  let saving = Promise.resolve();
  // Each change in a transaction of its own, one after the other; a failure is told, and the
  // DATs stay kept while the page is open.
  const save = (change) => {
    if (db === null) return;
    saving = saving.then(() => new Promise((resolve) => {
      const failed = (error) => {
        console.warn(`The kept DATs could not be saved: ${error?.message ?? error}`);
        resolve();
      };
      try {
        const transaction = db.transaction(store, 'readwrite');
        transaction.oncomplete = () => resolve();
        transaction.onerror = transaction.onabort = () => failed(transaction.error);
        change(transaction.objectStore(store));
      } catch (error) {
        failed(error); // the database closed, or a DAT it cannot hold
      }
    }));
  };
  return {
    all: () => [...dats.values()].map(({ dat }) => dat),
    changes: () => changes,
    add(added) {
      if (added.length > 0) changes += 1;
      for (const dat of added) {
        const key = keyOf(dat);
        const at = dats.get(key)?.at ?? next++; // a DAT kept again keeps its copy's place
        dats.set(key, { at, dat });
        save((objects) => objects.put({ key, at, dat }, key));
      }
      return added.length > 0;
    },
    forget() {
      changes += 1;
      dats.clear();
      save((objects) => objects.clear());
      return saving;
    },
    saved: () => saving,
  };
}
