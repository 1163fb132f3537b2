// The workspace's profile save and presence changes, with the server's
// "no presence here" answer (404) turning the presence choices off.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, type JsonObject, type UserRecord } from "../net";
import { resetAccount } from "../net/testKit";
import { fakeOpener } from "../net/testSockets";
import { TokenStore } from "../net/tokens";
import type { OwnPresence, PresenceMode } from "./presence";
import { workspaceApi } from "./testing";
import { PROFILE_SAVE_FAILED, WorkspaceController, type WorkspaceApi } from "./workspaceController";

const USER: UserRecord = { id: "55555555-5555-4555-8555-000000000900", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const noWatch = () => () => {};
const notFound = () => new ApiError("Not Found", 404);

let calls: string[];
let updated: UserRecord[];
let invalidated: string[];
let controller: WorkspaceController;

function create(api: Partial<WorkspaceApi>) {
  controller = new WorkspaceController({
    user: USER,
    api: workspaceApi(api),
    openSocial: fakeOpener().opener,
    socketEnv: { watch: noWatch },
    readEnv: { watch: noWatch },
    watch: noWatch,
    onUserUpdated: (u) => updated.push(u),
    seams: { ownProfileAssetsChanged: (id) => invalidated.push(id) },
  });
  controller.start();
  return controller;
}

const updateProfile = async (fields: JsonObject): Promise<UserRecord> => {
  calls.push("profile");
  return { ...USER, ...(fields as Partial<UserRecord>) };
};
const setPresence = async (mode: PresenceMode, custom: string): Promise<OwnPresence> => {
  calls.push(`presence ${mode} ${custom}`);
  return { status: mode, custom_status: custom || null, last_seen_at: null, mode };
};

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  calls = [];
  updated = [];
  invalidated = [];
});
afterEach(() => {
  controller?.dispose();
  vi.useRealTimers();
});

describe("presence supported or not", () => {
  it.each([
    ["an answer", async () => ({ self: { status: "idle" }, users: [] }), true],
    ["a 404", async () => Promise.reject(notFound()), false],
    ["another failure", async () => Promise.reject(new ApiError("Ошибка сервера", 500)), null],
  ])("the presence read with %s marks presence %s", async (_, presence, supported) => {
    create({ presence });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state.presenceSupported).toBe(supported);
  });

  it("a 404 to a presence change marks presence unsupported and fails the change", async () => {
    create({ setPresence: async () => Promise.reject(notFound()) });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state.presenceSupported).toBe(true);
    await expect(controller.setPresence("dnd", "")).rejects.toThrow("Not Found");
    expect(controller.state.presenceSupported).toBe(false);
  });

  it("a presence change from the panel keeps the chosen mode as the own presence", async () => {
    create({ setPresence });
    await vi.advanceTimersByTimeAsync(0);
    await controller.setPresence("dnd", "  ");
    expect(calls).toEqual(["presence dnd   "]);
    expect(controller.state.ownPresence).toMatchObject({ status: "dnd", mode: "dnd" });
    expect(controller.state.presence.get(USER.id)?.status).toBe("dnd");
  });
});

describe("saving the profile", () => {
  it("saves the profile, resets the user's pictures and reports the user, then the presence", async () => {
    create({ updateProfile, setPresence });
    await vi.advanceTimersByTimeAsync(0);
    const saved = await controller.saveProfile({ display_name: "Новое имя" }, { mode: "idle", custom_status: "обед" });
    expect(saved).toBe(true);
    expect(calls).toEqual(["profile", "presence idle обед"]);
    expect(updated.map((u) => u.display_name)).toEqual(["Новое имя"]);
    expect(invalidated).toEqual([USER.id]);
    expect(controller.state.profileSave).toEqual({ busy: false, error: "" });
  });

  it("skips the presence when the server keeps none, and a 404 during the save is no failure", async () => {
    create({ updateProfile, setPresence, presence: async () => Promise.reject(notFound()) });
    await vi.advanceTimersByTimeAsync(0);
    expect(await controller.saveProfile({ display_name: "Имя" }, { mode: "dnd", custom_status: null })).toBe(true);
    expect(calls).toEqual(["profile"]);

    controller.dispose();
    calls = [];
    create({ updateProfile, setPresence: async () => Promise.reject(notFound()) });
    await vi.advanceTimersByTimeAsync(0);
    expect(await controller.saveProfile({ display_name: "Имя" }, { mode: "dnd", custom_status: null })).toBe(true);
    expect(controller.state.presenceSupported).toBe(false);
  });

  it("a failed save shows the server's text (or the fallback) and keeps nothing busy; one save at a time", async () => {
    let release: (u: UserRecord) => void = () => {};
    create({ updateProfile: () => new Promise<UserRecord>((r) => (release = r)), setPresence });
    await vi.advanceTimersByTimeAsync(0);
    const first = controller.saveProfile({}, { mode: "online", custom_status: null });
    expect(controller.state.profileSave.busy).toBe(true);
    expect(await controller.saveProfile({}, { mode: "online", custom_status: null })).toBe(false);
    release(USER);
    expect(await first).toBe(true);

    controller.dispose();
    create({ updateProfile: async () => Promise.reject(new ApiError("Никнейм занят", 409)) });
    await vi.advanceTimersByTimeAsync(0);
    expect(await controller.saveProfile({}, { mode: "online", custom_status: null })).toBe(false);
    expect(controller.state.profileSave).toEqual({ busy: false, error: "Никнейм занят" });

    controller.dispose();
    create({ updateProfile, setPresence: async () => Promise.reject(new Error("")) });
    await vi.advanceTimersByTimeAsync(0);
    expect(await controller.saveProfile({}, { mode: "online", custom_status: null })).toBe(false);
    expect(controller.state.profileSave.error).toBe(PROFILE_SAVE_FAILED);
    // The profile itself was saved and reported.
    expect(updated).toHaveLength(2);
  });
});
