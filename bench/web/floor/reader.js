// One worker of the floor page: reads every byte of the files it is given, a few at once, and
// answers with how many it read (or, told to inflate, how many the zips' entries unpack to).
import { inflateAll, readAll } from './read-all.js';

onmessage = async (event) => {
  const { files, inFlight, inflate } = event.data;
  postMessage(await (inflate ? inflateAll : readAll)(files, inFlight));
};
