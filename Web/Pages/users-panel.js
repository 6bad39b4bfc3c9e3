// Dashboard, SuperAdmins only: the users table with enable, disable, promote, demote and delete, and
// the forms to add a user and to reset a password. Every refusal shows the API's own message; a
// change that ends the signed-in user's own session says so on the sign-in page.
"use strict";

const UsersPanel = (() => {
  const { api, answerText, show, parseUtc, relativeTime, absoluteTime, el, keepingFocus, markFields, clearFieldErrors,
          passwordProblems, signInAgain } = CorvithConsole;

  const panel = document.getElementById("users");
  const tbody = document.querySelector("#users-table tbody");
  const message = document.getElementById("users-message");
  const addForm = document.getElementById("add-user-form");
  const resetForm = document.getElementById("reset-form");
  const NoSuchUser = { 404: "No user has this id any more; the list has been refreshed." };
  let users = [];
  let currentUser = "";

  function userPath(user, action) {
    return "/api/users/" + encodeURIComponent(user.id) + (action ? "/" + action : "");
  }

  function isMe(user) { return user.username === currentUser; }

  function actionButton(text, user, kind, handler) {
    return el("button", {
      type: "button", className: kind, textContent: text, "aria-label": text + " " + user.username,
      onclick: event => handler(user, event.currentTarget)
    });
  }

  // `ask` (given the user) is a question confirmed before the change; `endsMySession` the sign-in page's
  // reason when the change ends the signed-in user's own session.
  function change(method, action, done, { ask, endsMySession } = {}) {
    return async (user, button) => {
      const question = ask && ask(user);
      if (question && !window.confirm(question)) return;
      button.disabled = true;
      let result;
      try {
        result = await api(method, userPath(user, action));
        show(message, result.ok ? done(user) : answerText(result, NoSuchUser), result.ok ? "success" : "error");
      } finally {
        button.disabled = false;
      }
      if (result.ok && endsMySession && isMe(user)) {
        signInAgain(endsMySession);
        return;
      }
      await load();
    };
  }

  const enable = change("POST", "enable", user => user.username + " is enabled.");
  const disable = change("POST", "disable", user => user.username + " is disabled.", {
    ask: user => isMe(user) ? "Disable your own account? You are signed out at once and cannot sign in again " +
                              "until another SuperAdmin enables it." : null,
    endsMySession: "ended" });
  const promote = change("POST", "promote", user => user.username + " is now a SuperAdmin.");
  const demote = change("POST", "demote", user => user.username + " is now an Admin.", {
    ask: user => isMe(user) ? "Demote yourself to Admin? You are signed out at once and can no longer manage " +
                              "users or revoke and delete shards." : null,
    endsMySession: "demoted" });
  const remove = change("DELETE", "", user => user.username + " was deleted.", {
    ask: user => "Delete the user " + user.username + "? They can no longer sign in; this cannot be undone." });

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
        actionButton("Reset password", user, "secondary", startReset),
        isMe(user) ? null : actionButton("Delete", user, "danger", remove)));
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

  // Marks the problems at their fields and says the first under the table; returns whether there were any.
  function refuse(form, problems) {
    clearFieldErrors(form);
    if (!markFields(problems)) return false;
    show(message, problems[0][1], "error");
    return true;
  }

  addForm.addEventListener("submit", async event => {
    event.preventDefault();
    const username = addForm.username.value;
    const twin = users.find(user => user.username.toLowerCase() === username.trim().toLowerCase());
    if (refuse(addForm, !username.trim() ? [[addForm.username, "Enter a user name."]]
                      : twin ? [[addForm.username, "A user named " + twin.username + " exists already; names must differ in more than letter case."]]
                      : passwordProblems(addForm))) return;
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
    if (refuse(resetForm, !user ? [[resetForm.user, "Choose a user."]] : passwordProblems(resetForm))) return;
    const result = await api("POST", userPath(user, "reset-password"), { password: resetForm.password.value });
    show(message, result.ok ? "The password of " + user.username + " was changed." : answerText(result, NoSuchUser),
         result.ok ? "success" : "error");
    if (result.ok) resetForm.reset();
    if (result.ok && isMe(user)) {
      signInAgain("password");
      return;
    }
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
