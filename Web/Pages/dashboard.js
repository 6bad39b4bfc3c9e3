// Dashboard start: learns who is signed in, then starts the panels that this role may use.
"use strict";

(async () => {
  const { api } = CorvithConsole;
  const me = await api("GET", "/api/me");
  if (!me.ok || !me.data) {
    CorvithConsole.signInAgain();
    return;
  }
  const role = me.data.role || "";
  document.getElementById("current-user").textContent = me.data.username;
  document.getElementById("current-role").textContent = role || "no role";
  SettingsPanel.start();
  ShardsPanel.start(role);
  if (role === "SuperAdmin") UsersPanel.start(me.data.username);
})();
