import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, it } from "vitest";
import { configuredChatOrigin, deployment } from "./deploy.ts";

it("carries the public settings of the deployment file the build was made for", () => {
  const name = process.env.ZANVO_DEPLOY || "release";
  const raw = JSON.parse(readFileSync(resolve(__dirname, `../../deploy/${name}.json`), "utf8"));
  expect(deployment).toEqual({
    name,
    chatOrigins: raw.chat_origins,
    mediaOrigins: raw.media_origins,
    supportLink: raw.support_link,
    loopbackHttp: raw.loopback_http,
  });
  expect(configuredChatOrigin).toBe(raw.chat_origins.global);
  expect(Object.isFrozen(deployment.chatOrigins)).toBe(true);
});
