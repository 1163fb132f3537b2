#!/usr/bin/env node
// The fake chat server used by every end-to-end test.
//   node tests/fakes/chat-server/server.mjs --port P [--ru-port Q] [--allow-origin O]... [--loc XX] [--host H]
// Prints one JSON line {"global": "http://127.0.0.1:P", "ru": "http://127.0.0.1:Q"} once both listen.
import { parseArgs } from "node:util";
import { startChatServer } from "./lib/app.mjs";

const { values } = parseArgs({
  options: {
    port: { type: "string", default: "0" },
    "ru-port": { type: "string", default: "0" },
    host: { type: "string", default: "127.0.0.1" },
    "allow-origin": { type: "string", multiple: true, default: [] },
    loc: { type: "string", default: "DE" },
  },
  strict: true,
});

function port(text, name) {
  const n = Number(text);
  if (!/^\d+$/.test(text) || n > 65535) {
    console.error(`--${name} must be a port number (0 for any free port)`);
    process.exit(2);
  }
  return n;
}

const server = await startChatServer({
  port: port(values.port, "port"),
  ruPort: port(values["ru-port"], "ru-port"),
  host: values.host,
  allowOrigins: values["allow-origin"].flatMap((o) => o.split(",")).filter(Boolean),
  loc: values.loc,
});
process.stdout.write(JSON.stringify(server.origins) + "\n");

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    server.close().then(() => process.exit(0));
  });
}
