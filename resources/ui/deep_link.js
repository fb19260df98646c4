// Links that opened the application: the host holds them until the page
// listens, then hands each one over with "onLink".
import { call, handle } from "./bridge.js";

export const DEEP_LINK_CHANNEL = "com.vandrel.app/plugins/deep_link";

// Shows each link in `output` (an aria-live region) as plain text.
export function listenForLinks(output, onError) {
  handle(DEEP_LINK_CHANNEL, "onLink", (url) => {
    if (typeof url !== "string") return;
    output.textContent = `Opened link: ${url}`;
  });
  // The handler is in place first: kept links arrive as soon as we listen.
  return call(DEEP_LINK_CHANNEL, "listen").catch(onError);
}
