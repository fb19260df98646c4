// The page's side of the host bridge: one promise per call, settled by the one
// answer the host gives through window.vandrelBridge.reply(text).

// A channel error answer: the host's code, message and details.
export class ChannelError extends Error {
  constructor(code, message, details) {
    super(message || code || "Unknown error");
    this.name = "ChannelError";
    this.code = code;
    this.details = details ?? null;
  }
}

// The host has no such method (or, for get_status, no such mode).
export class NotImplementedError extends Error {
  constructor(channel, method) {
    super(`${method} is not available on ${channel}`);
    this.name = "NotImplementedError";
  }
}

const pending = new Map();
const handlers = new Map();
let lastId = 0;

function parse(text) {
  // The host sends a JSON string; an object is taken as it is.
  return typeof text === "string" ? JSON.parse(text) : text;
}

function settle(answer) {
  if (answer === null || typeof answer !== "object") return;
  const call = pending.get(answer.id);
  // Unknown ids are answers meant for an earlier page load.
  if (!call) return;
  pending.delete(answer.id);
  if (answer.notImplemented === true) {
    call.reject(new NotImplementedError(call.channel, call.method));
  } else if (answer.error) {
    const { code, message, details } = answer.error;
    call.reject(new ChannelError(code, message, details));
  } else {
    call.resolve(answer.result ?? null);
  }
}

function deliver(message) {
  if (message === null || typeof message !== "object") return;
  const handler = handlers.get(`${message.channel} ${message.method}`);
  if (handler) handler(message.args ?? null);
}

// Defined as this module loads, before any call can be posted.
window.vandrelBridge = Object.freeze({
  reply(text) {
    try {
      settle(parse(text));
    } catch {
      // A garbled answer cannot be matched to its call; nothing to settle.
    }
  },
  receive(text) {
    let message;
    try {
      message = parse(text);
    } catch {
      return; // A garbled host call names no handler.
    }
    deliver(message);
  },
});

function hostPort() {
  return window.webkit?.messageHandlers?.vandrel ?? null;
}

// Calls `method` on `channel`; resolves with the result, rejects with a
// ChannelError or NotImplementedError.
export function call(channel, method, args) {
  const port = hostPort();
  if (!port) return Promise.reject(new Error("The Vandrel host is not reachable from this page"));
  const id = ++lastId;
  return new Promise((resolve, reject) => {
    pending.set(id, { channel, method, resolve, reject });
    const message = args === undefined ? { channel, method, id } : { channel, method, args, id };
    try {
      port.postMessage(message);
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

// Runs `handler(args)` for each call the host makes to `method` on `channel`.
export function handle(channel, method, handler) {
  handlers.set(`${channel} ${method}`, handler);
}
