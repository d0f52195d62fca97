// The one way the page talks to its workers: a call names a method of the worker and gets its
// own promise, settled by the answer or the error that carries the call's id; answers never
// pair with calls by their order. A worker that dies (an error nothing in it caught, or a
// message that cannot be read) fails every call it still held, with its name in the reason, and
// takes no more calls.
//
//   Page:   const worker = connect(url, 'the extractor');
//           await worker.call('check', [file], transfer);   worker.held   worker.terminate()
//   Worker: serve({ check: async (file) => ..., ... });
//           a method returns its answer, or { value, transfer } through answer(value, transfer)

// A worker's death, told apart from an error a method of the worker gave as its answer.
export class WorkerDied extends Error {}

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
    call(method, args = [], transfer = []) {
      if (death !== null) return Promise.reject(death);
      const id = ++made;
      return new Promise((resolve, reject) => {
        calls.set(id, { resolve, reject });
        worker.postMessage({ id, method, args }, transfer);
      });
    },
    // The calls made and not settled yet.
    get held() {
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
// answered under its call's id.
export function serve(methods) {
  let turn = Promise.resolve();
  self.onmessage = ({ data: { id, method, args } }) => {
    turn = turn.then(async () => {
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
