// Helpers shared by the console's pages: API calls, messages, return addresses and time texts.
"use strict";

const CorvithConsole = (() => {
  // Where the browser goes when the session has lapsed: the sign-in page, coming back here afterwards.
  // Once only: the dashboard's refresh makes two calls at once, and a second navigation would abort
  // the first.
  let leaving = false;
  function signInAgain() {
    if (leaving) return;
    leaving = true;
    const back = location.pathname + location.search;
    location.assign("/login.html?ReturnUrl=" + encodeURIComponent(back));
  }

  // Calls the API. The X-Requested-With header makes a lapsed session answer 401 instead of a redirect
  // to the sign-in page, which fetch would follow silently. Resolves to {ok, status, data, response};
  // data is the parsed JSON body, or null when there is none.
  async function api(method, path, body, { redirectOn401 = true } = {}) {
    const headers = { "X-Requested-With": "XMLHttpRequest" };
    const init = { method, headers, credentials: "same-origin", cache: "no-store" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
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

  return { api, answerText, show, signInAgain, safeReturnUrl, parseUtc, relativeTime, absoluteTime, el, keepingFocus };
})();
