// The settings form: reads its values and tells which host call each field
// feeds. Nothing is stored: the form starts from its defaults on every load.

// The call that carries each field while connected; "on" fields only take
// effect when the tunnel is next turned on.
const CALL_OF_FIELD = Object.freeze({
  "server-address": "setHive",
  port: "setHive",
  hive: "setHive",
  dns: "setHive",
  "account-id": "setToken",
  token: "setToken",
  "force-routing": "setForceRouting",
  rules: "setRule",
  "tls-mode": "on",
  "use-proxy": "on",
});

export class SettingsForm {
  constructor(form) {
    this.form = form;
    this.field = (id) => form.querySelector(`#${id}`);
    // A port is a whole number from 1 to 65535; the pattern alone allows 0.
    const port = this.field("port");
    const checkPort = () => {
      const n = Number(port.value);
      port.setCustomValidity(port.value === "" || (n >= 1 && n <= 65535) ? "" : "Enter a port from 1 to 65535.");
    };
    port.addEventListener("input", checkPort);
    checkPort();
    // There is nothing to submit to: Enter must not reload the page.
    form.addEventListener("submit", (event) => event.preventDefault());
  }

  values() {
    const text = (id) => this.field(id).value.trim();
    return {
      ip: text("server-address"),
      port: text("port"),
      hive: text("hive"),
      dns: this.field("dns").value,
      tlsMode: this.field("tls-mode").value,
      useProxy: this.field("use-proxy").checked,
      forceRouting: this.field("force-routing").checked,
      rules: text("rules"),
      uid: text("account-id"),
      // A token is taken as typed: spaces may be part of it.
      token: this.field("token").value,
    };
  }

  // The call a changed field feeds, or null for a control that is no setting.
  static callOf(fieldId) {
    return CALL_OF_FIELD[fieldId] ?? null;
  }

  // Shows the browser's own message on the first invalid field.
  reportValidity(fieldIds) {
    const fields = fieldIds ? fieldIds.map(this.field) : [...this.form.elements];
    return fields.every((field) => field.reportValidity());
  }

  // The ids of the fields that feed `call`.
  static fieldsOf(call) {
    return Object.keys(CALL_OF_FIELD).filter((id) => CALL_OF_FIELD[id] === call);
  }

  set disabled(value) {
    for (const fieldset of this.form.querySelectorAll("fieldset")) fieldset.disabled = value;
  }
}
