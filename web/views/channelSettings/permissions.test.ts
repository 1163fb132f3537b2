import { describe, expect, it } from "vitest";
import type { ChannelRecord, SpaceMember } from "../../net";
import { readAccess, readPins, readRoleChoices } from "./api";
import { formFields, formOf, isChanged } from "./form";
import { slowmodeTitle } from "./HeaderActions";
import { canManageChannel, defaultRights, isSpaceModerator, rightsOf, ROLE_PERMISSIONS, slowmodeText } from "./permissions";

const CHANNEL: ChannelRecord = {
  id: "7a1d3f20-0000-4000-8000-000000000101",
  space_id: "7a1d3f20-0000-4000-8000-000000000001",
  name: "общий",
  kind: "text",
  is_forum: false,
  category_id: null,
  position: 0,
  topic: null,
  slowmode_seconds: 0,
  is_private: false,
};
const member = (role: string, can_moderate: boolean): SpaceMember => ({
  user: { id: "5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f", username: "tester", display_name: "Тестер", avatar_color: null } as SpaceMember["user"],
  role,
  can_moderate,
  role_ids: [],
});

describe("slow mode texts", () => {
  it.each([
    [0, "Выключен"],
    [5, "5 сек"],
    [45, "45 сек"],
    [60, "1 мин"],
    [120, "2 мин"],
    [90, "90 сек"],
    [3600, "60 мин"],
  ])("%i s reads %s", (seconds, text) => expect(slowmodeText(seconds)).toBe(text));

  it("the badge's tooltip gives the seconds", () => expect(slowmodeTitle(45)).toBe("Медленный режим: 45 сек."));
});

describe("the role permission table", () => {
  it("has the six rights with their labels and new-role defaults", () => {
    expect(ROLE_PERMISSIONS.map((r) => [r.key, r.label, r.byDefault])).toEqual([
      ["view_channels", "Видеть каналы", true],
      ["send_messages", "Писать сообщения и отправлять файлы", true],
      ["connect_voice", "Входить в голос", true],
      ["share_screen", "Показывать экран", true],
      ["manage_channels", "Управлять каналами и категориями", false],
      ["manage_messages", "Модерировать сообщения и выдавать тайм-ауты", false],
    ]);
    expect(defaultRights()).toEqual({
      view_channels: true,
      send_messages: true,
      connect_voice: true,
      share_screen: true,
      manage_channels: false,
      manage_messages: false,
    });
  });

  it("a role's rights fall back to the default only where absent; all off stays off", () => {
    const off = Object.fromEntries(ROLE_PERMISSIONS.map((r) => [r.key, false]));
    expect(rightsOf(off)).toEqual(off);
    expect(rightsOf({ manage_messages: true }).manage_messages).toBe(true);
    expect(rightsOf({ view_channels: "yes" as unknown as boolean }).view_channels).toBe(true);
  });
});

describe("rights guards", () => {
  it.each([
    ["the channel's right on", { manage_channels: true }, member("member", false), true],
    ["the channel's right off beats moderation", { manage_channels: false }, member("member", true), false],
    ["rights without the key mean no", { send_messages: true }, member("owner", true), false],
    ["no rights: a moderator", undefined, member("member", true), true],
    ["no rights: the owner", undefined, member("owner", false), true],
    ["no rights: a member", undefined, member("member", false), false],
    ["no rights and no membership", undefined, undefined, false],
  ] as const)("settings button: %s", (_name, permissions, who, shown) => {
    const channel = permissions ? { ...CHANNEL, permissions: { ...permissions } } : CHANNEL;
    expect(canManageChannel(channel, who)).toBe(shown);
  });

  it("moderators are owners or members with the flag", () => {
    expect([member("owner", false), member("member", true), member("member", false), undefined].map(isSpaceModerator)).toEqual([true, true, false, false]);
  });
});

describe("the channel form", () => {
  it("opens a non-preset slow mode as the custom interval", () => {
    const form = formOf({ ...CHANNEL, slowmode_seconds: 45 });
    expect(form.preset).toBeNull();
    expect(form.custom).toBe("45");
    expect(isChanged(form, { ...CHANNEL, slowmode_seconds: 45 })).toBe(false);
    expect(formOf({ ...CHANNEL, slowmode_seconds: 300 }).preset).toBe(300);
  });

  it.each([
    ["nothing", {}, false, true],
    ["the name", { name: "другой" }, true, true],
    ["the category", { categoryId: "7a1d3f20-0000-4000-8000-000000000011" }, true, true],
    ["the description", { topic: "о чём" }, true, true],
    ["a preset", { preset: 30 }, true, true],
    ["a custom value", { preset: null, custom: "7" }, true, true],
    ["a custom value over 3600", { preset: null, custom: "3601" }, true, false],
    ["a fraction", { preset: null, custom: "1.5" }, true, false],
    ["a one-letter name", { name: "x" }, true, false],
  ])("changing %s: changed %s, sendable %s", (_name, patch, changed, sendable) => {
    const form = { ...formOf(CHANNEL), ...patch };
    expect(isChanged(form, CHANNEL)).toBe(changed);
    expect(formFields(form) !== null).toBe(sendable);
  });
});

describe("answers are refused whole", () => {
  const role = { id: "7a1d3f20-0000-4000-8000-000000000201", name: "Игрок", color: "#3ecf8e" };
  it.each([
    ["a role without a name", [role, { ...role, name: "" }]],
    ["a role with a bad id", [{ ...role, id: "../roles" }]],
    ["a role with a bad colour", [{ ...role, color: "red" }]],
    ["not a list", { roles: [role] }],
  ])("roles: %s", (_name, answer) => expect(() => readRoleChoices(answer)).toThrow());

  it.each([
    ["a bad role id", { is_private: true, role_ids: ["x"] }],
    ["no flag", { role_ids: [] }],
  ])("access: %s", (_name, answer) => expect(() => readAccess(answer)).toThrow());

  it("pins: a message of another channel refuses the list", () => {
    const pin = {
      id: "9b0c0000-0000-4000-8000-000000000001",
      channel_id: CHANNEL.id,
      content: "важное",
      created_at: "2026-12-19T10:00:00.000Z",
      author: { id: "7a1d3f20-0000-4000-8000-000000000301", username: "mira", display_name: "Мира", avatar_color: "#ff74c8" },
    };
    expect(readPins([pin], CHANNEL.id)).toHaveLength(1);
    expect(() => readPins([pin, { ...pin, channel_id: CHANNEL.space_id }], CHANNEL.id)).toThrow();
  });
});
