import { describe, expect, it } from "vitest";
import { resolvePushTarget, TargetGone, validatePushOpenEvent, type PushOpenEvent, type TargetReads } from "./pushOpen.ts";

const USER = "5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f";
const INSTALLATION = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const EVENT = "11111111-2222-4333-8444-555555555555";
const CONVERSATION = "22222222-3333-4444-8555-666666666666";
const CHANNEL = "33333333-4444-4555-8666-777777777777";
const MESSAGE = "44444444-5555-4666-8777-888888888888";
const NOW_S = 1_700_000_000;
const NOW_MS = NOW_S * 1000;

function direct(change: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    kind: "direct_message",
    event_id: EVENT,
    account_id: USER,
    installation_id: INSTALLATION,
    expires_at: String(NOW_S + 60),
    conversation_id: CONVERSATION,
    ...change,
  };
}

function channel(change: Record<string, unknown> = {}): Record<string, unknown> {
  const { conversation_id: _, ...rest } = direct({ kind: "channel_message", channel_id: CHANNEL });
  return { ...rest, ...change };
}

const valid = (event: unknown, nowMs = NOW_MS) => validatePushOpenEvent(event, USER, INSTALLATION, nowMs) !== null;

describe("validatePushOpenEvent", () => {
  it.each([
    ["a personal message", direct(), true],
    ["a channel message with its message", channel({ message_id: MESSAGE }), true],
    ["an incoming call expiring 45 seconds ahead", direct({ kind: "incoming_call", expires_at: String(NOW_S + 45) }), true],
    ["an incoming call expiring 46 seconds ahead", direct({ kind: "incoming_call", expires_at: String(NOW_S + 46) }), false],
    ["a message expiring a day ahead", direct({ expires_at: String(NOW_S + 86_400) }), true],
    ["a message expiring a day and a second ahead", direct({ expires_at: String(NOW_S + 86_401) }), false],
    ["an expiry now", direct({ expires_at: String(NOW_S) }), false],
    ["an expiry as a number", direct({ expires_at: NOW_S + 60 }), false],
    ["an expiry with a plus sign", direct({ expires_at: `+${NOW_S + 60}` }), false],
    ["an expiry of 13 digits", direct({ expires_at: "000" + String(NOW_S + 60) }), false],
    ["another account", direct({ account_id: INSTALLATION }), false],
    ["the account in other letter case", direct({ account_id: USER.toUpperCase() }), false],
    ["another installation", direct({ installation_id: USER }), false],
    ["an extra key", direct({ title: "Привет" }), false],
    ["an event id that is no UUID", direct({ event_id: "42" }), false],
    ["an unknown kind", direct({ kind: "reaction" }), false],
    ["a channel message with a conversation as well", channel({ conversation_id: CONVERSATION }), false],
    ["a personal message with a channel of null", direct({ channel_id: null }), false],
    ["a message id of null", direct({ message_id: null }), false],
    ["an array", [direct()], false],
    ["null", null, false],
  ])("%s", (_name, event, expected) => {
    expect(valid(event)).toBe(expected);
  });

  it("counts the time left with its fractions", () => {
    const call = direct({ kind: "incoming_call", expires_at: String(NOW_S + 45) });
    expect(valid(call, NOW_MS - 1)).toBe(false);
    expect(valid(direct({ expires_at: String(NOW_S + 1) }), NOW_MS + 999)).toBe(true);
    expect(valid(direct({ expires_at: String(NOW_S + 1) }), NOW_MS + 1000)).toBe(false);
  });

  it("answers a fresh copy with the target and the message only when there is one", () => {
    const source = direct({ message_id: MESSAGE });
    const event = validatePushOpenEvent(source, USER, INSTALLATION, NOW_MS)!;
    expect(event).toEqual(source);
    expect(event).not.toBe(source);
    expect(validatePushOpenEvent(channel(), USER, INSTALLATION, NOW_MS)).not.toHaveProperty("message_id");
  });

  it("needs a UUID user and installation", () => {
    const event = direct({ account_id: "me", installation_id: "this" });
    expect(validatePushOpenEvent(event, "me", "this", NOW_MS)).toBeNull();
  });
});

describe("resolvePushTarget", () => {
  const spaceId = (n: number) => `55555555-0000-4000-8000-${String(n).padStart(12, "0")}`;

  function reads(spaceCount: number, channelIn: number): TargetReads & { channelReads: number } {
    const result = {
      channelReads: 0,
      socialOverview: async () => ({ friends: [], incoming: [], outgoing: [], conversations: [{ id: CONVERSATION }] }),
      spaces: async () => Array.from({ length: spaceCount }, (_, i) => ({ id: spaceId(i + 1) })),
      channels: async (id: string) => {
        result.channelReads += 1;
        return id === spaceId(channelIn) ? [{ id: spaceId(9999) }, { id: CHANNEL }] : [{ id: spaceId(9999) }];
      },
    };
    return result;
  }

  const event = (raw: Record<string, unknown>) => validatePushOpenEvent(raw, USER, INSTALLATION, NOW_MS) as PushOpenEvent;

  it("finds a conversation among the user's conversations", async () => {
    await expect(resolvePushTarget(event(direct({ message_id: MESSAGE })), reads(0, 0), () => true)).resolves.toEqual({
      conversationId: CONVERSATION,
      messageId: MESSAGE,
    });
    await expect(resolvePushTarget(event(direct({ conversation_id: CHANNEL })), reads(0, 0), () => true)).resolves.toBeNull();
  });

  it("searches the first 100 spaces for a channel, in order", async () => {
    const in100 = reads(101, 100);
    await expect(resolvePushTarget(event(channel()), in100, () => true)).resolves.toEqual({
      channelId: CHANNEL,
      spaceId: spaceId(100),
      messageId: null,
    });
    const in101 = reads(101, 101);
    await expect(resolvePushTarget(event(channel()), in101, () => true)).resolves.toBeNull();
    expect(in101.channelReads).toBe(100);
  });

  it("stops as soon as the event is no longer wanted", async () => {
    const source = reads(5, 5);
    let left = 4;
    await expect(resolvePushTarget(event(channel()), source, () => left-- > 0)).rejects.toBeInstanceOf(TargetGone);
    expect(source.channelReads).toBe(1);
  });
});
