// The play buttons beside each offered image and its original. The player itself is loaded only
// when a button is first pressed.
export function playButton(name, label, blob) {
  const button = document.createElement('button');
  button.type = 'button';
  button.dataset.play = name;
  button.textContent = label;
  button.disabled = true;
  button.title = 'The player is not built yet';
  void blob;
  return button;
}
