// The connect / disconnect flow and the tunnel's state as the page knows it.
// Two host modes: in helper mode the answers of on/off are the truth; in
// packet-tunnel mode only get_status is, so the page polls it.
import { NotImplementedError } from "./bridge.js";

export const Phase = Object.freeze({
  disconnected: "disconnected",
  connecting: "connecting",
  connected: "connected",
  disconnecting: "disconnecting",
  error: "error",
});

export const Mode = Object.freeze({ helper: "helper", tunnel: "tunnel" });

const POLL_INTERVAL_MS = 1000;
const POLL_LIMIT_MS = 30000;
const WATCH_INTERVAL_MS = 5000;

const realClock = {
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export class Connection {
  // api: the VPN channel calls (vpn_api.js); onChange(state) runs on every
  // state change; clock: now() and sleep(ms), replaceable for tests.
  constructor(api, onChange, clock = realClock) {
    this.api = api;
    this.onChange = onChange;
    this.clock = clock;
    this.detection = null;
    // Bumped whenever a flow starts, so a stale poll or watch loop stops.
    this.generation = 0;
    this.state = { phase: Phase.disconnected };
  }

  get phase() {
    return this.state.phase;
  }

  get busy() {
    return this.phase === Phase.connecting || this.phase === Phase.disconnecting;
  }

  set(state) {
    this.state = state;
    this.onChange(state);
  }

  fail(error) {
    this.set({ phase: Phase.error, message: messageOf(error) });
  }

  // Asks the host once which mode it runs in: { mode, up }, up being whether a
  // packet tunnel is already connected. A failed question is asked again later.
  detect() {
    this.detection ??= this.api.getStatus().then(
      (status) => ({ mode: typeof status === "boolean" ? Mode.tunnel : Mode.helper, up: status === true }),
      (error) => {
        if (error instanceof NotImplementedError) return { mode: Mode.helper, up: false };
        this.detection = null;
        throw error;
      },
    );
    return this.detection;
  }

  async mode() {
    return (await this.detect()).mode;
  }

  // At start: learn the mode; a packet tunnel may already be up (a reload).
  async start() {
    const generation = this.generation;
    try {
      const { mode, up } = await this.detect();
      if (up && generation === this.generation) this.becomeConnected(mode);
    } catch (error) {
      if (generation === this.generation) this.fail(error);
    }
  }

  // Sends every setting, then turns the tunnel on. Stops at the first error.
  async connect(settings) {
    if (this.busy || this.phase === Phase.connected) return;
    const generation = ++this.generation;
    this.set({ phase: Phase.connecting });
    try {
      const mode = await this.mode();
      // In helper mode access may install the helper behind a password prompt.
      const preparing = mode === Mode.helper ? "installing the helper" : "preparing the tunnel";
      this.set({ phase: Phase.connecting, detail: preparing });
      await this.api.access();
      this.set({ phase: Phase.connecting, detail: "sending the settings" });
      await this.api.init();
      await this.api.setHive(settings);
      await this.api.setToken(settings);
      await this.api.setForceRouting(settings);
      await this.api.setRule(settings);
      this.set({ phase: Phase.connecting, detail: "starting the tunnel" });
      await this.api.on(settings);
      if (mode === Mode.tunnel && !(await this.waitFor(true, generation))) {
        throw new Error("The tunnel did not come up within 30 seconds");
      }
      if (generation === this.generation) this.becomeConnected(mode);
    } catch (error) {
      if (generation === this.generation) this.fail(error);
    }
  }

  async disconnect() {
    if (this.phase !== Phase.connected) return;
    const generation = ++this.generation;
    this.set({ phase: Phase.disconnecting });
    try {
      const mode = await this.mode();
      await this.api.off();
      if (mode === Mode.tunnel && !(await this.waitFor(false, generation))) {
        throw new Error("The tunnel did not stop within 30 seconds");
      }
      if (generation === this.generation) this.set({ phase: Phase.disconnected });
    } catch (error) {
      if (generation === this.generation) this.fail(error);
    }
  }

  becomeConnected(mode) {
    this.set({ phase: Phase.connected });
    if (mode === Mode.tunnel) this.watch(++this.generation);
  }

  // Polls get_status once a second until it reads `wanted`; false after 30 s.
  async waitFor(wanted, generation) {
    const start = this.clock.now();
    for (let tick = 1; ; tick++) {
      if (generation !== this.generation) return false;
      if ((await this.api.getStatus()) === wanted) return true;
      const next = start + tick * POLL_INTERVAL_MS;
      if (next > start + POLL_LIMIT_MS) return false;
      await this.clock.sleep(Math.max(0, next - this.clock.now()));
    }
  }

  // While connected in packet-tunnel mode: notices a tunnel that went down.
  async watch(generation) {
    for (;;) {
      await this.clock.sleep(WATCH_INTERVAL_MS);
      if (generation !== this.generation) return;
      let up;
      try {
        up = await this.api.getStatus();
      } catch {
        continue; // The next check tells; the tunnel's state is unchanged as far as the page knows.
      }
      if (generation !== this.generation) return;
      if (up === false) {
        this.generation++;
        this.set({ phase: Phase.disconnected, detail: "the tunnel was closed" });
        return;
      }
    }
  }
}

export function messageOf(error) {
  return (error && error.message) || "Unknown error";
}
