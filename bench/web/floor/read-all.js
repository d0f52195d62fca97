// Every byte of the files read, inFlight of them at a time: how many bytes that was.
export async function readAll(files, inFlight) {
  let bytes = 0;
  let next = 0;
  const reader = async () => {
    while (next < files.length) {
      const buffer = await files[next++].arrayBuffer();
      bytes += buffer.byteLength;
    }
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, files.length) }, reader));
  return bytes;
}
