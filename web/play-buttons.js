// The play buttons beside each offered image and its original. The player and its core are
// loaded only when a button is first pressed, so that the page's first load stays as it is.
//
// The core runs threads on shared memory, which a browser gives only to a cross-origin-isolated
// page; without it the core neither starts nor fails, it waits for ever. So where the page is
// not isolated, the buttons say so and stay disabled.
const images = new WeakMap(); // button -> the image it plays

export const canPlay = globalThis.crossOriginIsolated === true;
export const whyNot =
  'The player needs a cross-origin-isolated page (for the threads of its emulator); this ' +
  'browser did not make this page one: it may lack service workers, as private windows ' +
  'sometimes do. Download the image and open it in an emulator instead.';

export function playButton(name, label, blob) {
  const button = document.createElement('button');
  button.type = 'button';
  button.dataset.play = name;
  button.textContent = label;
  images.set(button, blob);
  if (!canPlay) {
    button.disabled = true;
    button.title = whyNot;
    const reason = document.createElement('span');
    reason.className = 'why';
    reason.textContent = ' (not in this browser: the page is not cross-origin isolated)';
    button.append(reason);
    return button;
  }
  button.addEventListener('click', async () => {
    button.setAttribute('aria-busy', 'true');
    try {
      const player = await import('./player.js');
      await player.play(name, blob);
    } finally {
      button.removeAttribute('aria-busy');
    }
  });
  return button;
}

// The image that the page's button for NAME plays, if the page shows one.
export function imageNamed(name) {
  for (const button of document.querySelectorAll('button[data-play]'))
    if (button.dataset.play === name && images.has(button)) return images.get(button);
  return null;
}
