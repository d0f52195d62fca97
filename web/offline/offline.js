// The page's offline side: it registers the service worker (sw.js, at the site's top, written
// from sw.js.in by precache.mjs when the site is built), which keeps the site for use
// without a network and serves it cross-origin isolated.
//
//   offlineReady: a Promise that settles once the page may go on. It does not settle while the
//   page is about to reload to be isolated: when the worker has just taken over a page loaded
//   before it (the first visit), or when a page under the worker was loaded without it.
//   The page reloads only while nothing has been picked: a pick settles it at once, the page
//   stays, and a "Reload to enable playing" button is offered instead. The reload is asked for
//   once per tab; should it not come within 10 s, the page goes on. Where service workers are
//   missing or fail, it settles at once and the page works as before, online only.
//
// The player's core: once a page under the worker has been idle, with or without a pick, the
// worker is asked to keep the core (it fetches only what it lacks), so that Play works offline
// after one visit without having been pressed, however soon the visitor picks or reloads.
//
// A new build: the browser fetches sw.js on each load; a new worker keeps the new build's files
// and waits. It takes over once no page of the site has a pick in it (each such page holds the
// shared lock below to the end), or when the visitor accepts "A new version is ready: reload".
// A page untouched when it takes over reloads into the new build; so no page ever runs one
// build's script with another's workers, player or core.
const scope = new URL('../', import.meta.url).pathname;
const reloadKey = 'durk-isolation-reload';
const busyLock = `durk busy ${scope}`;
const patience = 60000; // ms to wait for a first worker to take over
const reloadWait = 10000; // ms to wait for the reload asked for

let picked = false;
let busy = null; // this page's hold of busyLock: { release, released }
let accepted = false; // the visitor asked for the new build
let markPicked;
const pickMade = new Promise((resolve) => {
  markPicked = resolve;
});

function holdBusy() {
  if (!navigator.locks) return;
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  busy = { release, released: navigator.locks.request(busyLock, { mode: 'shared' }, () => held) };
}

// A pick is a file input's change, a drop of files or the sample tried, wherever on the page:
// seen first, before the page's own handlers.
function picking() {
  if (picked) return;
  picked = true;
  holdBusy();
  markPicked();
}
document.addEventListener('change', (event) => {
  if (event.target.type === 'file' && event.target.files?.length) picking();
}, true);
document.addEventListener('drop', (event) => {
  if (event.dataTransfer?.types.includes('Files')) picking();
}, true);
document.addEventListener('click', (event) => {
  if (event.target.closest?.('#try-sample')) picking();
}, true);

// One line at the top of the page: a button, and what it is for.
function notice(id, label, action, text = '') {
  document.getElementById(id)?.remove();
  const line = document.createElement('p');
  line.id = id;
  line.className = 'notice';
  line.setAttribute('role', 'status');
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'button';
  button.textContent = label;
  button.addEventListener('click', action);
  line.append(...(text ? [text, ' '] : []), button);
  (document.querySelector('main') ?? document.body).prepend(line);
  return line;
}

function offerReload() {
  notice('reload-to-play', 'Reload to enable playing', () => location.reload(),
    'Playing needs the page reloaded once (the report goes with it).');
}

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

// A reload asked for before the page has loaded may be dropped by the browser.
const loaded = () => document.readyState === 'complete' ? Promise.resolve()
  : new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));

// Once this page is under a worker and idle: that worker keeps the player's core. Asked of the
// worker that controls the page, whenever it took over (at load, or later on the first visit).
function keepCoreWhenIdle() {
  const container = navigator.serviceWorker;
  const idle = (then) => (window.requestIdleCallback ? requestIdleCallback(then, { timeout: 10000 })
    : setTimeout(then, 1000));
  const ask = () => idle(() => container.controller?.postMessage('keep-core'));
  if (container.controller) loaded().then(ask);
  else container.addEventListener('controllerchange', ask, { once: true });
}

// A new build's worker, installed and waiting: let it take over once no page has a pick in
// it, or when the visitor accepts it here.
function newBuild(worker) {
  const activate = () => worker.postMessage('activate');
  const offer = () => notice('update', 'A new version is ready: reload', async () => {
    // Only if no other tab of the page has a pick in it, which the new build would mix with.
    busy?.release();
    await busy?.released;
    busy = null;
    const go = (lock) => {
      if (lock === null) {
        holdBusy();
        offer().prepend('Another tab of this page holds a report; close it first. ');
        return;
      }
      accepted = true;
      activate();
    };
    if (navigator.locks) navigator.locks.request(busyLock, { mode: 'exclusive', ifAvailable: true }, go);
    else go(true);
  });
  if (picked) {
    offer();
    return;
  }
  if (!navigator.locks) {
    activate();
    return;
  }
  // Granted once no page holds the lock shared, which may be when another tab closes.
  navigator.locks.request(busyLock, { mode: 'exclusive' }, () => {
    if (picked) offer();
    else activate();
  });
}

function watchUpdates(registration) {
  const container = navigator.serviceWorker;
  if (registration.waiting && registration.active) newBuild(registration.waiting);
  registration.addEventListener('updatefound', () => {
    const worker = registration.installing;
    worker?.addEventListener('statechange', () => {
      if (worker.state === 'installed' && registration.active) newBuild(worker);
    });
  });
  container.addEventListener('controllerchange', () => {
    if (!picked || accepted) location.reload();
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
  if (controlledAtStart) watchUpdates(registration);
  keepCoreWhenIdle();
  if (self.crossOriginIsolated) {
    try {
      sessionStorage.removeItem(reloadKey);
    } catch {
      // nothing to clear
    }
    return;
  }
  if (!(await takenOver(registration))) return;
  await loaded();
  if (!picked && reloadOnce()) {
    // Should the reload not come, the page goes on as it is, and offers it.
    await Promise.race([pickMade, new Promise((resolve) => setTimeout(resolve, reloadWait))]);
  }
  offerReload();
}

// The page that reloaded itself to be isolated may come back from the back-forward cache, as it
// was (Chromium's reload from the toolbar, right after that reload, brings it back): it
// reloads again, under the worker, once the restore is over (a reload asked for during it may
// be dropped).
window.addEventListener('pageshow', (event) => {
  if (event.persisted && !self.crossOriginIsolated && navigator.serviceWorker?.controller && !picked)
    setTimeout(() => location.reload(), 0);
});

export const offlineReady = Promise.race([start(), pickMade]);
