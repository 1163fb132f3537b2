import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { png } from "../preview/testImages.ts";
import { MessageTextWithEmoji } from "./CommunityEmoji.tsx";
import { CommunityAssetManager } from "./CommunityAssetManager.tsx";

const SPACE = "1a2b3c4d-0000-4000-8000-00000000000a";
const GOOD = "5e6f7a8b-0000-4000-8000-00000000000b";
const FAKE = "5e6f7a8b-0000-4000-8000-00000000000c";

let host: HTMLElement;
let fake: FakeFetch;

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:emoji/${++n}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("MessageTextWithEmoji", () => {
  it("draws a checked PNG, keeps the name for bytes that only claim to be one, and revokes on unmount", async () => {
    fake = installFetch((url) =>
      new Response(url.includes(GOOD) ? png(8, 8) : new Uint8Array([0x3c, 0x73, 0x76, 0x67, 0x2f, 0x3e]), { headers: { "Content-Type": "image/png" } }),
    );
    act(() => render(<p><MessageTextWithEmoji content={`a [e:${SPACE}:${GOOD}:party] b [e:${SPACE}:${FAKE}:svg_in_disguise] c`} /></p>, host));
    expect(host.textContent).toBe("a :party: b :svg_in_disguise: c");
    await flush();
    const img = host.querySelector("img.server-inline-emoji");
    expect([img?.getAttribute("alt"), img?.getAttribute("title"), img?.getAttribute("width")]).toEqual([":party:", ":party:", "28"]);
    expect(host.textContent).toBe("a  b :svg_in_disguise: c");
    // Only the checked picture became an object URL.
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
    act(() => render(null, host));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:emoji/1");
  });
});

describe("CommunityAssetManager", () => {
  const ITEM = { id: GOOD, space_id: SPACE, name: "party", kind: "sound" };

  const mount = (extra: { prompt?: () => string | null; confirm?: () => boolean } = {}) =>
    act(() => render(<CommunityAssetManager spaceId={SPACE} {...extra} />, host));
  const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text)!;
  const lists = () => fake.calls.filter((c) => (c.init.method ?? "GET") === "GET" && c.url.includes("/assets?kind="));

  it("lists a kind, and adds, renames and deletes one operation at a time, reloading after each", async () => {
    let release: (() => void) | null = null;
    fake = installFetch((url, init) => {
      const method = init.method ?? "GET";
      if (method === "GET" && url.includes("/media")) return new Response(null, { status: 404 });
      if (method === "GET") return json(200, { items: [ITEM, { ...ITEM, id: "bad" }] });
      if (method === "POST") return new Promise<Response>((r) => (release = () => r(json(200, ITEM))));
      if (method === "DELETE") return new Response(null, { status: 204 });
      return json(200, ITEM);
    });
    mount({ prompt: () => "renamed", confirm: () => true });
    await flush();
    const select = host.querySelector("select")!;
    act(() => {
      select.value = "sound";
      select.dispatchEvent(new Event("change"));
    });
    await flush();
    expect(lists().map((c) => c.url.split("?")[1])).toEqual(["kind=emoji", "kind=sound"]);
    expect(host.textContent).toContain("PCM WAV, до 10 секунд, 48 кГц, до 2 МБ.");
    // The malformed record is dropped.
    expect(host.querySelectorAll(".community-asset-list li")).toHaveLength(1);

    const [name, file] = host.querySelectorAll("input");
    expect(file!.getAttribute("accept")).toBe(".wav,audio/wav");
    const wav = new File([new Uint8Array([1, 2])], "a.wav", { type: "audio/wav" });
    act(() => {
      name!.value = "horn_1";
      name!.dispatchEvent(new Event("input"));
      Object.defineProperty(file!, "files", { value: [wav], configurable: true });
      file!.dispatchEvent(new Event("change"));
    });
    act(() => {
      host.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    });
    await flush();
    // While the upload runs, nothing else starts.
    expect(button("Удалить").disabled).toBe(true);
    const post = fake.calls.find((c) => c.init.method === "POST")!;
    expect(post.url).toContain(`/api/spaces/${SPACE}/assets?kind=sound&name=horn_1`);
    expect(post.init.body).toBe(wav);
    release!();
    await flush();
    expect((host.querySelector("input") as HTMLInputElement).value).toBe("");
    expect(lists()).toHaveLength(3);

    act(() => button("Переименовать").click());
    await flush();
    const patch = fake.calls.find((c) => c.init.method === "PATCH")!;
    expect([patch.url.endsWith(`/assets/${GOOD}`), patch.init.body]).toEqual([true, JSON.stringify({ name: "renamed" })]);
    act(() => button("Удалить").click());
    await flush();
    expect(fake.calls.filter((c) => c.init.method === "DELETE")).toHaveLength(1);
    expect(lists()).toHaveLength(5);
  });

  it("asks before deleting and shows a failure's message", async () => {
    fake = installFetch((_url, init) => ((init.method ?? "GET") === "GET" ? json(200, { items: [{ ...ITEM, kind: "emoji" }] }) : json(403, { detail: "Недостаточно прав" })));
    let answer = false;
    mount({ confirm: () => answer, prompt: () => "other" });
    await flush();
    act(() => button("Удалить").click());
    await flush();
    expect(fake.calls.filter((c) => c.init.method === "DELETE")).toHaveLength(0);
    answer = true;
    act(() => button("Удалить").click());
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Недостаточно прав");
  });
});
