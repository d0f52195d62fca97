// The one way the page talks to its workers: a call names a method of the worker and gets its
// own promise, settled by the answer or the error that carries the call's id; answers never
// pair with calls by their order. A worker that dies (an error nothing in it caught, or a
// message that cannot be read) fails every call it still held, with its name in the reason, and
// takes no more calls. A call can be cancelled (an AbortSignal): it fails at once with
// Cancelled, by its id, and the worker skips it if it has not begun it; one it is at still runs,
// and its answer is dropped (a worker that must stop at once is terminated).
//
//   Page:   const worker = connect(url, 'the extractor');
//           await worker.call('check', [file], transfer, signal);   worker.pending   worker.terminate()
//   Worker: serve({ check: async (file) => ..., ... });
//           a method returns its answer, or { value, transfer } through answer(value, transfer)

// A worker's death, told apart from an error a method of the worker gave as its answer.
export class WorkerDied extends Error {}
// A call given up by the page.
export class Cancelled extends Error {}

export function connect(url, name) {
  const worker = new Worker(url, { type: 'module' });
  const calls = new Map(); // id -> { resolve, reject }
  let made = 0;
  let death = null;
  const die = (reason) => {
    death ??= new WorkerDied(`${name} stopped: ${reason}`);
    worker.terminate();
    for (const { reject } of calls.values()) reject(death);
    calls.clear();
  };
  worker.onmessage = ({ data: { id, value, error } }) => {
    const call = calls.get(id);
    if (call === undefined) return;
    calls.delete(id);
    if (error === undefined) call.resolve(value);
    else call.reject(new Error(error));
  };
  worker.onerror = (event) => {
    event.preventDefault();
    die(event.message || `its script ${url.pathname ?? url} could not be run`);
  };
  worker.onmessageerror = () => die('an answer could not be read');
  return {
    call(method, args = [], transfer = [], signal = null) {
      if (death !== null) return Promise.reject(death);
      const cancelled = () => new Cancelled(`${name}: the call of ${method} was cancelled`);
      if (signal?.aborted) return Promise.reject(cancelled());
      const id = ++made;
      return new Promise((resolve, reject) => {
        const cancel = () => {
          if (!calls.delete(id)) return;
          worker.postMessage({ id, cancel: true });
          reject(cancelled());
        };
        signal?.addEventListener('abort', cancel, { once: true });
        const settled = (settle) => (value) => {
          signal?.removeEventListener('abort', cancel);
          settle(value);
        };
        calls.set(id, { resolve: settled(resolve), reject: settled(reject) });
        worker.postMessage({ id, method, args }, transfer);
      });
    },
    // The calls made and not settled yet.
    get pending() {
      return calls.size;
    },
    get dead() {
      return death !== null;
    },
    terminate() {
      die('ended by the page');
    },
  };
}

// An answer with the objects to transfer rather than copy.
const transferred = Symbol('transferred');
export const answer = (value, transfer) => ({ [transferred]: true, value, transfer });

// The worker's side: its methods, called one after the other in the order the calls came, each
// answered under its call's id; a call cancelled before its turn is skipped.
export function serve(methods) {
  let turn = Promise.resolve();
  const cancelled = new Set();
  self.onmessage = ({ data: { id, method, args, cancel } }) => {
    if (cancel) {
      cancelled.add(id);
      return;
    }
    turn = turn.then(async () => {
      if (cancelled.delete(id)) return;
      try {
        const result = await methods[method](...args);
        if (result?.[transferred]) self.postMessage({ id, value: result.value }, result.transfer);
        else self.postMessage({ id, value: result });
      } catch (error) {
        self.postMessage({ id, error: String(error?.message ?? error) });
      }
    });
  };
}
