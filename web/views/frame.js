// The page's changes to what is shown, made together in an animation frame, and no more often
// than every tenth of a second: answers come from the workers one by one, and a document changed
// for each of them is laid out and painted for each of them, and each such frame costs more as
// the report grows, until frames alone fill the page's thread. A tab out of
// sight gets no frames, so a timer stands in for them there, and the pick still finishes.
//
//   const frame = frameQueue()   frame.add(change)   await frame.flushed()   frame.clear()
//     change: a function that changes the document; flushed: once every change added is made;
//     clear: the changes not yet made are dropped
const outOfSight = 250; // ms: the timer that stands in for frames in a hidden tab
const spacing = 100; // ms from one batch to the next, at least

export function frameQueue() {
  let pending = [];
  let asked = false;
  const settle = [];
  let frame = 0;
  let timer = 0;
  let delay = 0;
  let last = -Infinity;

  function run() {
    clearTimeout(delay);
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    asked = false;
    last = performance.now();
    const changes = pending;
    pending = [];
    for (const change of changes) {
      try {
        change();
      } catch (error) {
        reportError(error); // a view's fault: told, and the others still made
      }
    }
    for (const resolve of settle.splice(0)) resolve();
  }

  function ask() {
    if (asked) return;
    asked = true;
    delay = setTimeout(() => {
      frame = requestAnimationFrame(run);
      timer = setTimeout(run, outOfSight);
    }, Math.max(0, last + spacing - performance.now()));
  }

  return {
    add(change) {
      pending.push(change);
      ask();
    },
    flushed() {
      if (!asked) return Promise.resolve();
      return new Promise((resolve) => settle.push(resolve));
    },
    clear() {
      pending = [];
    },
  };
}
