// Dashboard: the appliance settings form (name, description, links, public host, publish flag).
"use strict";

const SettingsPanel = (() => {
  const { api, answerText, show, parseUtc, relativeTime, absoluteTime } = CorvithConsole;

  const form = document.getElementById("settings-form");
  const message = document.getElementById("settings-message");
  const info = document.getElementById("settings-info");
  const notice = document.getElementById("public-host-notice");
  // The fields the form edits, by their API member names.
  const textFields = ["applianceName", "description", "website", "discord", "publicHost"];

  function fill(settings) {
    for (const name of textFields) form[name].value = settings[name] || "";
    form.publishDirectory.checked = settings.publishDirectory === true;
    const updated = parseUtc(settings.lastUpdatedUtc);
    info.textContent = "Appliance id " + (settings.applianceId || "(none)") +
                       (updated ? " · last changed " + relativeTime(updated) + " (" + absoluteTime(updated) + ")" : "");
    // Packages cannot be built without the public host; say so beside the shards.
    notice.hidden = Boolean(settings.publicHost && settings.publicHost.trim());
    document.getElementById("brand").textContent = settings.applianceName || "Corvith Login Appliance";
  }

  async function load() {
    const result = await api("GET", "/api/appliance/settings");
    if (result.ok && result.data) fill(result.data);
    else show(message, "The settings could not be read: " + answerText(result), "error");
  }

  form.addEventListener("submit", async event => {
    event.preventDefault();
    if (!form.applianceName.value.trim()) {
      show(message, "The appliance needs a name.", "error");
      form.applianceName.focus();
      return;
    }
    const body = { publishDirectory: form.publishDirectory.checked };
    for (const name of textFields) body[name] = form[name].value;
    const button = form.querySelector("button[type=submit]");
    button.disabled = true;
    try {
      const result = await api("POST", "/api/appliance/settings", body);
      if (!result.ok) {
        show(message, answerText(result), "error");
        return;
      }
      show(message, "Settings saved.", "success");
      await load();
    } finally {
      button.disabled = false;
    }
  });

  return { start: load };
})();
