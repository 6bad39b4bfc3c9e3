// Dashboard: the appliance settings form (name, description, links, public host, publish flag).
"use strict";

const SettingsPanel = (() => {
  const { api, answerText, show, parseUtc, relativeTime, absoluteTime, markFields, clearFieldErrors, normalizeHost,
          isHostOrIp, isWebAddress, keepDrafts } = CorvithConsole;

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

  // What the appliance would refuse, as [field, problem] pairs.
  function problems() {
    const list = [];
    if (!form.applianceName.value.trim()) list.push([form.applianceName, "The appliance needs a name."]);
    const host = normalizeHost(form.publicHost.value);
    if (host && !isHostOrIp(host)) {
      list.push([form.publicHost, "The public host must be an IP address or a host name such as login.example.net, without a port or path."]);
    }
    const website = form.website.value.trim();
    if (website && !isWebAddress(website)) list.push([form.website, "The website must be an address that starts with http:// or https://."]);
    return list;
  }

  // The API's refusals name their field in their first words.
  const ServerFields = [[/^The public host/, "publicHost"], [/^The website/, "website"]];

  async function load() {
    const result = await api("GET", "/api/appliance/settings");
    if (result.ok && result.data) {
      fill(result.data);
      // Typed before a lapsed session sent the browser to sign in: back in the form, not yet saved.
      if (keepDrafts(form)) show(message, "Your unsaved changes are back in the form; save them when ready.", "success");
    } else {
      show(message, "The settings could not be read: " + answerText(result), "error");
    }
  }

  form.addEventListener("submit", async event => {
    event.preventDefault();
    clearFieldErrors(form);
    const found = problems();
    if (markFields(found)) {
      show(message, found[0][1], "error");
      return;
    }
    const body = { publishDirectory: form.publishDirectory.checked };
    for (const name of textFields) body[name] = form[name].value;
    const button = form.querySelector("button[type=submit]");
    button.disabled = true;
    try {
      const result = await api("POST", "/api/appliance/settings", body);
      if (!result.ok) {
        const text = answerText(result);
        const match = ServerFields.find(([pattern]) => pattern.test(text));
        if (match) markFields([[form.elements.namedItem(match[1]), text]]);
        show(message, text, "error");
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
