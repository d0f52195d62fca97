// The page's workers of one kind, each reached through the bridge (workers/bridge.js). A call
// goes to the worker that holds the fewest, each holding at most `perWorker` at a time (so that
// a worker starts on its next file as soon as it has answered); calls wait in their order when
// every worker is full. A worker that died, or whose call failed (its module may be broken), is
// replaced by a fresh one once it holds nothing more; so is one whose answer asks to retire it
// (its memory grew for a big file and goes back to the system with it). A call cancelled by its
// signal fails with the bridge's Cancelled, waiting or at work; a worker that was at work on it
// is terminated and replaced, so that it takes the calls that come next at once. No DOM here.
//
//   const pool = workerPool({ url, name, count, perWorker, start })
//     start(worker) -> a promise that settles once a new worker is ready (its first call)
//   pool.ready: the first worker's start, or the last failure once every worker failed to start
//   await pool.call(method, args, { alone, signal, transfer })   alone: on a worker that holds
//     nothing else; signal: an AbortSignal that cancels the call; transfer: what to hand over
//     rather than copy
//   pool.capacity: count × perWorker           pool.end(): every worker terminated, and every
//     call still waiting failed with Cancelled
//   pool.renew(): every worker replaced by a fresh one once it holds nothing (its memory, grown
//     for the files it had, goes back to the system with it)
import { Cancelled, connect } from '../workers/bridge.js';

const startsAtMost = 3; // a worker that cannot even start is not started endlessly

export function workerPool({ url, name, count, perWorker = 1, start = () => Promise.resolve() }) {
  const slots = [];
  const waiting = []; // { alone, take(slot) }, in their order
  let settleReady;
  const ready = new Promise((resolve, reject) => { settleReady = { resolve, reject }; });
  let ended = false;

  function open(slot) {
    slot.worker = connect(url, name);
    slot.taken = 0; // handed to calls that have not reached the worker yet
    slot.usable = false;
    slot.alone = false;
    slot.retiring = false;
    start(slot.worker).then((value) => {
      slot.starts = 0;
      slot.usable = true;
      settleReady.resolve(value);
      pump();
    }, (error) => {
      slot.worker.terminate();
      slot.starts += 1;
      if (slot.starts < startsAtMost && !ended) open(slot);
      else if (slots.every((other) => other.starts >= startsAtMost)) settleReady.reject(error);
    });
  }
  for (let i = 0; i < count; ++i) {
    const slot = { starts: 0 };
    slots.push(slot);
    open(slot);
  }

  // A worker that is to go goes once it holds nothing.
  function renew(slot) {
    if (!slot.retiring || slot.worker.pending + slot.taken > 0 || ended) return;
    slot.worker.terminate();
    open(slot);
  }

  function free(alone) {
    let best = null;
    for (const slot of slots) {
      if (slot.usable && slot.worker.dead) {
        slot.retiring = true; // died while it held nothing: replaced before any call is lost
        renew(slot);
      }
      if (!slot.usable || slot.retiring || slot.alone) continue;
      const busy = slot.worker.pending + slot.taken;
      if (busy >= perWorker || (alone && busy > 0)) continue;
      if (best === null || busy < best.worker.pending + best.taken) best = slot;
    }
    return best;
  }

  function pump() {
    while (waiting.length > 0) {
      const slot = free(waiting[0].alone);
      if (slot === null) return;
      slot.taken += 1;
      slot.alone = waiting[0].alone;
      waiting.shift().take(slot);
    }
  }

  async function call(method, args = [], { alone = false, signal = null, transfer = [] } = {}) {
    const slot = await new Promise((resolve, reject) => {
      if (signal?.aborted || ended) {
        reject(new Cancelled(`${name}: the call of ${method} was cancelled`));
        return;
      }
      // Listened to only while the call waits: a pick's thousands of calls share one signal,
      // and every listener left on it would make each new one dearer.
      const cancel = () => {
        signal?.removeEventListener('abort', cancel);
        waiting.splice(waiting.indexOf(wait), 1);
        reject(new Cancelled(`${name}: the call of ${method} was cancelled`));
      };
      const wait = {
        alone,
        cancel,
        take(slot) {
          signal?.removeEventListener('abort', cancel);
          resolve(slot);
        },
      };
      signal?.addEventListener('abort', cancel, { once: true });
      waiting.push(wait);
      pump();
    });
    const worker = slot.worker;
    slot.taken -= 1;
    try {
      const value = await worker.call(method, args, transfer, signal);
      if (value?.retire) slot.retiring = true;
      return value;
    } catch (error) {
      slot.retiring = true;
      throw error;
    } finally {
      slot.alone = false;
      renew(slot);
      pump();
    }
  }

  return {
    ready,
    call,
    capacity: count * perWorker,
    renew() {
      for (const slot of slots) {
        if (!slot.usable) continue;
        slot.retiring = true;
        renew(slot);
      }
    },
    end() {
      ended = true;
      for (const slot of slots) slot.worker.terminate();
      // The calls still waiting fail, and let go of what they were to hand over.
      for (const wait of [...waiting]) wait.cancel();
    },
  };
}
