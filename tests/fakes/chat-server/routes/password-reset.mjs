// POST /api/auth/reset-password {token, new_password}: a one-time link made by
// an administrator sets a new password and ends every session of that account.
// Tests make the link with POST /__fake/auth/reset-link {email} -> {token}.
import { randomBytes } from "node:crypto";
import { jsonBody } from "../lib/http.mjs";
import { accounts, handle, validationError } from "./auth.mjs";

export const RESET_TTL_MS = 15 * 60 * 1000;
export const LINK_INVALID = "Ссылка недействительна или устарела";

function links(state) {
  return state.features.resetLinks;
}

export function register(router, state) {
  state.features.resetLinks = new Map();
  state.onReset(() => links(state).clear());

  router.add(
    "POST",
    "/api/auth/reset-password",
    handle((ctx) => {
      const body = jsonBody(ctx);
      const problems = [];
      if (typeof body.token !== "string") problems.push(["token", "Field required", "missing"]);
      const pw = body.new_password;
      if (pw === undefined) problems.push(["new_password", "Field required", "missing"]);
      else if (typeof pw !== "string") problems.push(["new_password", "Input should be a valid string", "string_type"]);
      else if (pw.length < 8) problems.push(["new_password", "String should have at least 8 characters", "string_too_short"]);
      else if (pw.length > 128) problems.push(["new_password", "String should have at most 128 characters", "string_too_long"]);
      if (problems.length) throw validationError(problems);

      const link = links(state).get(body.token);
      // Used once: a second try with the same token fails like an expired one.
      links(state).delete(body.token);
      if (!link || link.expiresAt < Date.now()) {
        throw Object.assign(new Error(LINK_INVALID), { status: 400 });
      }
      const a = accounts(state);
      const entry = a.passwords.get(link.email);
      if (!entry) throw Object.assign(new Error(LINK_INVALID), { status: 400 });
      entry.password = pw;
      for (const [token, userId] of a.sessions) if (userId === entry.userId) a.sessions.delete(token);
      ctx.empty(204);
    }),
  );

  router.add("POST", "/__fake/auth/reset-link", (ctx) => {
    const { email, expired } = jsonBody(ctx);
    const key = typeof email === "string" ? email.toLowerCase() : "";
    if (!accounts(state).passwords.has(key)) return ctx.json(404, { detail: "no such account" });
    const token = randomBytes(24).toString("base64url");
    links(state).set(token, { email: key, expiresAt: expired === true ? Date.now() - 1 : Date.now() + RESET_TTL_MS });
    ctx.json(200, { token });
  });
}
