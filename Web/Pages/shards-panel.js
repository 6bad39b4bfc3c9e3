// Dashboard: the summary strip and the shards table (refreshing by itself), its actions, each shard's
// detail view, package downloads and the authorise-a-shard form with the one-time view of the secret key.
"use strict";

const ShardsPanel = (() => {
  const { api, answerText, show, parseUtc, relativeTime, absoluteTime, el, keepingFocus } = CorvithConsole;

  const RefreshMilliseconds = 5000;
  // Shards stay live for 150 s after their last accepted heartbeat.
  const OnlineSeconds = 150;

  const tbody = document.querySelector("#shards-table tbody");
  const message = document.getElementById("shards-message");
  const refreshStatus = document.getElementById("refresh-status");
  const detail = document.getElementById("shard-detail");
  let isSuperAdmin = false;
  let shards = [];
  // The statistics answer's shards by id, and the shard whose details are open.
  let figures = new Map();
  let detailId = null;

  function shardPath(id, action) {
    return "/api/shards/" + encodeURIComponent(id) + (action ? "/" + action : "");
  }

  function isOnline(shard, now) {
    const last = parseUtc(shard.lastHeartbeatUtc);
    return last !== null && (now - last) / 1000 <= OnlineSeconds;
  }

  function loadBar(percent) {
    const value = Math.max(0, Math.min(100, Number(percent) || 0));
    return el("div", { className: "load" },
      el("div", { className: "load-track", role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100",
                  "aria-valuenow": String(value), "aria-label": "Load" },
        el("div", { className: "load-fill" + (value >= 90 ? " high" : ""), style: "width: " + value + "%" })),
      el("span", { className: "load-text" }, value + "%"));
  }

  function actionButton(text, shard, kind, handler) {
    return el("button", {
      type: "button", className: kind, textContent: text,
      "aria-label": text + " " + shard.shardName + " (" + shard.shardId + ")",
      onclick: event => handler(shard, event.currentTarget)
    });
  }

  // Buttons the signed-in role cannot use are not offered: revoking and deleting need a SuperAdmin.
  function actions(shard) {
    const cell = el("td", { className: "actions", dataset: { label: "Actions" } });
    cell.append(actionButton("Details", shard, "secondary", showDetail));
    cell.append(actionButton("Download package", shard, "secondary", downloadPackage));
    if (!shard.enabled) cell.append(actionButton("Restore", shard, "secondary", changeShard("restore")));
    if (isSuperAdmin && shard.enabled) cell.append(actionButton("Revoke", shard, "danger", changeShard("revoke")));
    if (isSuperAdmin) cell.append(actionButton("Delete", shard, "danger", deleteShard));
    return cell;
  }

  // Players of the shard's last heartbeat while it is online.
  function playersText(shardId) {
    const shard = figures.get(shardId);
    return shard && shard.online ? String(shard.players) : "\u2013";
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
    const online = isOnline(shard, now);
    const state = last === null ? "Never seen" : online ? "Online" : "Offline";
    return [
      el("td", { dataset: { label: "Name" } }, shard.shardName, oldBridgeBadge(shard)),
      el("td", { dataset: { label: "Id" } }, el("code", { className: "id" }, shard.shardId)),
      el("td", { dataset: { label: "Access" } },
        el("span", { className: "state " + (shard.enabled ? "enabled" : "disabled") },
           shard.enabled ? "Enabled" : "Revoked")),
      el("td", { dataset: { label: "State", field: "state" } },
        el("span", { className: "state " + (online ? "online" : "offline") }, state)),
      el("td", { dataset: { label: "Last heartbeat" } },
        last ? el("time", { dateTime: last.toISOString(), title: absoluteTime(last) }, relativeTime(last, now))
             : "never"),
      el("td", { dataset: { label: "Load" } }, loadBar(shard.lastLoadPercent)),
      el("td", { className: "players", dataset: { label: "Players", field: "players" } }, playersText(shard.shardId)),
    ];
  }

  // Rows are updated in place (keyed by shard id); the action buttons are rebuilt only when the
  // shard's access changes, so a refresh never takes keyboard focus away.
  function render() {
    const now = new Date();
    keepingFocus(tbody, () => {
      if (shards.length === 0) {
        tbody.replaceChildren(el("tr", { className: "empty-row" },
          el("td", { colSpan: 8 }, "No shards are authorised yet. Authorise one below.")));
        return;
      }
      const existing = new Map(Array.from(tbody.rows).filter(r => r.dataset.key !== undefined)
                                    .map(r => [r.dataset.key, r]));
      const rows = shards.map(shard => {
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
    document.getElementById("summary-failed").textContent = String(statistics.failedProbesLastHour);
  }

  function renderDetail() {
    const shard = detailId === null ? undefined : figures.get(detailId);
    if (!shard) {
      detail.hidden = true;
      detailId = null;
      return;
    }
    document.getElementById("detail-title").textContent = "Details of " + (shard.shardName || shard.shardId) +
      " (" + shard.shardId + ")";
    document.getElementById("detail-body").replaceChildren(...ShardDetail.render(shard));
    detail.hidden = false;
  }

  async function showDetail(shard) {
    detailId = shard.shardId;
    await refresh();
    detail.focus();
  }

  async function refresh() {
    try {
      const statisticsPath = "/api/statistics" + (detailId === null ? "" : "?history=" + encodeURIComponent(detailId));
      const [result, statistics] = await Promise.all([api("GET", "/api/shards"), api("GET", statisticsPath)]);
      if (!result.ok) {
        refreshStatus.textContent = "Refresh failed: " + answerText(result);
        return;
      }
      shards = Array.isArray(result.data) ? result.data : [];
      if (statistics.ok && statistics.data) {
        figures = new Map(statistics.data.shards.map(shard => [shard.shardId, shard]));
        renderSummary(statistics.data);
      }
      render();
      renderDetail();
      refreshStatus.textContent = "Updated " + new Date().toLocaleTimeString();
    } catch {
      refreshStatus.textContent = "The appliance did not answer; trying again.";
    }
  }

  async function refreshLoop() {
    await refresh();
    setTimeout(refreshLoop, RefreshMilliseconds);
  }

  function changeShard(action) {
    return async (shard, button) => {
      button.disabled = true;
      try {
        const result = await api("POST", shardPath(shard.shardId, action));
        show(message, answerText(result), result.ok ? "success" : "error");
      } finally {
        button.disabled = false;
      }
      await refresh();
    };
  }

  async function deleteShard(shard, button) {
    const question = "Delete shard " + shard.shardName + " (" + shard.shardId + ")? Its key is removed for good; " +
                     "to come back the shard needs a new key and package.";
    if (!window.confirm(question)) return;
    button.disabled = true;
    try {
      const result = await api("DELETE", shardPath(shard.shardId));
      show(message, answerText(result), result.ok ? "success" : "error");
    } finally {
      button.disabled = false;
    }
    await refresh();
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
        show(message, answerText(result), "error");
        return;
      }
      const name = downloadName(result.response, shard.shardId);
      const url = URL.createObjectURL(await result.response.blob());
      const link = el("a", { href: url, download: name, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      show(message, "Package for " + shard.shardName + " saved as " + name + ". It carries the shard's secret key.",
           "success");
    } catch {
      show(message, "The package could not be downloaded; try again.", "error");
    } finally {
      button.disabled = false;
    }
  }

  function setUpAuthoriseForm() {
    const form = document.getElementById("authorise-form");
    const formMessage = document.getElementById("authorise-message");
    const box = document.getElementById("secret-box");
    const keyField = document.getElementById("secret-key");
    const copyStatus = document.getElementById("copy-status");

    function hideKey() {
      keyField.value = "";
      box.hidden = true;
      show(copyStatus, "");
    }

    function port(field, label) {
      const value = Number(field.value);
      if (!Number.isInteger(value) || value < 1 || value > 65535) throw new Error(label + " must be a number from 1 to 65535.");
      return value;
    }

    function request() {
      const id = form.shardId.value;
      const name = form.shardName.value;
      // Registration frames separate their fields with "|", so a shard named with one could never register.
      if (id.includes("|") || name.includes("|")) throw new Error("Shard id and name cannot contain the character |.");
      return {
        shardId: id, shardName: name, description: form.description.value, website: form.website.value,
        discord: form.discord.value, era: form.era.value, ruleset: form.ruleset.value,
        emulatorType: form.emulatorType.value, publicIp: form.publicIp.value,
        loginPort: port(form.loginPort, "Login port"), gamePort: port(form.gamePort, "Game port")
      };
    }

    form.addEventListener("submit", async event => {
      event.preventDefault();
      hideKey();
      let body;
      try { body = request(); } catch (error) {
        show(formMessage, error.message, "error");
        return;
      }
      const button = form.querySelector("button[type=submit]");
      button.disabled = true;
      show(formMessage, "");
      try {
        const result = await api("POST", "/api/shards", body);
        if (!result.ok) {
          show(formMessage, answerText(result), "error");
          return;
        }
        document.getElementById("secret-title").textContent =
          "Secret key for " + result.data.shardName + " (" + result.data.shardId + ")";
        keyField.value = result.data.secretKey;
        box.hidden = false;
        form.reset();
        box.focus();
        await refresh();
      } finally {
        button.disabled = false;
      }
    });

    document.getElementById("copy-key").addEventListener("click", async () => {
      try {
        await navigator.clipboard.writeText(keyField.value);
        show(copyStatus, "Copied to the clipboard.", "success");
      } catch {
        // The clipboard API needs a secure context; plain-HTTP consoles fall back to a selection copy.
        keyField.focus();
        keyField.select();
        const copied = document.execCommand && document.execCommand("copy");
        show(copyStatus, copied ? "Copied to the clipboard." : "Press Ctrl+C to copy the selected key.",
             copied ? "success" : "error");
      }
    });

    document.getElementById("secret-done").addEventListener("click", () => {
      hideKey();
      form.shardId.focus();
    });
  }

  function start(role) {
    isSuperAdmin = role === "SuperAdmin";
    document.getElementById("detail-close").addEventListener("click", () => {
      const shardId = detailId;
      detailId = null;
      renderDetail();
      const row = Array.from(tbody.rows).find(r => r.dataset.key === shardId);
      if (row) row.querySelector("button").focus();
    });
    setUpAuthoriseForm();
    refreshLoop();
  }

  return { start };
})();
