// Helpers shared by the console's pages: API calls, messages, field errors, the appliance's
// reachability, return addresses, drafts kept across a sign-in, and time texts.
"use strict";

const CorvithConsole = (() => {
  const DraftKey = "corvith-drafts";
  // Forms whose typed values survive a lapsed session (passwords never do).
  const draftForms = [];
  // Listeners told when the appliance stops or starts answering.
  const reachabilityListeners = [];
  let reachable = true;

  // Where the browser goes when the session has ended: the sign-in page, which says why (`reason`:
  // "ended", or "demoted" after a user demoted themselves), coming back here afterwards with what was
  // typed. Once only: the dashboard's refresh makes two calls at once, and a second navigation would
  // abort the first.
  let leaving = false;
  function signInAgain(reason = "ended") {
    if (leaving) return;
    leaving = true;
    saveDrafts();
    const back = location.pathname + location.search + location.hash;
    location.assign("/login.html?ReturnUrl=" + encodeURIComponent(back) + "&reason=" + encodeURIComponent(reason));
  }

  // Registers the form and puts back what was typed in it before the last sign-in; says whether it did.
  function keepDrafts(form) {
    if (!draftForms.includes(form)) draftForms.push(form);
    let drafts = {};
    try { drafts = JSON.parse(sessionStorage.getItem(DraftKey) || "{}"); } catch { drafts = {}; }
    const values = drafts[form.id];
    if (!values) return false;
    for (const [name, value] of Object.entries(values)) {
      const field = form.elements.namedItem(name);
      if (!field || field.type === "password") continue;
      if (field.type === "checkbox") field.checked = value === true;
      else field.value = value;
    }
    delete drafts[form.id];
    sessionStorage.setItem(DraftKey, JSON.stringify(drafts));
    return true;
  }

  function saveDrafts() {
    const drafts = {};
    for (const form of draftForms) {
      const values = {};
      for (const field of form.elements) {
        if (!field.name || field.type === "password" || field.type === "submit" || field.type === "button") continue;
        values[field.name] = field.type === "checkbox" ? field.checked : field.value;
      }
      drafts[form.id] = values;
    }
    try { sessionStorage.setItem(DraftKey, JSON.stringify(drafts)); } catch { /* storage full or off */ }
  }

  // The sign-in and setup pages show the appliance's own name from its settings.
  async function showApplianceName(element) {
    const result = await api("GET", "/api/appliance/name", undefined, { redirectOn401: false });
    if (result.ok && typeof result.data === "string" && result.data.trim()) {
      element.textContent = result.data + " \u00b7 login appliance console";
      document.title = document.title.replace(/ - .*$/, " - " + result.data);
    }
  }

  function onReachability(listener) { reachabilityListeners.push(listener); }

  function setReachable(now) {
    if (now === reachable) return;
    reachable = now;
    for (const listener of reachabilityListeners) listener(now);
  }

  // Calls the API. The X-Requested-With header makes a lapsed session answer 401 instead of a redirect
  // to the sign-in page, which fetch would follow silently. Resolves to {ok, status, data, response};
  // data is the parsed JSON body, or null when there is none. When the appliance cannot be reached
  // (no answer, or a proxy's 502 to 504), status is 0 and `unreachable` is true.
  async function api(method, path, body, { redirectOn401 = true } = {}) {
    const headers = { "X-Requested-With": "XMLHttpRequest" };
    const init = { method, headers, credentials: "same-origin", cache: "no-store" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch {
      setReachable(false);
      return { ok: false, status: 0, unreachable: true, data: null, response: null };
    }
    // A 503 with a message of the appliance's own (its shared database is away) is an answer, not an outage.
    const answered = response.status === 503 && (response.headers.get("Content-Type") || "").includes("json");
    if (response.status >= 502 && response.status <= 504 && !answered) {
      setReachable(false);
      return { ok: false, status: 0, unreachable: true, data: null, response };
    }
    setReachable(true);
    if (response.status === 401 && redirectOn401) {
      signInAgain();
      // The page is leaving; nothing after this call should run.
      return new Promise(() => {});
    }
    let data = null;
    const type = response.headers.get("Content-Type") || "";
    if (type.includes("json")) {
      const text = await response.text();
      if (text) {
        try { data = JSON.parse(text); } catch { data = null; }
      }
    }
    return { ok: response.ok, status: response.status, data, response };
  }

  // The text to show for an answer: the API's own message (a JSON string or an operation's message)
  // when it sent one, otherwise a fallback by status.
  function answerText(result, fallbacks = {}) {
    if (result.unreachable) {
      return "The appliance could not be reached, so this may not have been done. Check that it is running, then try again.";
    }
    if (typeof result.data === "string" && result.data) return result.data;
    if (result.data && typeof result.data.message === "string" && result.data.message) return result.data.message;
    if (fallbacks[result.status]) return fallbacks[result.status];
    if (result.status === 403) return "Your role does not allow this action.";
    if (result.status === 413) return "The request is too large.";
    return "The request failed (HTTP " + result.status + ").";
  }

  function show(element, text, kind) {
    element.textContent = text;
    element.className = "message" + (kind ? " " + kind : "");
  }

  // Field errors: the text beside the field (an element "<field id>-error" made on first use), the
  // field marked invalid and described by it.
  function fieldError(field, text) {
    const id = field.id + "-error";
    let note = document.getElementById(id);
    if (!note) {
      note = el("span", { id, className: "field-error" });
      field.insertAdjacentElement("afterend", note);
      field.setAttribute("aria-describedby", ((field.getAttribute("aria-describedby") || "") + " " + id).trim());
    }
    note.textContent = text;
    note.hidden = !text;
    if (text) field.setAttribute("aria-invalid", "true");
    else field.removeAttribute("aria-invalid");
  }

  function clearFieldErrors(form) {
    for (const field of form.querySelectorAll("[aria-invalid]")) fieldError(field, "");
  }

  // Marks every [field, text] pair and focuses the first field; returns whether there was any.
  function markFields(problems) {
    for (const [field, text] of problems) fieldError(field, text);
    if (problems.length) problems[0][0].focus();
    return problems.length > 0;
  }

  // The appliance's rules for addresses, checked here first so that the field can say so at once.
  // The public address is stored without a leading http(s):// and trailing slashes.
  function normalizeHost(text) {
    return text.trim().replace(/^https:\/\//i, "").replace(/^http:\/\//i, "").replace(/\/+$/, "");
  }

  // An IPv4 or IPv6 address or a DNS host name, with no port or path.
  function isHostOrIp(host) {
    if (host.includes(":")) return /^[0-9a-f:.]+$/i.test(host) && (host.match(/::/g) || []).length <= 1;
    const labels = host.split(".");
    if (host.length > 253 || !labels.every(label => /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/i.test(label))) return false;
    if (!/^\d+$/.test(labels[labels.length - 1])) return true;
    return labels.length === 4 && labels.every(label => Number(label) <= 255);
  }

  function isWebAddress(text) {
    return /^https?:\/\/[^\s/?#]*[^\s/?#:@][^\s]*$/i.test(text);
  }

  // A form's new password (fields "password" and "confirm") as [field, problem] pairs for markFields.
  // The appliance refuses passwords under 10 characters too.
  const MinimumPasswordLength = 10;
  function passwordProblems(form) {
    if (form.password.value.length < MinimumPasswordLength) {
      return [[form.password, "Password must be at least " + MinimumPasswordLength + " characters."]];
    }
    if (form.password.value !== form.confirm.value) return [[form.confirm, "The two passwords do not match."]];
    return [];
  }

  // Only a path on this appliance is followed after sign-in ("/x" but not "//host" or "/\host");
  // anything else goes to the dashboard.
  function safeReturnUrl(value) {
    if (typeof value !== "string" || !value.startsWith("/")) return "/dashboard";
    if (value.startsWith("//") || value.startsWith("/\\")) return "/dashboard";
    if (/[\u0000-\u001f\\]/.test(value)) return "/dashboard";
    return value;
  }

  // Times from the user store carry no zone designator but are UTC.
  function parseUtc(text) {
    if (!text) return null;
    const hasZone = /(Z|[+-]\d\d:?\d\d)$/i.test(text);
    const time = new Date(hasZone ? text : text + "Z");
    return Number.isNaN(time.getTime()) ? null : time;
  }

  function relativeTime(time, now = new Date()) {
    if (!time) return "never";
    const seconds = Math.round((now.getTime() - time.getTime()) / 1000);
    if (seconds < 0) return "just now";
    if (seconds < 60) return seconds + " s ago";
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + " min ago";
    const hours = Math.floor(minutes / 60);
    if (hours < 48) return hours + " h ago";
    return Math.floor(hours / 24) + " days ago";
  }

  function absoluteTime(time) {
    return time ? time.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "medium" }) : "";
  }

  // Creates an element with properties and children: el("td", {className: "x"}, "text", child).
  function el(tag, properties = {}, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(properties)) {
      if (name === "dataset") Object.assign(element.dataset, value);
      else if (name.startsWith("aria-") || name === "role") element.setAttribute(name, value);
      else element[name] = value;
    }
    for (const child of children) {
      if (child !== null && child !== undefined) element.append(child);
    }
    return element;
  }

  // Runs `change` on a table body whose rows carry data-key and keeps keyboard focus on the same row's
  // button at the same position, so that redrawing a row does not throw the user back to the page top.
  function keepingFocus(tbody, change) {
    const focused = document.activeElement;
    const row = focused && focused.tagName === "BUTTON" && tbody.contains(focused) ? focused.closest("tr") : null;
    const key = row ? row.dataset.key : null;
    const slot = row ? Array.from(row.querySelectorAll("button")).indexOf(focused) : -1;
    change();
    if (key === null || focused.isConnected) return;
    const again = Array.from(tbody.rows).find(r => r.dataset.key === key);
    const buttons = again ? again.querySelectorAll("button") : [];
    if (buttons.length) buttons[Math.min(slot, buttons.length - 1)].focus();
  }

  return { api, answerText, show, signInAgain, safeReturnUrl, parseUtc, relativeTime, absoluteTime, el, keepingFocus,
           fieldError, clearFieldErrors, markFields, passwordProblems, keepDrafts, onReachability, showApplianceName,
           normalizeHost, isHostOrIp, isWebAddress };
})();
