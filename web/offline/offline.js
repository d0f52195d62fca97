// The page's offline side: it registers the service worker (sw.js, at the site's top, written
// from sw.js.in by precache.mjs when the site is built), which keeps the site for use
// without a network and serves it cross-origin isolated.
//
//   offlineReady: a Promise that settles once the page may go on. It does not settle when the
//   page is about to reload: once per tab, on the first visit, when the worker has just taken
//   over a page loaded before it (so not yet isolated); only should that reload not come within
//   10 s does it settle, and the page goes on. Where service workers are missing or fail, it
//   settles at once and the page works as before, online only.
//
// A new build: the browser fetches sw.js on each load; when it finds a new one, the new worker
// keeps the new build's files and takes over. A page still untouched then (body[data-state] is
// "loading" or "ready") reloads into the new build; one with a report in it stays as it is,
// and the next load is the new build.
const reloadKey = 'durk-isolation-reload';
const patience = 60000; // ms to wait for a first worker to take over
const reloadWait = 10000; // ms to wait for the reload asked for

// True once a worker controls the page; false when the one installing fails or takes too long.
function takenOver(registration) {
  const container = navigator.serviceWorker;
  if (container.controller) return Promise.resolve(true);
  const worker = registration.installing ?? registration.waiting;
  if (!worker) return Promise.resolve(false);
  return new Promise((resolve) => {
    container.addEventListener('controllerchange', () => resolve(true), { once: true });
    worker.addEventListener('statechange', () => {
      if (worker.state === 'redundant') resolve(false);
    });
    setTimeout(() => resolve(false), patience);
  });
}

function reloadOnce() {
  try {
    if (sessionStorage.getItem(reloadKey)) return false;
    sessionStorage.setItem(reloadKey, '1');
  } catch {
    return false; // without storage there is no guard against reloading for ever
  }
  location.reload();
  return true;
}

function reloadIntoNewBuilds() {
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    const state = document.body?.dataset.state;
    if (state === 'loading' || state === 'ready') location.reload();
  });
}

async function start() {
  if (!('serviceWorker' in navigator)) return;
  const controlledAtStart = navigator.serviceWorker.controller !== null;
  let registration;
  try {
    registration = await navigator.serviceWorker.register(new URL('../sw.js', import.meta.url));
  } catch {
    return;
  }
  if (self.crossOriginIsolated) {
    try {
      sessionStorage.removeItem(reloadKey);
    } catch {
      // nothing to clear
    }
  } else if (await takenOver(registration)) {
    // Should the reload not come (a browser may drop it while another navigation of the tab is
    // under way), the page goes on as it is.
    if (reloadOnce()) return new Promise((resolve) => setTimeout(resolve, reloadWait));
  }
  if (controlledAtStart) reloadIntoNewBuilds();
}

export const offlineReady = start();
