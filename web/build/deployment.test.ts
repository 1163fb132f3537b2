import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { connectSources, contentSecurityPolicy, parseDeployment } from "./deployment.ts";

const deployDir = resolve(__dirname, "../../deploy");
const readDeploy = (name: string) => JSON.parse(readFileSync(resolve(deployDir, `${name}.json`), "utf8"));

function record(overrides: Record<string, unknown> = {}) {
  return {
    chat_origins: { global: "https://chat.example", ru: "https://ru.chat.example" },
    media_origins: { global: "https://media.example", ru: "https://ru.media.example:8443" },
    support_link: "https://help.example/support",
    update_endpoint: "https://updates.example/latest.json",
    update_pubkey: "key",
    loopback_http: false,
    ...overrides,
  };
}

const HOST = ["ipc:", "https://ipc.localhost", "http://ipc.localhost"];

describe("connect-src from a deployment", () => {
  it.each([
    {
      name: "https origins get their wss form, ports kept",
      raw: record(),
      sources: [
        "'self'",
        "https://chat.example", "wss://chat.example",
        "https://ru.chat.example", "wss://ru.chat.example",
        "https://media.example", "wss://media.example",
        "https://ru.media.example:8443", "wss://ru.media.example:8443",
        ...HOST,
      ],
    },
    {
      name: "loopback http origins get their ws form",
      raw: record({
        loopback_http: true,
        chat_origins: { global: "http://127.0.0.1:1", ru: "http://localhost:2" },
        media_origins: { global: "http://[::1]:3", ru: "https://media.example" },
      }),
      sources: [
        "'self'",
        "http://127.0.0.1:1", "ws://127.0.0.1:1",
        "http://localhost:2", "ws://localhost:2",
        "http://[::1]:3", "ws://[::1]:3",
        "https://media.example", "wss://media.example",
        ...HOST,
      ],
    },
  ])("$name", ({ raw, sources }) => {
    expect(connectSources(parseDeployment("t", raw))).toEqual(sources);
  });

  it("builds the whole policy of the test deployment", () => {
    expect(contentSecurityPolicy(parseDeployment("test", readDeploy("test")))).toBe(
      "default-src 'self'; base-uri 'self'; object-src 'none'; frame-src 'none'; form-action 'self'; " +
        "script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self'; " +
        "media-src 'self' blob:; worker-src 'self' blob:; connect-src 'self' " +
        "http://127.0.0.1:47810 ws://127.0.0.1:47810 http://127.0.0.1:47811 ws://127.0.0.1:47811 " +
        "http://127.0.0.1:47812 ws://127.0.0.1:47812 http://127.0.0.1:47813 ws://127.0.0.1:47813 " +
        "ipc: https://ipc.localhost http://ipc.localhost blob:",
    );
  });

  it("allows only secure sockets in the release deployment", () => {
    const sources = connectSources(parseDeployment("release", readDeploy("release")));
    expect(sources.filter((s) => /^(http|ws):/.test(s))).toEqual(["http://ipc.localhost"]);
  });
});

describe("deployment records that are refused", () => {
  it.each([
    ["an origin with a path", record({ chat_origins: { global: "https://chat.example/api", ru: "https://ru.example" } }), /bare origin/],
    ["an origin with a trailing slash", record({ chat_origins: { global: "https://chat.example/", ru: "https://ru.example" } }), /bare origin/],
    ["plain http without loopback_http", record({ media_origins: { global: "http://127.0.0.1:1", ru: "https://ru.example" } }), /must be https/],
    ["plain http to a remote host", record({ loopback_http: true, chat_origins: { global: "http://chat.example", ru: "https://ru.example" } }), /must be https/],
    ["a socket scheme as origin", record({ chat_origins: { global: "wss://chat.example", ru: "https://ru.example" } }), /must be https/],
    ["a missing route", record({ chat_origins: { global: "https://chat.example" } }), /exactly "global" and "ru"/],
    ["an unknown key", { ...record(), extra: 1 }, /keys must be exactly/],
    ["a missing key", (({ support_link: _, ...rest }) => rest)(record()), /keys must be exactly/],
    ["loopback_http as a text", record({ loopback_http: "true" }), /loopback_http/],
  ])("refuses %s", (_name, raw, message) => {
    expect(() => parseDeployment("t", raw)).toThrow(message);
  });
});
