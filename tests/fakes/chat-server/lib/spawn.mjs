// The fake server as its own tests run it: a child process on free loopback
// ports, ready once it printed its origins.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export async function startFakeServer() {
  const server = fileURLToPath(new URL("../server.mjs", import.meta.url));
  const child = spawn(process.execPath, [server, "--port", "0", "--ru-port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  return {
    origin: JSON.parse(line).global,
    async stop() {
      child.kill("SIGTERM");
      await once(child, "exit");
    },
  };
}
