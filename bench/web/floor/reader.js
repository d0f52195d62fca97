// One worker of the floor page: reads every byte of the files it is given, a few at once, and
// answers with how many it read.
import { readAll } from './read-all.js';

onmessage = async (event) => {
  const { files, inFlight } = event.data;
  postMessage(await readAll(files, inFlight));
};
