// Dashboard: the summary strip and the shards table (refreshing by itself, filtered and sorted in
// place), its actions with their results shown as a notice, each shard's details in a side panel,
// package downloads, and the form that authorises a shard (showing its secret key once) or edits one.
"use strict";

const ShardsPanel = (() => {
  const { api, answerText, parseUtc, relativeTime, absoluteTime, el, keepingFocus, fieldError, clearFieldErrors,
          markFields, normalizeHost, isHostOrIp, isWebAddress, keepDrafts } = CorvithConsole;

  const RefreshMilliseconds = 5000;
  // Every state the appliance gives a shard, as words, with the order of "worst first" sorting.
  const States = {
    "warning": { words: "Warning", rank: 0 },
    "offline": { words: "Offline", rank: 1 },
    "awaiting heartbeat": { words: "Awaiting heartbeat", rank: 2 },
    "never seen": { words: "Never seen", rank: 3 },
    "revoked": { words: "Revoked", rank: 4 },
    "online": { words: "Online", rank: 5 },
  };
  const NeedsAttention = new Set(["warning", "offline", "awaiting heartbeat"]);
  const Emulators = { SharedDotNet: "ServUO or other .NET", RunUO: "RunUO", ModernUO: "ModernUO" };

  const tbody = document.querySelector("#shards-table tbody");
  const refreshStatus = document.getElementById("refresh-status");
  const detail = document.getElementById("shard-detail");
  const filterBox = document.getElementById("shard-filter");
  const stateFilter = document.getElementById("state-filter");
  const staleNote = document.getElementById("stale-note");
  const form = document.getElementById("authorise-form");
  let isSuperAdmin = false;
  // The statistics answer's shards in code-unit order of their names, and the last good answer's time.
  let shards = [];
  let updatedAt = null;
  let sort = { key: "name", descending: false };
  // The shard whose details are open, and the shard the form edits (null: the form authorises).
  let detailId = null;
  let editingId = null;

  function shardPath(id, action) {
    return "/api/shards/" + encodeURIComponent(id) + (action ? "/" + action : "");
  }

  function rowOf(shardId) {
    return Array.from(tbody.rows).find(row => row.dataset.key === shardId);
  }

  function focusRowButton(shardId, label) {
    const row = rowOf(shardId);
    const button = row && Array.from(row.querySelectorAll("button")).find(b => b.textContent === label);
    if (button) button.focus();
  }

  // The result of an action, at the top of the window wherever the action was; focus stays put.
  // Refusals stay until dismissed, outcomes for a while.
  const notice = document.getElementById("notice");
  const noticeText = document.getElementById("notice-text");
  let noticeTimer = 0;
  function notify(text, kind) {
    clearTimeout(noticeTimer);
    noticeText.textContent = text;
    noticeText.setAttribute("role", kind === "error" ? "alert" : "status");
    notice.className = "toast " + (kind || "");
    notice.hidden = false;
    if (kind !== "error") noticeTimer = setTimeout(() => { notice.hidden = true; }, 10000);
  }

  // Long names and ids are cut with an ellipsis; the whole text is on hover and in the details.
  function cut(text, tag = "span", className = "") {
    return el(tag, { className: ("cut " + className).trim(), title: text }, text);
  }

  // Listed to players now, as the summary strip counts it (a revoked shard is not, even before its next
  // heartbeat is refused).
  function isLive(shard) {
    return shard.state === "online" || shard.state === "warning";
  }

  function loadBar(shard) {
    if (!isLive(shard)) return "\u2013";
    const value = Math.max(0, Math.min(100, Number(shard.loadPercent) || 0));
    return el("div", { className: "load" },
      el("div", { className: "load-track", role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100",
                  "aria-valuenow": String(value), "aria-label": "Load" },
        el("div", { className: "load-fill" + (value >= 90 ? " high" : ""), style: "width: " + value + "%" })),
      el("span", { className: "load-text" }, value + "%"));
  }

  function statePill(shard) {
    const state = States[shard.state] ? shard.state : "offline";
    const pill = el("span", { className: "state state-" + state.replace(" ", "-") }, States[state].words);
    if (state !== "warning") return pill;
    const failed = shard.failedProbesLastHour;
    return el("span", { className: "state-with-note" }, pill,
              el("span", { className: "state-note" }, failed + (failed === 1 ? " failed probe" : " failed probes")));
  }

  function actionButton(text, shard, kind, handler, needsSuperAdmin = false) {
    const denied = needsSuperAdmin && !isSuperAdmin;
    return el("button", {
      type: "button", className: kind, textContent: text, disabled: denied,
      title: denied ? "Needs SuperAdmin" : "",
      "aria-label": text + " " + shard.shardName + " (" + shard.shardId + ")" + (denied ? ", needs SuperAdmin" : ""),
      // The shard as the last refresh gave it: the row's buttons outlive changes to its details.
      onclick: event => handler(shards.find(s => s.shardId === shard.shardId) || shard, event.currentTarget)
    });
  }

  // Revoke and Restore take turns in one place, so each asks first or is harmless: revoking is confirmed.
  // Restoring undoes a revocation, so it needs the same role.
  function actions(shard) {
    return el("td", { className: "actions", dataset: { label: "Actions" } },
      actionButton("Details", shard, "secondary", showDetail),
      actionButton("Edit", shard, "secondary", startEdit),
      actionButton("Download package", shard, "secondary", downloadPackage),
      shard.enabled ? actionButton("Revoke", shard, "danger", revokeShard, true)
                    : actionButton("Restore", shard, "secondary", restoreShard, true),
      actionButton("Delete", shard, "danger", deleteShard, true));
  }

  // A shard whose last frame used the old, replayable form runs a bridge from before signed frames.
  function oldBridgeBadge(shard) {
    if (shard.frameForm !== "legacy") return null;
    return el("span", { className: "state old-bridge",
                        title: "This shard's bridge sends the old frame form, whose frames can be replayed. " +
                               "Download its package again and install the new bridge." },
              "old bridge: update its package");
  }

  function cells(shard, now) {
    const last = parseUtc(shard.lastHeartbeatUtc);
    return [
      el("td", { className: "name", dataset: { label: "Name" } }, cut(shard.shardName), oldBridgeBadge(shard)),
      el("td", { className: "id", dataset: { label: "Id" } }, cut(shard.shardId, "code", "id")),
      el("td", { dataset: { label: "State", field: "state" } }, statePill(shard)),
      el("td", { dataset: { label: "Last heartbeat" } },
        last ? el("time", { dateTime: last.toISOString(), title: absoluteTime(last) }, relativeTime(last, now))
             : "never"),
      el("td", { dataset: { label: "Load" } }, loadBar(shard)),
      el("td", { className: "players", dataset: { label: "Players", field: "players" } },
        isLive(shard) ? String(shard.players) : "\u2013"),
    ];
  }

  const Sorters = {
    name: (a, b) => compareText(a.shardName, b.shardName),
    id: (a, b) => compareText(a.shardId, b.shardId),
    state: (a, b) => States[a.state].rank - States[b.state].rank || b.failedProbesLastHour - a.failedProbesLastHour,
    heartbeat: (a, b) => (parseUtc(b.lastHeartbeatUtc) || 0) - (parseUtc(a.lastHeartbeatUtc) || 0),
    players: (a, b) => (isLive(b) ? b.players : -1) - (isLive(a) ? a.players : -1),
  };

  function compareText(a, b) {
    return a.localeCompare(b, undefined, { sensitivity: "base", numeric: true });
  }

  function visibleShards() {
    const words = filterBox.value.trim().toLowerCase();
    const state = stateFilter.value;
    const shown = shards.filter(shard =>
      (!words || shard.shardName.toLowerCase().includes(words) || shard.shardId.toLowerCase().includes(words)) &&
      (!state || (state === "attention" ? NeedsAttention.has(shard.state) : shard.state === state)));
    const order = Sorters[sort.key];
    shown.sort((a, b) => (sort.descending ? -1 : 1) * order(a, b) || compareText(a.shardName, b.shardName));
    return shown;
  }

  // Rows are updated in place (keyed by shard id); the action buttons are rebuilt only when the
  // shard's access or name changes, so a refresh never takes keyboard focus away.
  function render() {
    const now = new Date();
    const shown = visibleShards();
    document.getElementById("shard-count").textContent =
      shown.length === shards.length ? shards.length + (shards.length === 1 ? " shard" : " shards")
                                     : "Showing " + shown.length + " of " + shards.length + " shards";
    keepingFocus(tbody, () => {
      if (shown.length === 0) {
        tbody.replaceChildren(el("tr", { className: "empty-row" }, el("td", { colSpan: 7 },
          shards.length === 0 ? "No shards are authorised yet. Authorise one below." : "No shard matches the filter.")));
        return;
      }
      const existing = new Map(Array.from(tbody.rows).filter(r => r.dataset.key !== undefined)
                                    .map(r => [r.dataset.key, r]));
      const rows = shown.map(shard => {
        const actionsKey = shard.enabled + "|" + shard.shardName;
        let row = existing.get(shard.shardId);
        if (!row) {
          row = el("tr", { dataset: { key: shard.shardId, shardId: shard.shardId } });
          row.append(...cells(shard, now), actions(shard));
        } else {
          // Cell by cell, so that the action cell (and a focused button in it) stays in place.
          cells(shard, now).forEach((cell, i) => row.replaceChild(cell, row.cells[i]));
          if (row.dataset.actions !== actionsKey) row.replaceChild(actions(shard), row.lastElementChild);
        }
        row.dataset.actions = actionsKey;
        row.dataset.state = shard.state;
        return row;
      });
      const inOrder = rows.every((row, i) => tbody.rows[i] === row) && tbody.rows.length === rows.length;
      if (!inOrder) tbody.replaceChildren(...rows);
    });
  }

  function renderSummary(statistics) {
    document.getElementById("summary-live").textContent = statistics.liveShards + " of " + statistics.authorisedShards;
    document.getElementById("summary-players").textContent = String(statistics.playersNow);
    document.getElementById("summary-handed-off").textContent = String(statistics.handedOffLastHour);
    document.getElementById("summary-failed-logins").textContent = String(statistics.failedLoginsLastHour);
    document.getElementById("summary-failed").textContent = String(statistics.failedProbesLastHour);
  }

  let startedUtc = null;
  function renderDetail() {
    const shard = detailId === null ? undefined : shards.find(s => s.shardId === detailId);
    if (!shard) {
      detail.hidden = true;
      detailId = null;
      return;
    }
    document.getElementById("detail-title").textContent = "Details of " + (shard.shardName || shard.shardId) +
      " (" + shard.shardId + ")";
    document.getElementById("detail-body").replaceChildren(...ShardDetail.render(shard, States, Emulators, startedUtc));
    detail.hidden = false;
  }

  async function showDetail(shard) {
    detailId = shard.shardId;
    await refresh();
    if (!detail.hidden) detail.focus();
  }

  function closeDetail() {
    const shardId = detailId;
    detailId = null;
    renderDetail();
    focusRowButton(shardId, "Details");
  }

  // While the appliance does not answer, the last figures stay, marked as such.
  function markStale(stale) {
    document.getElementById("shards-table").classList.toggle("stale", stale);
    document.getElementById("summary").classList.toggle("stale", stale);
    staleNote.hidden = !stale;
    staleNote.textContent = stale ? "Out of date: these figures are from " +
      (updatedAt ? updatedAt.toLocaleTimeString() : "before the appliance stopped answering") +
      ", the last time the appliance answered." : "";
  }

  async function refresh() {
    const path = "/api/statistics" + (detailId === null ? "" : "?history=" + encodeURIComponent(detailId));
    const result = await api("GET", path);
    if (!result.ok || !result.data) {
      refreshStatus.textContent = result.unreachable ? "The appliance did not answer; trying again."
                                                     : "Refresh failed: " + answerText(result);
      markStale(true);
      render();
      return;
    }
    shards = result.data.shards.slice().sort((a, b) => a.shardName < b.shardName ? -1 : a.shardName > b.shardName ? 1 : 0);
    startedUtc = parseUtc(result.data.startedUtc);
    updatedAt = new Date();
    markStale(false);
    renderSummary(result.data);
    render();
    renderDetail();
    refreshStatus.textContent = "Updated " + updatedAt.toLocaleTimeString();
  }

  async function refreshLoop() {
    await refresh();
    setTimeout(refreshLoop, RefreshMilliseconds);
  }

  // Runs one action on a shard with its button disabled meanwhile, then shows its result and refreshes.
  async function act(button, request, done) {
    button.disabled = true;
    try {
      const result = await request();
      notify(result.ok ? done(result) : answerText(result), result.ok ? "success" : "error");
    } finally {
      button.disabled = false;
    }
    await refresh();
  }

  function revokeShard(shard, button) {
    const question = "Revoke shard " + shard.shardName + " (" + shard.shardId + ")? Its heartbeats are refused and " +
                     "players no longer see it until it is restored.";
    if (!window.confirm(question)) return;
    return act(button, () => api("POST", shardPath(shard.shardId, "revoke")), result => answerText(result))
      .then(() => focusRowButton(shard.shardId, "Restore"));
  }

  function restoreShard(shard, button) {
    return act(button, () => api("POST", shardPath(shard.shardId, "restore")), result => answerText(result))
      .then(() => focusRowButton(shard.shardId, "Revoke"));
  }

  function deleteShard(shard, button) {
    const question = "Delete shard " + shard.shardName + " (" + shard.shardId + ")? Its key is removed for good; " +
                     "to come back the shard needs a new key and package.";
    if (!window.confirm(question)) return;
    return act(button, () => api("DELETE", shardPath(shard.shardId)), result => answerText(result));
  }

  // The download name comes from the answer's Content-Disposition (filename* first).
  function downloadName(response, shardId) {
    const header = response.headers.get("Content-Disposition") || "";
    const extended = /filename\*=UTF-8''([^;]+)/i.exec(header);
    if (extended) {
      try { return decodeURIComponent(extended[1]); } catch { /* fall through to the plain name */ }
    }
    const plain = /filename="([^"]*)"/i.exec(header);
    return plain ? plain[1] : shardId + "-FederationPackage.zip";
  }

  // Fetched rather than linked, so that a refusal (such as a missing public host) is shown as a message.
  async function downloadPackage(shard, button) {
    button.disabled = true;
    try {
      const result = await api("GET", "/api/packages/" + encodeURIComponent(shard.shardId) + "/download");
      if (!result.ok) {
        notify(answerText(result), "error");
        return;
      }
      const name = downloadName(result.response, shard.shardId);
      const url = URL.createObjectURL(await result.response.blob());
      const link = el("a", { href: url, download: name, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      notify("Package for " + shard.shardName + " saved as " + name + ". It carries the shard's secret key.", "success");
    } finally {
      button.disabled = false;
    }
  }

  // ---- The authorise / edit form ----

  const formMessage = document.getElementById("authorise-message");
  const box = document.getElementById("secret-box");
  const keyField = document.getElementById("secret-key");
  const copyStatus = document.getElementById("copy-status");
  const submitButton = document.getElementById("authorise-submit");
  const cancelButton = document.getElementById("edit-cancel");
  const formTitle = document.getElementById("authorise-title");
  const formIntro = document.getElementById("authorise-intro");
  const AuthoriseIntro = formIntro.textContent;

  // The API's refusals, by the field they are about.
  const ServerFields = [
    [/^ShardId|^The shard id|exists already/, "shardId"], [/^ShardName|^The shard name|is named '/, "shardName"],
    [/^The public address/, "publicIp"], [/^The login port/, "loginPort"], [/^The game port/, "gamePort"],
    [/^The website/, "website"],
  ];

  function showFormMessage(text, kind, ...controls) {
    formMessage.replaceChildren(text, ...controls);
    formMessage.className = "message" + (kind ? " " + kind : "");
  }

  function hideKey() {
    keyField.value = "";
    box.hidden = true;
    copyStatus.textContent = "";
  }

  // [field, problem] pairs for what the appliance would refuse.
  function problems() {
    const list = [];
    const id = form.shardId.value, name = form.shardName.value;
    if (!id.trim()) list.push([form.shardId, "Enter the shard's id."]);
    else if (id.includes("|")) list.push([form.shardId, "The shard id cannot contain the character |."]);
    if (!name.trim()) list.push([form.shardName, "Enter the shard's name, as players will see it."]);
    else if (name.includes("|")) list.push([form.shardName, "The shard name cannot contain the character |."]);
    else {
      const twin = shards.find(s => s.shardId.toLowerCase() !== (editingId ?? id).toLowerCase() &&
                                    s.shardName.trim().toLowerCase() === name.trim().toLowerCase());
      if (twin) list.push([form.shardName, "Shard '" + twin.shardId + "' is named '" + twin.shardName +
                                           "' already: players would see two identical entries. Choose another name."]);
    }
    const address = normalizeHost(form.publicIp.value);
    if (!address) list.push([form.publicIp, "Enter the shard's public IP address or host name: its bridge cannot work without it."]);
    else if (!isHostOrIp(address)) {
      list.push([form.publicIp, "The public address must be an IP address or a host name such as shard.example.net, without a port or path."]);
    }
    for (const [field, words] of [[form.loginPort, "login port"], [form.gamePort, "game port"]]) {
      const value = Number(field.value);
      if (!field.value.trim() || !Number.isInteger(value) || value < 1 || value > 65535) {
        list.push([field, "The " + words + " must be a number from 1 to 65535."]);
      }
    }
    const website = form.website.value.trim();
    if (website && !isWebAddress(website)) list.push([form.website, "The website must be an address that starts with http:// or https://."]);
    return list;
  }

  function body() {
    return {
      shardName: form.shardName.value, description: form.description.value, website: form.website.value.trim(),
      discord: form.discord.value, era: form.era.value, ruleset: form.ruleset.value,
      emulatorType: form.emulatorType.value, publicIp: form.publicIp.value,
      loginPort: Number(form.loginPort.value), gamePort: Number(form.gamePort.value)
    };
  }

  // A refusal by the appliance: beside its field when it names one, otherwise under the form.
  function showRefusal(result) {
    const text = answerText(result);
    const match = ServerFields.find(([pattern]) => pattern.test(text));
    if (match && !(editingId !== null && match[1] === "shardId")) markFields([[form.elements.namedItem(match[1]), text]]);
    showFormMessage(text, "error");
  }

  function startEdit(shard) {
    hideKey();
    clearFieldErrors(form);
    showFormMessage("");
    editingId = shard.shardId;
    form.shardId.value = shard.shardId;
    form.shardId.readOnly = true;
    form.shardName.value = shard.shardName;
    form.description.value = shard.description || "";
    form.website.value = shard.website || "";
    form.discord.value = shard.discord || "";
    form.era.value = shard.era || "";
    form.ruleset.value = shard.ruleset || "";
    form.emulatorType.value = Emulators[shard.emulatorType] ? shard.emulatorType : "SharedDotNet";
    form.publicIp.value = shard.publicAddress || "";
    form.loginPort.value = String(shard.loginPort);
    form.gamePort.value = String(shard.gamePort);
    formTitle.textContent = "Edit " + shard.shardName + " (" + shard.shardId + ")";
    formIntro.textContent = "Changes the shard's name and details; its key and whether it is enabled stay. A new name, " +
      "address, port or emulator needs the shard's package installed again.";
    submitButton.textContent = "Save changes";
    cancelButton.hidden = false;
    form.scrollIntoView({ block: "start" });
    form.shardName.focus();
  }

  function endEdit() {
    const shardId = editingId;
    editingId = null;
    form.reset();
    form.shardId.readOnly = false;
    clearFieldErrors(form);
    formTitle.textContent = "Authorise a shard";
    formIntro.textContent = AuthoriseIntro;
    submitButton.textContent = "Authorise shard";
    cancelButton.hidden = true;
    return shardId;
  }

  async function saveEdit() {
    const shardId = editingId;
    const result = await api("PUT", shardPath(shardId), body());
    if (!result.ok) {
      showRefusal(result);
      return;
    }
    endEdit();
    showFormMessage("");
    notify(answerText(result), "success");
    await refresh();
    focusRowButton(shardId, "Edit");
  }

  async function authorise(replace) {
    const request = { shardId: form.shardId.value, ...body(), replace };
    const result = await api("POST", "/api/shards", request);
    if (result.status === 409 && /exists already/.test(answerText(result))) {
      const existing = shards.find(s => s.shardId.toLowerCase() === request.shardId.toLowerCase());
      fieldError(form.shardId, "This id is taken.");
      showFormMessage(answerText(result) + " ", "error",
        el("button", { type: "button", className: "danger", textContent: "Replace its name and details",
                       onclick: () => submit(true) }),
        existing ? el("button", { type: "button", className: "secondary", textContent: "Edit it instead",
                                  onclick: () => startEdit(existing) }) : null);
      formMessage.querySelector("button").focus();
      return;
    }
    if (!result.ok) {
      showRefusal(result);
      return;
    }
    showFormMessage("");
    document.getElementById("secret-title").textContent =
      "Secret key for " + result.data.shardName + " (" + result.data.shardId + ")";
    document.getElementById("secret-once").textContent = replace
      ? "This shard existed: its name and details were replaced, it is enabled, and this is the key it had already"
      : "It is shown here once";
    keyField.value = result.data.secretKey;
    box.hidden = false;
    form.reset();
    box.focus();
    await refresh();
  }

  async function submit(replace = false) {
    hideKey();
    clearFieldErrors(form);
    const found = problems();
    if (markFields(found)) {
      showFormMessage(found.length === 1 ? found[0][1] : "Check the " + found.length + " marked fields.", "error");
      return;
    }
    submitButton.disabled = true;
    showFormMessage("");
    try {
      if (editingId !== null) await saveEdit();
      else await authorise(replace);
    } finally {
      submitButton.disabled = false;
    }
  }

  function setUpForm() {
    form.addEventListener("submit", event => {
      event.preventDefault();
      submit();
    });
    cancelButton.addEventListener("click", () => {
      showFormMessage("");
      focusRowButton(endEdit(), "Edit");
    });

    document.getElementById("copy-key").addEventListener("click", async () => {
      try {
        await navigator.clipboard.writeText(keyField.value);
        CorvithConsole.show(copyStatus, "Copied to the clipboard.", "success");
      } catch {
        // The clipboard API needs a secure context; plain-HTTP consoles fall back to a selection copy.
        keyField.focus();
        keyField.select();
        const copied = document.execCommand && document.execCommand("copy");
        CorvithConsole.show(copyStatus, copied ? "Copied to the clipboard." : "Press Ctrl+C to copy the selected key.",
                            copied ? "success" : "error");
      }
    });

    document.getElementById("secret-done").addEventListener("click", () => {
      hideKey();
      form.shardId.focus();
    });
    keepDrafts(form);
  }

  // Column headings that sort: a button in each, with aria-sort on the heading.
  function setUpSorting() {
    for (const heading of document.querySelectorAll("#shards-table th[data-sort]")) {
      const button = el("button", { type: "button", className: "sort", textContent: heading.textContent });
      button.addEventListener("click", () => {
        const key = heading.dataset.sort;
        sort = { key, descending: sort.key === key ? !sort.descending : false };
        for (const other of document.querySelectorAll("#shards-table th[data-sort]")) other.removeAttribute("aria-sort");
        heading.setAttribute("aria-sort", sort.descending ? "descending" : "ascending");
        render();
      });
      heading.replaceChildren(button);
    }
    document.querySelector('#shards-table th[data-sort="name"]').setAttribute("aria-sort", "ascending");
    filterBox.addEventListener("input", render);
    stateFilter.addEventListener("change", render);
  }

  function start(role) {
    isSuperAdmin = role === "SuperAdmin";
    document.getElementById("role-note").hidden = isSuperAdmin;
    document.getElementById("detail-close").addEventListener("click", closeDetail);
    document.getElementById("notice-close").addEventListener("click", () => { notice.hidden = true; });
    document.addEventListener("keydown", event => {
      if (event.key === "Escape" && !detail.hidden) closeDetail();
    });
    setUpSorting();
    setUpForm();
    refreshLoop();
  }

  return { start, notify };
})();
