// The fake chat server as a child process for the push scenario tests, driven
// over HTTP like every end-to-end test drives it. The page's origin (the test
// window's) is allowed, so requests go through the same CORS path as in a page.
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

const SERVER = resolve(import.meta.dirname, "../../../../tests/fakes/chat-server/server.mjs");

export const TEST_EMAIL = "tester@zanvo.test";
export const TEST_PASSWORD = "zanvo-test-pass";

export interface FakeChat {
  origin: string;
  /** A control call under /__fake/ (GET without a body). */
  control(path: string, body?: unknown): Promise<unknown>;
  reset(): Promise<void>;
  /** Signs in the seeded account: {token, userId}. */
  signIn(): Promise<{ token: string; userId: string }>;
  /** Registers and signs in a new account. */
  register(name: string): Promise<{ token: string; userId: string }>;
  stop(): Promise<void>;
}

async function call(url: string, method: string, body?: unknown): Promise<Response> {
  return fetch(url, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

export async function startFakeChat(): Promise<FakeChat> {
  const child: ChildProcess = spawn(process.execPath, [SERVER, "--port", "0", "--ru-port", "0", "--allow-origin", location.origin], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const [line] = (await once(createInterface({ input: child.stdout! }), "line")) as [string];
  const origin: string = JSON.parse(line).global;

  const control = async (path: string, body?: unknown) => {
    const res = await call(origin + path, body === undefined ? "GET" : "POST", body);
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return res.status === 204 ? null : res.json();
  };
  const session = async (path: string, body: unknown) => {
    const res = await call(origin + path, "POST", body);
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    const answer = (await res.json()) as { access_token: string; user: { id: string } };
    return { token: answer.access_token, userId: answer.user.id };
  };

  return {
    origin,
    control,
    reset: async () => {
      await control("/__fake/reset", {});
    },
    signIn: () => session("/api/auth/login", { email: TEST_EMAIL, password: TEST_PASSWORD }),
    register: (name) =>
      session("/api/auth/register", { email: `${name}@zanvo.test`, username: name, display_name: name, password: "second-pass-123" }),
    stop: async () => {
      child.kill("SIGTERM");
      if (child.exitCode === null) await once(child, "exit");
    },
  };
}
