// Dashboard, SuperAdmins only: the users table with enable, disable, promote, demote, and the forms
// to add a user and to reset a password. Every refusal shows the API's own message.
"use strict";

const UsersPanel = (() => {
  const { api, answerText, show, parseUtc, relativeTime, absoluteTime, el, keepingFocus } = CorvithConsole;

  const panel = document.getElementById("users");
  const tbody = document.querySelector("#users-table tbody");
  const message = document.getElementById("users-message");
  const addForm = document.getElementById("add-user-form");
  const resetForm = document.getElementById("reset-form");
  const NoSuchUser = { 404: "No user has this id any more; the list has been refreshed." };
  let users = [];
  let currentUser = "";

  function userPath(user, action) {
    return "/api/users/" + encodeURIComponent(user.id) + "/" + action;
  }

  function actionButton(text, user, kind, handler) {
    return el("button", {
      type: "button", className: kind, textContent: text, "aria-label": text + " " + user.username,
      onclick: event => handler(user, event.currentTarget)
    });
  }

  function change(action, done) {
    return async (user, button) => {
      button.disabled = true;
      try {
        const result = await api("POST", userPath(user, action));
        show(message, result.ok ? done(user) : answerText(result, NoSuchUser), result.ok ? "success" : "error");
      } finally {
        button.disabled = false;
      }
      await load();
    };
  }

  const enable = change("enable", user => user.username + " is enabled.");
  const disable = change("disable", user => user.username + " is disabled.");
  const promote = change("promote", user => user.username + " is now a SuperAdmin.");
  const demote = change("demote", user => user.username + " is now an Admin.");

  function startReset(user) {
    resetForm.user.value = String(user.id);
    resetForm.password.focus();
  }

  function row(user) {
    const lastLogin = parseUtc(user.lastLoginUtc);
    const name = user.username + (user.username === currentUser ? " (you)" : "");
    return el("tr", { dataset: { key: String(user.id), userId: String(user.id) } },
      el("td", { dataset: { label: "User name" } }, name),
      el("td", { dataset: { label: "Role" } }, user.role),
      el("td", { dataset: { label: "Status" } },
        el("span", { className: "state " + (user.enabled ? "enabled" : "disabled") }, user.enabled ? "Enabled" : "Disabled")),
      el("td", { dataset: { label: "Last sign-in" } },
        lastLogin ? el("time", { dateTime: lastLogin.toISOString(), title: absoluteTime(lastLogin) }, relativeTime(lastLogin))
                  : "never"),
      el("td", { className: "actions", dataset: { label: "Actions" } },
        user.enabled ? actionButton("Disable", user, "danger", disable) : actionButton("Enable", user, "secondary", enable),
        user.role === "SuperAdmin" ? actionButton("Demote", user, "secondary", demote)
                                   : actionButton("Promote", user, "secondary", promote),
        actionButton("Reset password", user, "secondary", startReset)));
  }

  function render() {
    keepingFocus(tbody, () => tbody.replaceChildren(...users.map(row)));
    const chosen = resetForm.user.value;
    resetForm.user.replaceChildren(...users.map(user => el("option", { value: String(user.id) }, user.username)));
    if (users.some(user => String(user.id) === chosen)) resetForm.user.value = chosen;
  }

  async function load() {
    const result = await api("GET", "/api/users");
    if (!result.ok) {
      show(message, "The users could not be read: " + answerText(result), "error");
      return;
    }
    users = Array.isArray(result.data) ? result.data : [];
    render();
  }

  // Both forms ask for the password twice; returns an error text or null.
  function passwordProblem(form) {
    if (!form.password.value) return "Enter a password.";
    if (form.password.value !== form.confirm.value) return "The two passwords do not match.";
    return null;
  }

  addForm.addEventListener("submit", async event => {
    event.preventDefault();
    const username = addForm.username.value;
    const problem = !username.trim() ? "Enter a user name." :
                    users.some(user => user.username === username) ? "A user named " + username + " exists already." :
                    passwordProblem(addForm);
    if (problem) {
      show(message, problem, "error");
      return;
    }
    const result = await api("POST", "/api/users", { username, password: addForm.password.value });
    // A name added meanwhile elsewhere is refused with 409 and the API's message.
    show(message, result.ok ? username + " was added as an Admin." : answerText(result, {
      500: "The user could not be added."
    }), result.ok ? "success" : "error");
    if (result.ok) addForm.reset();
    await load();
  });

  resetForm.addEventListener("submit", async event => {
    event.preventDefault();
    const user = users.find(u => String(u.id) === resetForm.user.value);
    const problem = !user ? "Choose a user." : passwordProblem(resetForm);
    if (problem) {
      show(message, problem, "error");
      return;
    }
    const result = await api("POST", userPath(user, "reset-password"), { password: resetForm.password.value });
    show(message, result.ok ? "The password of " + user.username + " was changed." : answerText(result, NoSuchUser),
         result.ok ? "success" : "error");
    if (result.ok) resetForm.reset();
    await load();
  });

  function start(username) {
    currentUser = username;
    panel.hidden = false;
    document.getElementById("users-link").hidden = false;
    return load();
  }

  return { start };
})();
