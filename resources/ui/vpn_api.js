// The VPN channel's calls, each with the argument keys the host stores.
// Every argument value is a string.
import { call } from "./bridge.js";
import { appVersion } from "./version.js";

export const VPN_CHANNEL = "com.vandrel.app/vpn";
const APP = "vandrel";

// The host cannot tell the page what machine it runs on; these describe the
// desktop build as a whole.
const DEVICE = Object.freeze({
  device_name: "Linux desktop",
  device_brand: "Linux",
  device_model: "PC",
  device_os_version: "Linux",
});

// A fresh id per page load: nothing is kept between sessions.
function randomId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
const deviceId = randomId();

export function hiveArgs(s) {
  return {
    ip: s.ip,
    port: s.port,
    hive: s.hive,
    dnsProtocol: s.dns,
    uploadSpeedLimit: "6400",
    downloadSpeedLimit: "0",
    ipv6Enable: "off",
  };
}

export function tokenArgs(s) {
  return { app: APP, uid: s.uid, token: s.token, device: deviceId, version: appVersion };
}

export function forceRoutingArgs(s) {
  return { state: s.forceRouting ? "on" : "off" };
}

export function ruleArgs(s) {
  return { rules: s.rules };
}

export function onArgs(s) {
  return { tlsMode: s.tlsMode, dnsMode: s.dns, useProxy: s.useProxy ? "1" : "" };
}

const vpn = (method, args) => call(VPN_CHANNEL, method, args);

export const vpnApi = Object.freeze({
  access: () => vpn("access"),
  init: () => vpn("init", { app: APP, ...DEVICE }),
  getStatus: () => vpn("get_status"),
  setHive: (s) => vpn("set_hive", hiveArgs(s)),
  setToken: (s) => vpn("set_token", tokenArgs(s)),
  setForceRouting: (s) => vpn("set_force_routing", forceRoutingArgs(s)),
  setRule: (s) => vpn("set_rule", ruleArgs(s)),
  on: (s) => vpn("on", onArgs(s)),
  off: () => vpn("off"),
  tunnelVersion: () => vpn("get_tunnel_version"),
});
