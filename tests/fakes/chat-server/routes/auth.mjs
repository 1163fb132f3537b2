// Accounts and sessions: POST /api/auth/register and /api/auth/login answer
// {access_token, user}; every signed-in route asks `requireUser` for its user.
// One account is always there (TEST_ACCOUNT); /__fake/auth/revoke ends sessions.
import { randomBytes, randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";

export const TEST_ACCOUNT = Object.freeze({
  email: "tester@zanvo.test",
  password: "zanvo-test-pass",
  user: Object.freeze({
    id: "5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f",
    username: "tester",
    display_name: "Тестер",
    avatar_color: "#5ae1c2",
    is_admin: false,
    email: "tester@zanvo.test",
    bio: null,
    favorite_games: null,
    banner_color: null,
  }),
});

export const SESSION_EXPIRED = "Сессия истекла, войдите снова";
const SIGN_IN_REQUIRED = "Требуется вход";

/** A 422 like the real API's: {detail: [{loc, msg, type}]}. */
export function validationError(problems) {
  return httpError(
    422,
    problems.map(([field, msg, type]) => ({ loc: ["body", field], msg, type })),
  );
}

/** Sends an error thrown by these routes (list details included). */
export function sendError(ctx, err) {
  if (err.status === undefined) throw err;
  ctx.json(err.status, { detail: err.detail ?? err.message });
}

/** The shared account state of the fake; created on first use. */
export function accounts(state) {
  return state.features.accounts;
}

function seed(state) {
  const a = accounts(state);
  a.users.clear();
  a.passwords.clear();
  a.sessions.clear();
  a.users.set(TEST_ACCOUNT.user.id, { ...TEST_ACCOUNT.user });
  a.passwords.set(TEST_ACCOUNT.email, { password: TEST_ACCOUNT.password, userId: TEST_ACCOUNT.user.id });
}

/** The signed-in user of a request, or a 401 with a text detail. */
export function requireUser(ctx) {
  const header = ctx.req.headers.authorization ?? "";
  const m = /^Bearer ([\x21-\x7e]+)$/.exec(header);
  if (!m) throw httpError(401, SIGN_IN_REQUIRED);
  const userId = accounts(ctx.state).sessions.get(m[1]);
  const user = userId && accounts(ctx.state).users.get(userId);
  if (!user) throw httpError(401, SESSION_EXPIRED);
  return user;
}

/** Wraps a handler so that the errors above become answers. */
export function handle(fn) {
  return async (ctx) => {
    try {
      await fn(ctx);
    } catch (err) {
      sendError(ctx, err);
    }
  };
}

function issue(state, user) {
  const token = randomBytes(32).toString("base64url");
  accounts(state).sessions.set(token, user.id);
  return { access_token: token, user: { ...user } };
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function checkFields(body, rules) {
  const problems = [];
  for (const [field, check] of rules) {
    const value = body[field];
    if (value === undefined) problems.push([field, "Field required", "missing"]);
    else if (typeof value !== "string") problems.push([field, "Input should be a valid string", "string_type"]);
    else {
      const problem = check(value);
      if (problem) problems.push([field, ...problem]);
    }
  }
  if (problems.length) throw validationError(problems);
}

const emailRule = (v) => (EMAIL.test(v) ? null : ["value is not a valid email address", "value_error"]);
const minRule = (n) => (v) => (v.length >= n ? null : [`String should have at least ${n} characters`, "string_too_short"]);

export function register(router, state) {
  state.features.accounts = { users: new Map(), passwords: new Map(), sessions: new Map() };
  seed(state);
  state.onReset(() => seed(state));

  router.add(
    "POST",
    "/api/auth/login",
    handle((ctx) => {
      const body = jsonBody(ctx);
      checkFields(body, [
        ["email", emailRule],
        ["password", minRule(1)],
      ]);
      const entry = accounts(state).passwords.get(body.email.toLowerCase());
      if (!entry || entry.password !== body.password) throw httpError(401, "Неверный email или пароль");
      if (state.features.admin?.access.get(entry.userId)?.is_banned) throw httpError(403, "Аккаунт заблокирован");
      ctx.json(200, issue(state, accounts(state).users.get(entry.userId)));
    }),
  );

  router.add(
    "POST",
    "/api/auth/register",
    handle((ctx) => {
      const body = jsonBody(ctx);
      checkFields(body, [
        ["email", emailRule],
        ["username", (v) => minRule(3)(v) ?? (/^[a-z0-9_.]+$/.test(v) ? null : ["String should match pattern '^[a-z0-9_.]+$'", "string_pattern_mismatch"])],
        ["display_name", minRule(1)],
        ["password", minRule(8)],
      ]);
      const email = body.email.toLowerCase();
      if (accounts(state).passwords.has(email)) throw httpError(409, "Этот email уже зарегистрирован");
      const user = {
        id: randomUUID(),
        username: body.username,
        display_name: body.display_name,
        avatar_color: "#7c8cff",
        is_admin: false,
        email,
        bio: null,
        favorite_games: null,
        banner_color: null,
      };
      accounts(state).users.set(user.id, user);
      accounts(state).passwords.set(email, { password: body.password, userId: user.id });
      ctx.json(200, issue(state, user));
    }),
  );

  // {} ends every session; {"token": T} only that one.
  router.add("POST", "/__fake/auth/revoke", (ctx) => {
    const { token } = jsonBody(ctx);
    if (token === undefined) accounts(state).sessions.clear();
    else accounts(state).sessions.delete(token);
    ctx.empty(204);
  });
}
