// Runs inside the player's own empty frame: it hands the mGBA core's factory to the player,
// which made the frame so that removing it ends the core's threads and frees its memory.
import mGBA from './mgba.js';

window.coreLoaded(mGBA);
