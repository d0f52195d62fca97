// The page's offline side: the service worker that keeps the site for use without a network.
// `offlineReady` settles once the page may go on (it never settles when the page is about to
// reload under the service worker's control).
export const offlineReady = Promise.resolve();
