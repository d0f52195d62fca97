// A file's name as shown anywhere on the page: bidi-isolated in a <bdi> of its own, so that a
// right-to-left character in it (U+202E, say) reorders the name only, never the text or the
// buttons around it.
export function shownName(name) {
  const bdi = document.createElement('bdi');
  bdi.textContent = name;
  return bdi;
}
