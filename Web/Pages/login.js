// Sign-in page: posts the credentials, then follows a relative ReturnUrl or opens the dashboard.
"use strict";

(() => {
  const { api, answerText, show, safeReturnUrl, showApplianceName } = CorvithConsole;
  const form = document.getElementById("login-form");
  const message = document.getElementById("message");
  // The appliance answers every refusal alike, and spaces out attempts after 5 failures: after that
  // many here, or a slow answer, the page says so.
  const FreeFailures = 5;
  const SlowAnswerMilliseconds = 1500;
  let failures = 0;

  // Why the console sent the browser here.
  const Reasons = {
    ended: "Your session has ended: it expired, you signed out in another window, or your role, password " +
           "or account was changed. Sign in again to go on; what you had typed in the forms is kept.",
    demoted: "You are now an Admin, which ended your session. Sign in again to go on.",
    password: "Your password was changed, which ended your session. Sign in with the new password.",
  };
  const reason = new URLSearchParams(location.search).get("reason");
  if (Reasons[reason]) {
    const why = document.getElementById("why");
    why.textContent = Reasons[reason];
    why.hidden = false;
  }
  showApplianceName(document.getElementById("product"));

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
      const started = Date.now();
      const result = await api("POST", "/api/login", { username, password }, { redirectOn401: false });
      if (result.ok) {
        location.assign(safeReturnUrl(new URLSearchParams(location.search).get("ReturnUrl")));
        return;
      }
      if (result.status === 401) failures += 1;
      const slowed = failures >= FreeFailures || Date.now() - started >= SlowAnswerMilliseconds;
      show(message, result.status !== 401 ? answerText(result)
        : "Wrong user name or password, or the account is disabled." +
          (slowed ? " After several failed attempts sign-in is slowed down, up to 30 seconds between " +
                    "attempts: wait a little before trying again." : ""), "error");
      form.password.select();
    } finally {
      button.disabled = false;
    }
  });
})();
