// First-run page: creates the first administrator with the setup token, then leads to sign-in.
"use strict";

(() => {
  const { api, answerText, show, markFields, clearFieldErrors, passwordProblems, showApplianceName } = CorvithConsole;
  const form = document.getElementById("setup-form");
  const message = document.getElementById("message");

  // Once an administrator exists, setup is closed for good.
  api("GET", "/api/auth/status").then(result => {
    if (result.ok && result.data && result.data.hasUsers === true) location.replace("/login.html");
  }).catch(() => {});

  showApplianceName(document.getElementById("product"));

  form.addEventListener("submit", async event => {
    event.preventDefault();
    clearFieldErrors(form);
    const problems = [];
    if (!form.token.value.trim()) problems.push([form.token, "Enter the setup token from the appliance's console."]);
    if (!form.username.value.trim()) problems.push([form.username, "Enter a user name."]);
    problems.push(...passwordProblems(form));
    if (markFields(problems)) {
      show(message, problems[0][1], "error");
      return;
    }
    const button = form.querySelector("button");
    button.disabled = true;
    show(message, "");
    try {
      const result = await api("POST", "/api/setup", {
        setupToken: form.token.value.trim(),
        username: form.username.value,
        password: form.password.value
      }, { redirectOn401: false });
      if (result.ok) {
        form.hidden = true;
        show(message, "Administrator created. Sign in with the new account.", "success");
        const next = document.getElementById("next");
        next.hidden = false;
        next.querySelector("a").focus();
        setTimeout(() => location.assign("/login.html"), 1500);
        return;
      }
      show(message, answerText(result), "error");
    } finally {
      button.disabled = false;
    }
  });
})();
