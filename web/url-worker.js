// Makes and revokes the blob URLs of the offered images for the page. Each takes a round trip to
// the browser that costs about a millisecond; here it costs the page's main thread nothing. The
// URLs live as long as this worker, which lives as long as the page.
//
// Messages in:  { id, blob } or { revoke: [url, ...] }
// Messages out: { id, url }
self.onmessage = ({ data }) => {
  if (data.revoke) {
    for (const url of data.revoke) URL.revokeObjectURL(url);
    return;
  }
  postMessage({ id: data.id, url: URL.createObjectURL(data.blob) });
};
