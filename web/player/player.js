// The player: one image at a time on the mGBA core (WebAssembly, in core/), shown in a modal
// dialog over the page (<dialog id="player">) on its <canvas id="screen">, with pause, restart, sound, speed, the console's buttons on the keyboard,
// full screen, and a strip of chosen frames of an extracted image beside its original's. On a
// touch screen it has buttons of its own for the console's (data-button "a", "b", "l", "r",
// "start", "select", "up", "down", "left", "right"), which press them as the keys do.
//
// The core runs inside a frame of its own that only the player uses (core/frame.html): the
// core's threads are workers of that frame, its 256 MiB of shared memory belong to it, and its keyboard
// handlers listen there, not on the page. Closing the player removes the frame, which ends the
// threads and frees the memory. The page drives the console's buttons itself.
//
// For automation: #player carries data-playing (the image's name), data-frames (the frames the
// core has run since the image started or was restarted), data-state ("starting", "playing",
// "paused", "recording", "failed"), data-volume (the core's volume: 0 until the visitor turns
// the sound on, then 1) and, once the first frame is there, data-started (the milliseconds from
// the press to it).
//
// The player is handed each image as a value, { name, blob, extracted, partner } (see
// play-buttons.js): the strip of frames takes the partner from it, and says "extracted" or
// "original" as the value does, whatever the names.

const width = 240; // the console's screen
const height = 160;
const stripFrames = [30, 60, 150, 240];
const speeds = [1, 2, 4];

// The console's buttons and their keys: mGBA's own defaults for a keyboard.
const consoleKeys = [
  ['ArrowUp', 'Up', '↑'],
  ['ArrowDown', 'Down', '↓'],
  ['ArrowLeft', 'Left', '←'],
  ['ArrowRight', 'Right', '→'],
  ['KeyX', 'A', 'X'],
  ['KeyZ', 'B', 'Z'],
  ['KeyA', 'L', 'A'],
  ['KeyS', 'R', 'S'],
  ['Enter', 'Start', 'Enter'],
  ['Backspace', 'Select', 'Backspace'],
];
// The player's own keys; they work anywhere in the player.
const playerKeys = [
  ['KeyP', 'pause', 'P', 'pause or resume'],
  ['KeyR', 'restart', 'R', 'restart'],
  ['KeyM', 'sound', 'M', 'sound on or off'],
  ['Digit1', 'speed-1', '1', '1×'],
  ['Digit2', 'speed-2', '2', '2×'],
  ['Digit4', 'speed-4', '4', '4×'],
  ['KeyF', 'fullscreen', 'F', 'full screen'],
  ['Escape', 'close', 'Esc', 'close'],
];

const style = document.createElement('link');
style.rel = 'stylesheet';
style.href = new URL('player.css', import.meta.url).href;
const styled = new Promise((resolve) => {
  style.addEventListener('load', resolve);
  style.addEventListener('error', resolve);
});
document.head.append(style);

let view = null; // the player's elements while it is shown
let session = null; // the core at work: { frame, module, canvas, name, frames, captures }
let started = 0; // counts starts, so that a start that a newer press replaced gives up
let soundOn = false; // muted until the visitor turns sound on
let speed = 1;
let urls = []; // the strip's PNGs
let opener = null; // the button that opened the player, which has the focus back on closing

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key === 'data') Object.assign(node.dataset, value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

function build() {
  const button = (action, label) => element('button', { type: 'button', data: { action } }, label);
  // A modal dialog over the page, wherever the visitor was on it: the rest of the page waits
  // under it, and Esc or Close ends it.
  const section = element('dialog', { id: 'player', 'aria-labelledby': 'player-heading' });
  const heading = element('h2', { id: 'player-heading' });
  const stage = element('div', { className: 'stage' });
  const pause = button('pause', 'Pause');
  const restart = button('restart', 'Restart');
  const sound = button('sound', 'Sound on');
  sound.setAttribute('aria-pressed', 'false');
  const speedButtons = speeds.map((value) => {
    const speedButton = button(`speed-${value}`, `${value}×`);
    speedButton.setAttribute('aria-pressed', String(value === speed));
    return speedButton;
  });
  const fullscreen = button('fullscreen', 'Full screen');
  const frames = button('frames', 'Show frames');
  const close = button('close', 'Close');
  const speedGroup = element('span', { className: 'speed', role: 'group', 'aria-label': 'speed' },
    ...speedButtons);
  const controls = element('div', { className: 'controls' }, pause, restart, sound, speedGroup,
    fullscreen, frames, close);
  const status = element('p', { className: 'status', 'aria-live': 'polite' });
  const legend = element('dl', { className: 'keys' });
  legend.append(element('dt', {}, 'Console'), element('dd', {},
    consoleKeys.map(([, button, key]) => `${key}: ${button}`).join(' · ') +
    ' (click the screen first)'));
  legend.append(element('dt', {}, 'Player'), element('dd', {},
    playerKeys.map(([, , key, what]) => `${key}: ${what}`).join(' · ')));
  const strip = element('div', { id: 'frames' });
  section.append(heading, stage);
  if (matchMedia('(any-pointer: coarse)').matches) section.append(touchButtons());
  section.append(controls, status, legend, strip);
  section.addEventListener('click', (event) => {
    const target = event.target.closest('button[data-action]');
    if (target && !target.disabled) act(target.dataset.action);
  });
  section.addEventListener('keydown', (event) => key(event, true));
  section.addEventListener('keyup', (event) => key(event, false));
  // Esc, wherever the focus is in the dialog: the player closes as Close closes it.
  section.addEventListener('cancel', (event) => {
    event.preventDefault();
    close();
  });
  document.addEventListener('fullscreenchange', fit);
  window.addEventListener('resize', fit);
  document.body.append(section);
  section.showModal();
  view = { section, heading, stage, pause, restart, sound, speedButtons, fullscreen, frames,
    status, strip };
}

// The console's buttons on the screen, for fingers: each is held from the touch until it
// lifts, and for three frames at least, so that a quick tap is seen by the game.
const shortestPress = 50; // ms
const arrows = { Up: '▲', Down: '▼', Left: '◀', Right: '▶' };
function touchButtons() {
  const pad = element('div', { className: 'pad', role: 'group', 'aria-label': 'console buttons' });
  for (const [, name] of consoleKeys) {
    const button = element('button', { type: 'button', tabIndex: -1, data: { button: name.toLowerCase() } },
      arrows[name] ?? name);
    button.setAttribute('aria-label', name);
    let pressedAt = 0;
    const down = (event) => {
      event.preventDefault();
      button.setPointerCapture?.(event.pointerId);
      if (!session || button.classList.contains('held')) return;
      button.classList.add('held');
      pressedAt = performance.now();
      session.module.buttonPress(name);
    };
    const up = () => {
      if (!button.classList.contains('held')) return;
      button.classList.remove('held');
      const current = session;
      setTimeout(() => current?.module.buttonUnpress(name),
        Math.max(0, shortestPress - (performance.now() - pressedAt)));
    };
    button.addEventListener('pointerdown', down);
    button.addEventListener('pointerup', up);
    button.addEventListener('pointercancel', up);
    button.addEventListener('contextmenu', (event) => event.preventDefault());
    pad.append(button);
  }
  return pad;
}

function say(text) {
  if (view) view.status.textContent = text;
}

// The screen at the largest whole multiple of 240 × 160 that fits, so that every pixel stays
// a crisp square.
function fit() {
  if (!view || !session) return;
  const full = document.fullscreenElement === view.stage;
  const room = full
    ? [window.innerWidth, window.innerHeight]
    : [view.stage.clientWidth - 2 * parseFloat(getComputedStyle(view.stage).paddingLeft),
      Math.max(height, window.innerHeight * 0.6)];
  const scale = Math.max(1, Math.floor(Math.min(room[0] / width, room[1] / height)));
  session.canvas.style.width = `${width * scale}px`;
  session.canvas.style.height = `${height * scale}px`;
}

// Loads the core into a frame of its own and boots BYTES on it, drawing on CANVAS.
async function startCore(canvas, bytes) {
  const frame = element('iframe', { className: 'core-host', title: 'emulator core', tabIndex: -1,
    src: new URL('core/frame.html', import.meta.url).href });
  frame.setAttribute('aria-hidden', 'true');
  const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  // Inside the dialog, so that the modal dialog's page beneath, made inert, does not hold it.
  (view?.section ?? document.body).append(frame);
  try {
    await loaded; // after the frame's module script has run
    let factory = null;
    try {
      factory = frame.contentWindow.mGBA;
    } catch {
      // an error page of the browser's (offline, say) is no document of ours
    }
    if (typeof factory !== 'function') throw new Error('the emulator could not be loaded');
    const module = await factory({ canvas });
    // Its files stay in memory: nothing of a play is kept in the browser's storage.
    for (const dir of ['/data', '/data/games', '/data/saves', '/data/states', '/data/cheats',
      '/data/screenshots', '/data/patches', '/autosave'])
      module.FS.mkdir(dir);
    // Automatic save states would resume the next play mid-way, at the wrong frame.
    module.setCoreSettings({ autoSaveStateEnable: false, restoreAutoSaveStateOnLoad: false,
      rewindEnable: false });
    module.toggleInput(false);
    module.FS.writeFile('/data/games/image.gba', bytes);
    if (!module.loadGame('/data/games/image.gba'))
      throw new Error('the emulator does not take this file for a cartridge image');
    return { frame, module };
  } catch (error) {
    frame.remove();
    throw error;
  }
}

function stopCore() {
  if (!session) return;
  session.frame.remove();
  session.canvas.remove();
  session = null;
}

// Every frame's end, on the page's thread while the core's thread waits: counts it, and takes
// the core's own screenshot where one is wanted (the canvas, drawn with WebGL, reads back black).
function frameEnded(current) {
  current.frames += 1;
  if (current !== session) return;
  view.section.dataset.frames = String(current.frames);
  if (current.frames === 1) {
    view.section.dataset.started = String(Math.round(performance.now() - current.pressed));
    view.section.dataset.state = current.recording ? 'recording' : 'playing';
  }
  const capture = current.captures.get(current.frames);
  if (capture) {
    const { FS } = current.module;
    current.module.screenshot('frame.png');
    const png = FS.readFile('/data/screenshots/frame.png');
    FS.unlink('/data/screenshots/frame.png');
    current.captures.delete(current.frames);
    capture(new Blob([png], { type: 'image/png' }));
  }
}

// Plays the image from its start; CAPTURES maps frame numbers to what takes their PNGs.
async function start(image, captures = new Map()) {
  const { name, blob } = image;
  const pressed = performance.now();
  const mine = ++started;
  stopCore();
  if (!view) build();
  await styled;
  const { section, heading, stage } = view;
  section.dataset.playing = name;
  section.dataset.frames = '0';
  section.dataset.state = 'starting';
  delete section.dataset.started;
  heading.replaceChildren('Playing ', element('bdi', {}, name)); // the name isolated: see views/names.js
  say('Starting the emulator…');
  const canvas = element('canvas', { id: 'screen', width, height, tabIndex: 0 });
  canvas.setAttribute('aria-label', `the screen of ${name}`);
  // The core's own mouse handling keeps a click from focusing the screen.
  canvas.addEventListener('pointerdown', () => canvas.focus());
  stage.replaceChildren(canvas);
  let core;
  try {
    core = await startCore(canvas, new Uint8Array(await blob.arrayBuffer()));
  } catch (error) {
    if (mine === started) {
      section.dataset.state = 'failed';
      say(`Cannot play ${name}: ${error.message}.`);
    }
    return null;
  }
  if (mine !== started) {
    core.frame.remove();
    return null;
  }
  session = { ...core, canvas, image, frames: 0, captures, recording: captures.size > 0, pressed };
  const current = session;
  core.module.addCoreCallbacks({ videoFrameEndedCallback: () => frameEnded(current) });
  core.module.setVolume(soundOn ? 1 : 0);
  section.dataset.volume = String(core.module.getVolume()); // as the core has it
  // Frames are taken one by one: faster speeds skip drawing some of them.
  core.module.setFastForwardMultiplier(session.recording ? 1 : speed);
  if (session.recording) section.dataset.state = 'recording';
  fit();
  canvas.focus({ preventScroll: true });
  say(session.recording ? `Recording frames of ${name}…` : `Playing ${name}.`);
  return current;
}

function setPaused(paused) {
  if (!session || view.section.dataset.state === 'recording') return;
  if (paused) session.module.pauseGame();
  else session.module.resumeGame();
  view.section.dataset.state = paused ? 'paused' : 'playing';
  view.pause.textContent = paused ? 'Resume' : 'Pause';
}

function act(action) {
  if (action === 'close') return close();
  if (action === 'fullscreen') {
    if (document.fullscreenElement) document.exitFullscreen();
    // The screen takes the keys there: the controls stay outside full screen.
    else view.stage.requestFullscreen?.().then(() => session?.canvas.focus(),
      () => say('This browser refused full screen.'));
    return;
  }
  if (!session) return;
  const { module } = session;
  if (action === 'pause') setPaused(view.section.dataset.state !== 'paused');
  else if (action === 'restart' && view.section.dataset.state !== 'recording') {
    module.quickReload();
    session.frames = 0;
    view.section.dataset.frames = '0';
  } else if (action === 'sound') {
    soundOn = !soundOn;
    module.setVolume(soundOn ? 1 : 0);
    view.section.dataset.volume = String(module.getVolume());
    if (soundOn) module.SDL2?.audioContext?.resume();
    view.sound.setAttribute('aria-pressed', String(soundOn));
    view.sound.textContent = soundOn ? 'Sound off' : 'Sound on';
  } else if (action.startsWith('speed-') && view.section.dataset.state !== 'recording') {
    speed = Number(action.slice(6));
    module.setFastForwardMultiplier(speed);
    for (const speedButton of view.speedButtons)
      speedButton.setAttribute('aria-pressed', String(speedButton.dataset.action === action));
  } else if (action === 'frames' && view.section.dataset.state !== 'recording') {
    showFrames();
  }
}

function key(event, down) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const onScreen = session && event.target === session.canvas;
  const consoleKey = consoleKeys.find(([code]) => code === event.code);
  if (consoleKey && onScreen) {
    event.preventDefault();
    if (event.repeat) return;
    if (down) session.module.buttonPress(consoleKey[1]);
    else session.module.buttonUnpress(consoleKey[1]);
    return;
  }
  const playerKey = playerKeys.find(([code]) => code === event.code);
  if (playerKey && down && !event.repeat && !(event.code === 'Escape' && document.fullscreenElement)) {
    event.preventDefault();
    act(playerKey[1]);
  }
}

// A row of the strip: the image's screen at each chosen frame, as PNGs to look at and save.
function stripRow({ name, extracted }, shots) {
  const row = element('div', { className: 'strip', data: { image: name } });
  row.append(element('h3', {}, `${name}, ${extracted ? 'extracted' : 'original'}`));
  const list = element('ol');
  for (const frame of stripFrames) {
    const url = URL.createObjectURL(shots.get(frame));
    urls.push(url);
    // At the core's own size: scaled down, one-pixel stripes would vanish.
    const picture = element('img', { src: url, width, height, alt: `${name} at frame ${frame}` });
    const link = element('a', { href: url, download: `${name}-frame-${frame}.png` }, picture);
    list.append(element('li', {}, element('figure', {}, link,
      element('figcaption', {}, `frame ${frame}`))));
  }
  row.append(list);
  return row;
}

// Records the chosen frames of the image at hand and of its partner (the original of an
// extracted image, or the image extracted from an original), each played from its start at
// 1×; the image at hand goes last, and goes on playing.
async function showFrames() {
  const watching = session.image;
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  view.strip.replaceChildren();
  const rows = [];
  for (const image of [watching.partner, watching]) {
    const shots = new Map();
    const captures = new Map(stripFrames.map((frame) => [frame,
      (png) => shots.set(frame, png)]));
    const done = new Promise((resolve) => {
      captures.set(stripFrames.at(-1), (png) => {
        shots.set(stripFrames.at(-1), png);
        resolve();
      });
    });
    const current = await start(image, captures);
    if (!current) return;
    await done;
    if (current !== session) return; // the visitor moved on
    rows.push([image, stripRow(image, shots)]);
  }
  // The extracted image above its original.
  view.strip.replaceChildren(...rows.sort(([a], [b]) => Number(b.extracted) - Number(a.extracted))
    .map(([, row]) => row));
  session.recording = false;
  session.module.setFastForwardMultiplier(speed);
  view.section.dataset.state = 'playing';
  say(`Frames ${stripFrames.join(', ')} recorded; ${watching.name} goes on playing.`);
}

function close() {
  started += 1;
  if (document.fullscreenElement) document.exitFullscreen();
  stopCore();
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  document.removeEventListener('fullscreenchange', fit);
  window.removeEventListener('resize', fit);
  if (view?.section.open) view.section.close();
  view?.section.remove();
  view = null;
  if (opener?.isConnected) opener.focus();
  opener = null;
}

// Plays the image (as its button was handed it) from its start, in place of whatever played
// before. BY is the button pressed, which has the focus back when the player closes.
export async function play(image, by = null) {
  if (view?.section.dataset.state === 'recording') {
    say(`Recording frames; ${image.name} can play once they are recorded.`);
    return;
  }
  opener = by;
  await start(image);
}
