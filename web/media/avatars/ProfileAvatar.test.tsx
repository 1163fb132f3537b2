import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invalidateProfiles } from "../../net/profiles.ts";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { profileFinish } from "./finish.ts";
import { ProfileAvatar, type AvatarUser } from "./ProfileAvatar.tsx";

const MIRA: AvatarUser = { id: "0b9c2f4e-1111-4a5b-8c6d-7e8f9a0b1c2d", username: "mira", display_name: "мира", avatar_color: "#ff74c8" };
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);

let host: HTMLElement;
let avatarId = "mira-1";
let fake: FakeFetch;

const flush = async () => {
  for (let i = 0; i < 6; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const profiles = () => fake.calls.filter((c) => /\/api\/profiles\/[0-9a-f-]{36}$/.test(c.url));
const pictures = () => fake.calls.filter((c) => c.url.includes("/assets/file/"));

beforeEach(() => {
  resetAccount();
  TokenStore.write("token-a");
  avatarId = "mira-1";
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:avatar/${++n}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  fake = installFetch((url) =>
    url.includes("/assets/file/")
      ? new Response(PNG, { headers: { "Content-Type": "image/png" } })
      : json(200, { id: MIRA.id, display_name: "Мира", username: "mira", banner_color: "#116960", assets: { avatar: avatarId, banner: null } }),
  );
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  invalidateProfiles();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("ProfileAvatar", () => {
  it("twenty avatars of one user cost one profile read and one picture download", async () => {
    act(() => render(<>{[...Array(20)].map((_, i) => <ProfileAvatar key={i} user={MIRA} size={32} status="online" />)}</>, host));
    // Colour and initials until the picture is there.
    expect(host.querySelector(".zv-avatar")?.textContent).toBe("МИ");
    await flush();
    expect([profiles().length, pictures().length]).toEqual([1, 1]);
    const imgs = [...host.querySelectorAll<HTMLImageElement>(".zv-avatar img")];
    expect(imgs.map((i) => i.getAttribute("src"))).toEqual(Array(20).fill("blob:avatar/1"));
    expect(host.querySelector(".zv-avatar")?.getAttribute("data-ring")).toBe("jade");
    expect(host.querySelectorAll(".zv-avatar-dot[data-status='online']")).toHaveLength(20);
  });

  it("a picture that fails to display gives the initials back", async () => {
    act(() => render(<ProfileAvatar user={MIRA} />, host));
    await flush();
    act(() => void host.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(host.querySelector("img")).toBeNull();
    expect(host.textContent).toBe("МИ");
  });

  it("a new avatar of the user is read again and shown everywhere", async () => {
    act(() => render(<>{[<ProfileAvatar key="a" user={MIRA} />, <ProfileAvatar key="b" user={MIRA} />]}</>, host));
    await flush();
    avatarId = "mira-2";
    act(() => invalidateProfiles(MIRA.id));
    await flush();
    expect(pictures().map((c) => c.url.split("/").pop())).toEqual(["mira-1", "mira-2"]);
    expect([...host.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["blob:avatar/2", "blob:avatar/2"]);
  });

  it("stops the profile read when every avatar of the user goes away", async () => {
    fake = installFetch(() => "hang");
    act(() => render(<>{[<ProfileAvatar key="a" user={MIRA} />, <ProfileAvatar key="b" user={MIRA} />]}</>, host));
    await flush();
    expect(profiles()).toHaveLength(1);
    act(() => render(null, host));
    await flush();
    expect(profiles()[0].init.signal?.aborted).toBe(true);
  });

  it("reads nothing for a group's pseudo-user or without a token", async () => {
    act(() => render(<ProfileAvatar user={{ ...MIRA, username: "group" }} />, host));
    await flush();
    TokenStore.write(null);
    act(() => render(<ProfileAvatar user={MIRA} />, host));
    await flush();
    expect(fake.calls).toEqual([]);
  });

  it("rings only for a colour of the palette, in any letter case", () => {
    expect([profileFinish("#5241A6"), profileFinish(" #a23f57 "), profileFinish("#6554c0"), profileFinish(null)]).toEqual(["orbit", "flare", null, null]);
  });
});
