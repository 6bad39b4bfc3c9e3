// Dashboard start: learns who is signed in, then starts the panels that this role may use, and says
// so at the top whenever the appliance stops answering.
"use strict";

(async () => {
  const { api, onReachability } = CorvithConsole;

  const outage = document.getElementById("outage");
  onReachability(reachable => {
    outage.hidden = reachable;
    outage.textContent = reachable ? "" : "The appliance cannot be reached (since " + new Date().toLocaleTimeString() +
      "). What this page shows may be out of date, and changes cannot be made until it answers again; " +
      "the page keeps trying.";
    document.documentElement.style.setProperty("--banner", outage.offsetHeight + "px");
  });

  const me = await api("GET", "/api/me");
  if (!me.ok || !me.data) {
    if (!me.unreachable) CorvithConsole.signInAgain();
    return;
  }
  const role = me.data.role || "";
  const isSuperAdmin = role === "SuperAdmin";
  document.getElementById("current-user").textContent = me.data.username;
  document.getElementById("current-role").textContent = role || "no role";
  SettingsPanel.start();
  ShardsPanel.start(role);
  if (isSuperAdmin) UsersPanel.start(me.data.username);
  document.getElementById("users-needs").hidden = isSuperAdmin;
  document.getElementById("users-locked").hidden = isSuperAdmin;
})();
