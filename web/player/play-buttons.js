// The play buttons beside each offered image and its original, each handed the image it plays
// as a value: { name, blob, extracted, partner }, the partner being the original of an
// extracted image or the image extracted from an original. The player and its core are loaded
// only when a button is first pressed, so that the page's first load stays as it is.
//
// The core runs threads on shared memory, which a browser gives only to a cross-origin-isolated
// page; without it the core neither starts nor fails, it waits for ever. So where the page is
// not isolated, the buttons say so and stay disabled. Under the service worker a reload makes
// the page isolated (a pick on the first visit comes before it): the buttons say that, and
// offline/offline.js offers the reload.
const canPlay = globalThis.crossOriginIsolated === true;
const whyNot =
  'The player needs a cross-origin-isolated page (for the threads of its emulator); this ' +
  'browser did not make this page one: it may lack service workers, as private windows ' +
  'sometimes do. Download the image and open it in an emulator instead.';
const reason = () => navigator.serviceWorker?.controller
  ? ' (reload to enable playing: the page is not cross-origin isolated yet)'
  : ' (not in this browser: the page is not cross-origin isolated)';
if (!canPlay) {
  navigator.serviceWorker?.addEventListener('controllerchange', () => {
    for (const why of document.querySelectorAll('button[data-play] .why')) why.textContent = reason();
  });
}

export function playButton(label, image) {
  const button = document.createElement('button');
  button.type = 'button';
  button.dataset.play = image.name;
  button.textContent = label;
  if (!canPlay) {
    // aria-disabled, not disabled: the button stays in the tab order, so that its reason (its
    // text, and the longer title) is reached by keyboard too; it has nothing to do when pressed.
    button.setAttribute('aria-disabled', 'true');
    button.title = whyNot;
    const why = document.createElement('span');
    why.className = 'why';
    why.textContent = reason();
    button.append(why);
    return button;
  }
  button.addEventListener('click', async () => {
    button.setAttribute('aria-busy', 'true');
    try {
      const player = await import('./player.js');
      await player.play(image, button);
    } finally {
      button.removeAttribute('aria-busy');
    }
  });
  return button;
}
