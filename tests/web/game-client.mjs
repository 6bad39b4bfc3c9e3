// A game client's login over TCP, as the appliance's login port sees it: a seed and a login request,
// then the first answer (82 and its reason, or the start of a server list).
import net from "node:net";

export function tryLogin({ port, account = "player", password = "secret" }) {
  const field = text => { const bytes = Buffer.alloc(30); bytes.write(text, "latin1"); return bytes; };
  const handshake = Buffer.concat([Buffer.from([127, 0, 0, 1, 0x80]), field(account), field(password), Buffer.from([0])]);
  return new Promise((resolve, reject) => {
    let answer = Buffer.alloc(0);
    const socket = net.createConnection({ host: "127.0.0.1", port }, () => socket.write(handshake));
    socket.setTimeout(20000, () => socket.destroy(new Error("no answer to the login")));
    socket.on("data", chunk => {
      answer = Buffer.concat([answer, chunk]);
      if (answer.length >= 2) socket.destroy();
    });
    socket.on("error", reject);
    socket.on("close", () => resolve(answer));
  });
}
