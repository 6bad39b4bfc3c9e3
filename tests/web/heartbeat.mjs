// Sends one signed registration frame over TCP, as a shard's bridge script does, and returns the reply line.
import crypto from "node:crypto";
import net from "node:net";

export function sendHeartbeat({ port, shardId, shardName, secretKey, loadPercent = 10, players = 3, loginPort = 2593 }) {
  const signature = crypto.createHmac("sha256", secretKey).update(shardId + ":" + shardName).digest("hex");
  const frame = ["REG", shardId, shardName, "127.0.0.1", loginPort, 2593, loadPercent, players, 0, 1, signature].join("|");
  return new Promise((resolve, reject) => {
    let reply = "";
    const socket = net.createConnection({ host: "127.0.0.1", port }, () => socket.write(frame + "\n"));
    socket.setTimeout(10000, () => socket.destroy(new Error("no reply to the registration frame")));
    socket.setEncoding("utf8");
    socket.on("data", chunk => { reply += chunk; });
    socket.on("error", reject);
    socket.on("close", () => resolve(reply.trim()));
  });
}
