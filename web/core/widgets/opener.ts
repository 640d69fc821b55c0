// What opened a dialog or an editor, so the focus can go back to it when it closes.
//
// WebKit does not focus a button that the mouse presses: after a click the focus is still wherever it was before
// (say, a button focused when an earlier dialog closed), and giving it back there would land far from the control
// the user pressed. So the control a click pressed counts as the opener while that click is being handled.

const CONTROL = 'button, [role="button"], a[href], summary, [tabindex]:not([tabindex="-1"])';

let pressed: HTMLElement | null = null;

function remember(event: Event) {
  const target = event.target instanceof Element ? event.target.closest<HTMLElement>(CONTROL) : null;
  if (!target) return;
  pressed = target;
  // Forgotten once this click's task is over: a dialog opened later (after an answer came in) takes the focus's place.
  setTimeout(() => {
    if (pressed === target) pressed = null;
  }, 0);
}

if (typeof document !== 'undefined') document.addEventListener('click', remember, true);

/** The control being pressed right now, else the focused element. */
export function currentOpener(): Element | null {
  if (typeof document === 'undefined') return null;
  if (pressed?.isConnected) return pressed;
  return document.activeElement;
}
