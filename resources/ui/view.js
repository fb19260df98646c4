// Shows the connection state: the status line, the main button and the
// progress bar. The status text starts with the phase's word; automation and
// assistive technology both read it.
import { Phase } from "./connection.js";

function statusText(state) {
  switch (state.phase) {
    case Phase.connecting:
      return state.detail ? `Connecting… ${state.detail}` : "Connecting…";
    case Phase.connected:
      return "Connected";
    case Phase.disconnecting:
      return "Disconnecting…";
    case Phase.error:
      return `Error: ${state.message}`;
    default:
      return state.detail ? `Disconnected: ${state.detail}` : "Disconnected";
  }
}

const BUTTON_TEXT = Object.freeze({
  [Phase.disconnected]: "Connect",
  [Phase.error]: "Connect",
  [Phase.connecting]: "Connecting…",
  [Phase.connected]: "Disconnect",
  [Phase.disconnecting]: "Disconnecting…",
});

export class ConnectionView {
  constructor({ status, button, progress, settings }) {
    Object.assign(this, { status, button, progress, settings });
  }

  render(state) {
    const busy = state.phase === Phase.connecting || state.phase === Phase.disconnecting;
    this.status.textContent = statusText(state);
    this.status.dataset.phase = state.phase;
    document.body.dataset.phase = state.phase;

    // Disabling the focused button drops focus to the page; give it back
    // afterwards so a keyboard user stays where they were.
    const hadFocus = document.activeElement === this.button;
    if (hadFocus && busy) this.restoreFocus = true;
    this.button.textContent = BUTTON_TEXT[state.phase];
    this.button.disabled = busy;
    if (!busy && this.restoreFocus) {
      this.restoreFocus = false;
      if (document.activeElement === document.body || document.activeElement === null) this.button.focus();
    }

    this.progress.hidden = !busy;
    // An indeterminate bar while the host works; its name says on what.
    this.progress.setAttribute("aria-label", busy ? statusText(state) : "");
    // Settings are sent as one set on connect; edits in between would be lost.
    this.settings.disabled = busy;
  }
}
