import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, createTokenStore, NetworkError, type TokenStore, type UserRecord } from "../../net";
import { setHidden, setOnline } from "../../shell/testing/fakeHost";
import { GAVE_UP_HIDDEN_TEXT, OFFLINE_TEXT, SessionLoader, type SessionLoaderHandle } from "./session-loader";

const USER: UserRecord = { id: "0b7f3f0e-5d2a-4c1e-9f0a-1a2b3c4d5e6f", username: "anya", display_name: "Аня", avatar_color: null, is_admin: false };

interface Pending {
  token: string | null;
  signal: AbortSignal;
  resolve: (u: UserRecord) => void;
  reject: (e: unknown) => void;
}

let tokens: TokenStore;
let requests: Pending[];
let log: [number, string, unknown][];
let handle: SessionLoaderHandle | null;
let started: number;

function start() {
  const me = (signal: AbortSignal) =>
    new Promise<UserRecord>((resolve, reject) => {
      requests.push({ token: tokens.read(), signal, resolve, reject });
      signal.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError")));
    });
  const at = () => Date.now() - started;
  handle = SessionLoader(
    {
      onUser: (u) => log.push([at(), "user", u?.id ?? null]),
      onLoading: (l) => log.push([at(), "loading", l]),
      onError: (e) => log.push([at(), "error", e]),
    },
    { tokens, me },
  );
}

/** Times (ms since start) at which `me` was called. */
let calls: number[];
const answerLast = async (outcome: UserRecord | Error) => {
  const last = requests[requests.length - 1];
  if (outcome instanceof Error) last.reject(outcome);
  else last.resolve(outcome);
  await vi.advanceTimersByTimeAsync(0);
};
const last = <T extends string>(kind: T) => log.filter(([, k]) => k === kind).at(-1)?.[2];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  setHidden(false);
  setOnline(true);
  tokens = createTokenStore({ storage: () => localStorage });
  requests = [];
  log = [];
  calls = [];
  handle = null;
  started = Date.now();
});
afterEach(() => {
  handle?.stop();
  vi.useRealTimers();
});

// Every new request is noted with the time it was made.
function track() {
  const push = requests.push.bind(requests);
  requests.push = (...items: Pending[]) => {
    calls.push(Date.now() - started);
    return push(...items);
  };
}

describe("SessionLoader", () => {
  it("without a token reports no user and no loading", () => {
    start();
    expect(log).toEqual([
      [0, "user", null],
      [0, "error", ""],
      [0, "loading", false],
    ]);
    expect(requests).toEqual([]);
  });

  it("503 three times, then 200: retries after 1, 2 and 4 s, showing the server's message meanwhile", async () => {
    tokens.write("t1");
    track();
    start();
    expect(last("loading")).toBe(true);
    for (const wait of [1_000, 2_000, 4_000]) {
      await answerLast(new ApiError("Сервер перегружен", 503));
      expect(last("error")).toBe("Сервер перегружен");
      expect(last("loading")).toBe(false);
      const before = requests.length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(requests.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(requests.length).toBe(before + 1);
    }
    await answerLast(USER);
    expect(calls).toEqual([0, 1_000, 3_000, 7_000]);
    expect(last("user")).toBe(USER.id);
    expect(last("error")).toBe("");
  });

  it("a network that stays down: 7 attempts with waits of 1, 2, 4, 8, 16 and 30 s, then it gives up and keeps the token", async () => {
    tokens.write("t1");
    track();
    start();
    const waits = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000];
    for (let i = 0; i < 7; i++) {
      await answerLast(new NetworkError("Не удалось связаться с сервером чата."));
      if (i < waits.length) await vi.advanceTimersByTimeAsync(waits[i]);
    }
    await vi.advanceTimersByTimeAsync(600_000);
    expect(calls).toEqual([0, 1_000, 3_000, 7_000, 15_000, 31_000, 61_000]);
    expect(last("error")).toBe("Не удалось связаться с сервером чата.");
    expect(tokens.read()).toBe("t1");
  });

  it.each([
    [new ApiError("Доступ запрещён", 403), "Доступ запрещён"],
    [new ApiError("", 404), "Не удалось связаться с сервером чата"],
    [new Error("boom"), "boom"],
  ])("a final failure (%s) gives up at once", async (failure, message) => {
    tokens.write("t1");
    start();
    await answerLast(failure);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(requests).toHaveLength(1);
    expect(last("error")).toBe(message);
    expect(last("user")).toBeNull();
    // "Попробовать снова" starts a fresh run.
    handle!.retry();
    expect(last("loading")).toBe(true);
    expect(last("error")).toBe("");
    expect(requests).toHaveLength(2);
  });

  it("a 401 signs out: no token is left and the sign-in page follows", async () => {
    tokens.write("t1");
    start();
    await answerLast(new ApiError("Сессия истекла", 401));
    expect(tokens.read()).toBeNull();
    expect(last("loading")).toBe(false);
    expect(last("error")).toBe("");
    expect(last("user")).toBeNull();
  });

  it("hidden while me is in flight: the request is aborted and counted; on return it tries again after 75 ms and the pending delay", async () => {
    tokens.write("t1");
    track();
    start();
    await vi.advanceTimersByTimeAsync(500);
    setHidden(true);
    expect(requests[0].signal.aborted).toBe(true);
    expect(last("loading")).toBe(true); // still the loading page, not the sign-in page
    await vi.advanceTimersByTimeAsync(60_000);
    expect(requests).toHaveLength(1);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(75 + 999);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([0, 60_500 + 75 + 1_000]);
    await answerLast(USER);
    expect(last("user")).toBe(USER.id);
  });

  it("hidden during the last attempt: gives up with its own message", async () => {
    tokens.write("t1");
    start();
    for (let i = 0; i < 6; i++) {
      await answerLast(new NetworkError("down"));
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect(requests).toHaveLength(7);
    setHidden(true);
    expect(last("error")).toBe(GAVE_UP_HIDDEN_TEXT);
    expect(last("loading")).toBe(false);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(requests).toHaveLength(7);
  });

  it("offline shows the waiting message; coming back online resumes", async () => {
    tokens.write("t1");
    setOnline(false);
    track();
    start();
    expect(requests).toHaveLength(0);
    expect(last("error")).toBe(OFFLINE_TEXT);
    expect(last("loading")).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    setOnline(true);
    await vi.advanceTimersByTimeAsync(74);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(2);
    expect(calls).toHaveLength(1);
    // Going offline with a request in flight aborts it and shows the message again.
    setOnline(false);
    expect(requests[0].signal.aborted).toBe(true);
    expect(last("error")).toBe(OFFLINE_TEXT);
  });

  it("a new token cancels the attempt in flight; a late answer for the old token changes nothing", async () => {
    tokens.write("t1");
    start();
    const old = requests[0];
    tokens.write("t2");
    expect(old.signal.aborted).toBe(true);
    expect(requests.map((r) => r.token)).toEqual(["t1", "t2"]);
    old.resolve({ ...USER, id: "ffffffff-ffff-4fff-8fff-ffffffffffff" });
    await vi.advanceTimersByTimeAsync(0);
    expect(last("user")).toBeNull();
    await answerLast(USER);
    expect(last("user")).toBe(USER.id);
  });

  it("stop ends everything", async () => {
    tokens.write("t1");
    start();
    await answerLast(new NetworkError("down"));
    handle!.stop();
    handle = null;
    await vi.advanceTimersByTimeAsync(60_000);
    tokens.write("t2");
    expect(requests).toHaveLength(1);
  });
});
