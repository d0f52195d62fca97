// One worker of the floor page: reads every byte of the files it is given, a few at once, and
// answers with how many it read.
onmessage = async (event) => {
  const { files, inFlight } = event.data;
  let bytes = 0;
  let next = 0;
  const reader = async () => {
    while (next < files.length) {
      const buffer = await files[next++].arrayBuffer();
      bytes += buffer.byteLength;
    }
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, files.length) }, reader));
  postMessage(bytes);
};
