import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHidden, setOnline } from "./testPage.ts";
import { ApiError, NetworkError } from "./errors.ts";
import { CONNECT_TIMED_OUT, ReconnectingSocket, reconnectDelay, type SocketStatus } from "./socketReconnect.ts";
import { FakeSocket, fakeOpener } from "./testSockets.ts";

let opener: ReturnType<typeof fakeOpener>;
let statuses: [SocketStatus, number][];
let errors: unknown[];
let messages: string[];
let watcher: { resume: () => void; suspend: () => void; removed: boolean };
let socket: ReconnectingSocket | null;

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function start(env: { random?: () => number; realWatcher?: boolean } = {}) {
  socket = new ReconnectingSocket(
    opener.opener,
    {
      onStatus: (s, a) => statuses.push([s, a]),
      onMessage: (e) => messages.push(e.data as string),
      onError: (e) => errors.push(e),
    },
    {
      random: env.random ?? (() => 0.5),
      watch: env.realWatcher
        ? undefined
        : (resume, suspend) => {
            watcher = { resume, suspend, removed: false };
            return () => {
              watcher.removed = true;
            };
          },
    },
  );
  return socket;
}

beforeEach(() => {
  vi.useFakeTimers();
  setHidden(false);
  setOnline(true);
  opener = fakeOpener();
  statuses = [];
  errors = [];
  messages = [];
  socket = null;
});
afterEach(() => {
  socket?.close();
  vi.useRealTimers();
});

describe("ReconnectingSocket", () => {
  it("the back-off doubles from 500 ms and stops at 30 s", () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 20].map(reconnectDelay)).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it("an attempt that neither opens nor fails is failed after 15 s and retried on the back-off schedule", async () => {
    start();
    await tick();
    expect(statuses).toEqual([["connecting", 0]]);
    await tick(14_999);
    expect(errors).toEqual([]);
    await tick(1);
    expect(errors.map((e) => (e as Error).message)).toEqual([CONNECT_TIMED_OUT]);
    // The hung handshake is closed at once, not left to linger beside the next attempt.
    expect(opener.sockets[0].closedWith).toEqual({ code: 1000, reason: "superseded" });

    // Retries after 500 ms, then 1 s, 2 s: each one times out again.
    for (const [n, delay] of [[2, 500], [3, 1000], [4, 2000]] as const) {
      await tick(delay - 1);
      expect(opener.sockets).toHaveLength(n - 1);
      await tick(1);
      expect(opener.sockets).toHaveLength(n);
      await tick(15_000);
    }
    expect(statuses.filter(([s]) => s === "reconnecting").map(([, a]) => a)).toEqual([1, 2, 3, 4]);
    expect(opener.sockets.map((s) => s.closedWith?.reason)).toEqual(Array(4).fill("superseded"));
  });

  it("jitter spreads the delay between 0.8 and 1.2 times", async () => {
    for (const [random, expected] of [[0, 400], [0.999, 600]] as const) {
      opener = fakeOpener();
      start({ random: () => random });
      await tick();
      opener.last.drop(1006);
      await tick(expected - 1);
      expect(opener.sockets).toHaveLength(1);
      await tick(1);
      expect(opener.sockets).toHaveLength(2);
      socket!.close();
    }
  });

  it("an open resets the attempt count, so the next failure waits 500 ms again", async () => {
    start();
    await tick();
    opener.last.drop(1006);
    await tick(500);
    opener.last.drop(1006);
    await tick(1000);
    opener.last.open();
    expect(statuses.at(-1)).toEqual(["open", 0]);
    opener.last.drop(1006);
    expect(statuses.at(-1)).toEqual(["reconnecting", 1]);
    await tick(500);
    expect(opener.sockets).toHaveLength(4);
  });

  it.each([
    [4403, false],
    [4400, false],
    [4404, false],
    [1006, true],
    [1000, true],
  ])("a close with %i retries: %s", async (code, retries) => {
    start();
    await tick();
    opener.last.open();
    opener.last.drop(code);
    await tick(600);
    expect(opener.sockets.length > 1).toBe(retries);
    expect(statuses.at(-1)?.[0] === "closed").toBe(!retries);
    expect(errors).toEqual([]); // a close is not an error
  });

  it.each([401, 403, 404, 422])("a ticket refused with %i is reported once and ends the socket", async (status) => {
    opener.failWith(new ApiError("Нет доступа к каналу", status));
    start();
    await tick(120_000);
    expect(errors).toEqual([expect.objectContaining({ status })]);
    expect(statuses.at(-1)).toEqual(["closed", 0]);
    expect(opener.signals).toHaveLength(1);
    expect(watcher.removed).toBe(true);
  });

  it("a transient ticket failure is reported and retried indefinitely", async () => {
    opener.failWith(new ApiError("Сервер перегружен", 503));
    start();
    await tick(500 + 1000 + 2000 + 4000);
    expect(opener.signals).toHaveLength(5);
    expect(errors).toHaveLength(5);
  });

  it("while hidden a failed attempt is neither reported nor retried; becoming visible connects at once", async () => {
    start();
    await tick();
    opener.last.open();
    watcher.suspend();
    opener.last.error();
    await tick(60_000);
    expect([errors, opener.sockets.length]).toEqual([[], 1]);
    watcher.resume();
    await tick();
    expect(opener.sockets).toHaveLength(2);
    expect(statuses.at(-1)).toEqual(["reconnecting", 1]);
  });

  it("suspend drops an attempt still connecting but keeps an open connection", async () => {
    start();
    await tick();
    const first = opener.last;
    watcher.suspend();
    expect(first.closedWith).toEqual({ code: 1000, reason: "superseded" });
    watcher.resume();
    await tick();
    opener.last.open();
    watcher.suspend();
    expect(opener.last.closedWith).toBeNull();
    expect(socket!.readyState).toBe(FakeSocket.OPEN);
  });

  it("regaining focus replaces an open socket", async () => {
    start({ realWatcher: true });
    await tick();
    const first = opener.last;
    first.open();
    window.dispatchEvent(new Event("focus"));
    await tick(75);
    expect(first.closedWith).toEqual({ code: 1000, reason: "superseded" });
    expect(opener.sockets).toHaveLength(2);
    expect(statuses.slice(-1)).toEqual([["reconnecting", 1]]);
    first.receive({ type: "late" });
    opener.last.open();
    opener.last.receive({ type: "fresh" });
    expect(messages).toEqual(['{"type":"fresh"}']);
  });

  it("an opener that answers after the attempt was dropped never becomes the socket", async () => {
    let release!: (s: WebSocket) => void;
    const late = new FakeSocket();
    late.readyState = FakeSocket.OPEN;
    socket = new ReconnectingSocket(() => new Promise((r) => (release = r)), { onMessage: () => {} }, { watch: () => () => {} });
    await tick();
    setOnline(false); // drops the attempt
    release(late as unknown as WebSocket);
    await tick();
    expect(late.closedWith).toEqual({ code: 1000, reason: "superseded" });
    expect(socket.readyState).toBe(FakeSocket.CONNECTING);
  });

  it("offline drops and waits; online resumes through the watcher", async () => {
    start();
    await tick();
    opener.last.open();
    setOnline(false);
    expect(opener.last.closedWith).toEqual({ code: 1000, reason: "superseded" });
    expect(statuses.at(-1)?.[0]).toBe("reconnecting");
    await tick(60_000);
    expect(opener.sockets).toHaveLength(1);
    setOnline(true);
    watcher.resume();
    await tick();
    expect(opener.sockets).toHaveLength(2);
  });

  it("send answers false unless open, and a throwing send reconnects", async () => {
    start();
    await tick();
    expect(socket!.send("x")).toBe(false);
    opener.last.open();
    expect(socket!.send("x")).toBe(true);
    opener.last.failSend = true;
    expect(socket!.send("y")).toBe(false);
    expect(errors).toEqual([new NetworkError("Связь с чатом прервана")]);
    await tick(500);
    expect(opener.sockets).toHaveLength(2);
    socket!.close();
    expect(socket!.send("z")).toBe(false);
    expect(socket!.readyState).toBe(FakeSocket.CLOSED);
  });

  it("a socket already closed when handed over fails the attempt", async () => {
    socket = new ReconnectingSocket(
      async () => Object.assign(new FakeSocket(), { readyState: FakeSocket.CLOSED }) as unknown as WebSocket,
      { onMessage: () => {}, onError: (e) => errors.push(e) },
      { watch: () => () => {} },
    );
    await tick();
    expect(errors).toEqual([new NetworkError("Связь с чатом прервана")]);
  });
});
