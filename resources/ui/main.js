// Wires the page: the connection flow, the settings form, deep links and the
// versions in the footer.
import { Connection, Phase, messageOf } from "./connection.js";
import { listenForLinks } from "./deep_link.js";
import { SettingsForm } from "./settings.js";
import { appVersion } from "./version.js";
import { ConnectionView } from "./view.js";
import { vpnApi } from "./vpn_api.js";

const $ = (id) => document.getElementById(id);

const settings = new SettingsForm($("settings"));
const view = new ConnectionView({
  status: $("status"),
  button: $("main-button"),
  progress: $("activity"),
  settings,
});
const notice = $("notice");
const connection = new Connection(vpnApi, (state) => {
  view.render(state);
  if (state.phase !== Phase.connected) showNotice("");
});

// Messages that leave the connection as it is (a setting the host refused).
function showNotice(text) {
  notice.textContent = text;
}

$("main-button").addEventListener("click", () => {
  if (connection.phase === Phase.connected) {
    connection.disconnect();
  } else if (settings.reportValidity()) {
    connection.connect(settings.values());
  }
});

// While connected, an edited field goes to the host at once.
const FIELD_NAMES = Object.freeze({
  setHive: "server settings",
  setToken: "account",
  setForceRouting: "routing",
  setRule: "rules",
});
$("settings").addEventListener("change", async (event) => {
  if (connection.phase !== Phase.connected) return;
  const name = SettingsForm.callOf(event.target.id);
  if (name === null) return;
  if (name === "on") {
    showNotice("Reconnect to apply the TLS mode and proxy settings.");
    return;
  }
  if (!settings.reportValidity(SettingsForm.fieldsOf(name))) return;
  try {
    await vpnApi[name](settings.values());
    showNotice("");
  } catch (error) {
    showNotice(`Error applying the ${FIELD_NAMES[name]}: ${messageOf(error)}`);
  }
});

$("app-version").textContent = appVersion;
vpnApi.tunnelVersion().then(
  (version) => ($("core-version").textContent = version ?? "unknown"),
  () => ($("core-version").textContent = "unknown"),
);

view.render(connection.state);
connection.start();
listenForLinks($("last-link"), (error) => showNotice(`Links cannot be opened: ${messageOf(error)}`));
