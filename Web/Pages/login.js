// Sign-in page: posts the credentials, then follows a relative ReturnUrl or opens the dashboard.
"use strict";

(() => {
  const { api, answerText, show, safeReturnUrl } = CorvithConsole;
  const form = document.getElementById("login-form");
  const message = document.getElementById("message");

  // A fresh appliance has nobody to sign in yet.
  api("GET", "/api/auth/status").then(result => {
    if (result.ok && result.data && result.data.hasUsers === false) location.replace("/setup.html");
  }).catch(() => {});

  form.addEventListener("submit", async event => {
    event.preventDefault();
    const username = form.username.value;
    const password = form.password.value;
    if (!username.trim() || !password) {
      show(message, "Enter your user name and password.", "error");
      return;
    }
    const button = form.querySelector("button");
    button.disabled = true;
    show(message, "");
    try {
      const result = await api("POST", "/api/login", { username, password }, { redirectOn401: false });
      if (result.ok) {
        location.assign(safeReturnUrl(new URLSearchParams(location.search).get("ReturnUrl")));
        return;
      }
      show(message, result.status === 401 ? "Wrong user name or password, or the account is disabled."
                                          : answerText(result), "error");
      form.password.select();
    } catch {
      show(message, "The appliance did not answer. Check that it is running and try again.", "error");
    } finally {
      button.disabled = false;
    }
  });
})();
