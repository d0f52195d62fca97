// Makes and revokes the blob URLs of the offered images for the page. Each takes a round trip to
// the browser that costs about a millisecond; here it costs the page's main thread nothing. The
// URLs live as long as this worker, which lives as long as the page.
//
//   make(blobs) -> urls      revoke(urls)   several at once: one message for a frame's links
import { serve } from './bridge.js';

serve({
  make: (blobs) => blobs.map((blob) => URL.createObjectURL(blob)),
  revoke(urls) {
    for (const url of urls) URL.revokeObjectURL(url);
  },
});
