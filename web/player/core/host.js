// The script of frame.html, the player's own frame for the mGBA core: it leaves the core's
// factory where the player takes it once the frame has loaded. The frame is a document of the
// site (not an empty one), so that the site's service worker serves it, and the core it loads,
// from its cache and with the headers that make it cross-origin isolated.
import mGBA from './mgba.js';

window.mGBA = mGBA;
