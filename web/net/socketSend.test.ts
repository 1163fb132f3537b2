import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EchoWait } from "./socketEcho.ts";
import { DirectTypingSignal, ChannelTypingSignal } from "./socketTyping.ts";
import type { ChatMessage } from "./messageRecord.ts";
import { FakeSocket } from "./testSockets.ts";

const ME = "me";
const mine = (id: string, content: string, author = ME) =>
  ({ id, content, author: { id: author, username: "u", display_name: "", avatar_color: null } }) as unknown as ChatMessage;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("EchoWait", () => {
  it("ends on the user's own message with the exact text and a new id", () => {
    const timedOut = vi.fn();
    const wait = new EchoWait<null>(timedOut);
    wait.begin({ draft: "hi", reply: null, outgoing: "hi", knownMessageIds: new Set(["old"]) });
    expect(wait.check([mine("old", "hi"), mine("x", "hi ", ME), mine("y", "hi", "other")], ME)).toBe(false);
    // A history page holding it counts as much as a frame.
    expect(wait.check([mine("new", "hi"), mine("z", "later")], ME)).toBe(true);
    expect(wait.pending).toBeNull();
    vi.advanceTimersByTime(20_000);
    expect(timedOut).not.toHaveBeenCalled();
  });

  it("gives the record back after 12 s without an echo, or at once when taken", () => {
    const timedOut = vi.fn();
    const wait = new EchoWait<string>(timedOut);
    const pending = { draft: "d", reply: "r", outgoing: "o", knownMessageIds: new Set<string>() };
    wait.begin(pending);
    vi.advanceTimersByTime(11_999);
    expect(timedOut).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(timedOut).toHaveBeenCalledWith(pending);

    wait.begin(pending);
    expect(wait.take()).toBe(pending);
    wait.begin(pending);
    wait.cancel();
    vi.advanceTimersByTime(20_000);
    expect(timedOut).toHaveBeenCalledTimes(1);
  });
});

describe("typing signals", () => {
  const open = () => Object.assign(new FakeSocket(), { readyState: FakeSocket.OPEN });
  const wrap = (s: FakeSocket) => ({
    get readyState() {
      return s.readyState;
    },
    send: (t: string) => (s.readyState === FakeSocket.OPEN ? (s.send(t), true) : false),
  });

  it("a channel sends on once while typing and off 1.4 s after the last change", () => {
    const s = open();
    const typing = new ChannelTypingSignal(wrap(s));
    typing.changed("   ");
    typing.changed("п");
    vi.advanceTimersByTime(1_000);
    typing.changed("пр");
    vi.advanceTimersByTime(1_399);
    expect(s.frames()).toEqual([{ type: "typing", active: true }]);
    vi.advanceTimersByTime(1);
    expect(s.frames()).toEqual([{ type: "typing", active: true }, { type: "typing", active: false }]);
    typing.changed("при");
    typing.off(); // the text was sent
    expect(s.frames().slice(2)).toEqual([{ type: "typing", active: true }, { type: "typing", active: false }]);
  });

  it("a conversation repeats on at most once a second, and forgets its state when the socket is not open", () => {
    let now = 0;
    const s = open();
    const typing = new DirectTypingSignal(wrap(s), () => now);
    typing.changed("a");
    now = 500;
    typing.changed("ab");
    now = 1_000;
    typing.changed("abc");
    expect(s.frames().length).toBe(2);
    vi.advanceTimersByTime(1_600);
    expect(s.frames().at(-1)).toEqual({ type: "typing", active: false });
    typing.changed(""); // already off
    expect(s.frames().length).toBe(3);

    typing.changed("x");
    typing.status("reconnecting");
    s.readyState = FakeSocket.CLOSED;
    vi.advanceTimersByTime(5_000);
    typing.beforeClose();
    expect(s.frames().length).toBe(4);
  });

  it("a failed send is not remembered as sent", () => {
    const s = open();
    s.readyState = FakeSocket.CONNECTING;
    const typing = new DirectTypingSignal(wrap(s), () => 0);
    typing.changed("a");
    s.readyState = FakeSocket.OPEN;
    typing.changed("ab");
    expect(s.frames()).toEqual([{ type: "typing", active: true }]);
  });
});
