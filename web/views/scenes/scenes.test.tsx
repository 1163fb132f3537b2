import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { writeZv } from "../../shell/season";
import { SceneEditor, type SceneEditorApi } from "./SceneEditor";
import { DEFAULT_SCENE, drawnLandscape, readScene, SceneApi, sceneJoinSound, type SpaceScene } from "./scene";
import { SceneArt } from "./SceneArt";
import { useSpaceScene, type SceneReader } from "./useSpaceScene";

const SPACE = "7a1d3f20-0000-4000-8000-000000000001";
const OTHER = "7a1d3f20-0000-4000-8000-000000000002";

let host: HTMLElement;
const flush = async () => {
  for (let i = 0; i < 4; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  localStorage.clear();
});

describe("scene records", () => {
  it.each([
    [{ landscape: "orbit", sound: "bells" }, { landscape: "orbit", sound: "bells" }],
    [{ landscape: "none", sound: "mute", extra: 1 }, { landscape: "none", sound: "mute" }],
    [{ landscape: "moon", sound: "bells" }, null],
    [{ landscape: "city", sound: "loud" }, null],
    [{ landscape: "city" }, null],
    [{ landscape: ["city"], sound: "mute" }, null],
    ["city", null],
    [null, null],
  ])("%j reads as %j", (answer, expected) => {
    expect(readScene(answer)).toEqual(expected);
  });

  it.each([
    ["none", "frost", "glacier"],
    ["none", "fir", "pines"],
    ["none", "berry", "city"],
    ["none", null, null],
    ["orbit", "frost", "orbit"],
    ["city", null, "city"],
  ] as const)("landscape %s under the season %s draws %s", (landscape, season, drawn) => {
    expect(drawnLandscape(landscape, season)).toBe(drawn);
  });

  it("the art of none under the chosen frost theme is the glacier, hidden from assistive technology", () => {
    writeZv("winter", "frost");
    act(() => render(<SceneArt landscape="none" small />, host));
    const art = host.querySelector(".zv-cardscape")!;
    expect(art.className).toBe("zv-cardscape zv-scene-none zv-server-art");
    expect(art.getAttribute("aria-hidden")).toBe("true");
    expect(art.querySelector("svg")?.getAttribute("data-scene")).toBe("glacier");
  });

  it("a scene's mute silences the join sound of its own community only", () => {
    const scene: SpaceScene = { landscape: "none", sound: "mute" };
    expect(sceneJoinSound(scene, SPACE, SPACE)).toBe("mute");
    expect(sceneJoinSound(scene, OTHER, SPACE)).toBe("inherit");
    expect(sceneJoinSound(scene, null, SPACE)).toBe("inherit");
  });

  it("the calls put the id through the path check and PUT the whole scene", async () => {
    const calls: [string, RequestInit][] = [];
    installFetch((url, init) => (calls.push([url, init]), init.method === "PUT" ? new Response(null, { status: 204 }) : json(200, { landscape: "city", sound: "crystal" })));
    expect(await SceneApi.read(SPACE)).toEqual({ landscape: "city", sound: "crystal" });
    await SceneApi.save(SPACE, { landscape: "pines", sound: "mute" });
    expect(calls.map(([url, init]) => [new URL(url).pathname, init.method ?? "GET", init.body ?? null])).toEqual([
      [`/api/spaces/${SPACE}/scene`, "GET", null],
      [`/api/spaces/${SPACE}/scene`, "PUT", '{"landscape":"pines","sound":"mute"}'],
    ]);
    await expect(SceneApi.read("../admin")).rejects.toThrow("Некорректный идентификатор");
  });
});

describe("useSpaceScene", () => {
  function Probe(props: { spaceId: string | null; reader: SceneReader }) {
    const scene = useSpaceScene(props.spaceId, props.reader);
    return <p>{`${scene.landscape}/${scene.sound}`}</p>;
  }

  it("keeps the last accepted scene through bad answers and failures, and reads again on zv:scene and focus", async () => {
    const answers: (() => Promise<SpaceScene | null>)[] = [];
    const reads: string[] = [];
    const reader: SceneReader = { read: (id) => (reads.push(id), (answers.shift() ?? (async () => DEFAULT_SCENE))()) };
    answers.push(async () => ({ landscape: "orbit", sound: "bells" }));
    act(() => render(<Probe spaceId={SPACE} reader={reader} />, host));
    await flush();
    expect(host.textContent).toBe("orbit/bells");

    answers.push(async () => null);
    window.dispatchEvent(new Event("zv:scene"));
    await flush();
    expect(host.textContent).toBe("orbit/bells");

    answers.push(async () => Promise.reject(new Error("offline")));
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(host.textContent).toBe("orbit/bells");

    answers.push(async () => ({ landscape: "city", sound: "mute" }));
    window.dispatchEvent(new Event("zv:scene"));
    await flush();
    expect(host.textContent).toBe("city/mute");

    // Another community starts from the default, not from this one's scene.
    answers.push(() => new Promise(() => {}));
    act(() => render(<Probe spaceId={OTHER} reader={reader} />, host));
    await flush();
    expect(host.textContent).toBe("none/inherit");
    expect(reads).toEqual([SPACE, SPACE, SPACE, SPACE, OTHER]);
  });

  it("a read is aborted when a newer one starts, and its late answer is dropped", async () => {
    const signals: AbortSignal[] = [];
    const resolvers: ((s: SpaceScene) => void)[] = [];
    const reader: SceneReader = {
      read: (_id, signal) => {
        signals.push(signal);
        return new Promise((resolve) => resolvers.push(resolve));
      },
    };
    act(() => render(<Probe spaceId={SPACE} reader={reader} />, host));
    await flush();
    window.dispatchEvent(new Event("zv:scene"));
    await flush();
    expect(signals.map((s) => s.aborted)).toEqual([true, false]);
    resolvers[1]({ landscape: "glacier", sound: "crystal" });
    resolvers[0]({ landscape: "orbit", sound: "bells" });
    await flush();
    expect(host.textContent).toBe("glacier/crystal");
  });
});

describe("SceneEditor", () => {
  const button = (label: string) => [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;

  function editor(api: SceneEditorApi) {
    act(() => render(<SceneEditor spaceId={SPACE} api={api} />, host));
  }

  it("saves the whole scene, tells the page and confirms; the form is disabled while saving", async () => {
    let finish!: () => void;
    const saved: SpaceScene[] = [];
    const events: string[] = [];
    const onScene = () => events.push("zv:scene");
    window.addEventListener("zv:scene", onScene);
    editor({
      read: async () => ({ landscape: "none", sound: "inherit" }),
      save: (_id, scene) => (saved.push(scene), new Promise<void>((r) => (finish = r))),
    });
    await flush();
    act(() => button("Орбита").click());
    act(() => button("Тишина").click());
    expect(button("Орбита").getAttribute("aria-pressed")).toBe("true");
    act(() => button("Применить к серверу").click());
    await flush();
    expect(button("Применить к серверу").disabled).toBe(true);
    expect(button("Лес").disabled).toBe(true);
    finish();
    await flush();
    window.removeEventListener("zv:scene", onScene);
    expect(saved).toEqual([{ landscape: "orbit", sound: "mute" }]);
    expect(events).toEqual(["zv:scene"]);
    expect(host.querySelector('[role="status"]')?.textContent).toBe("Сохранено для всех участников");
    expect(button("Применить к серверу").disabled).toBe(false);
  });

  it("a refused save keeps the chosen scene with its error text", async () => {
    editor({
      read: async () => ({ landscape: "city", sound: "bells" }),
      save: async () => Promise.reject(new Error("Недостаточно прав")),
    });
    await flush();
    act(() => button("Ледник").click());
    act(() => button("Применить к серверу").click());
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Не удалось сохранить оформление");
    expect(button("Ледник").getAttribute("aria-pressed")).toBe("true");
    expect(button("Бубенцы").getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["a failed read", () => Promise.reject(new Error("offline"))],
    ["an answer with unknown values", async () => null],
  ])("%s shows the load error and offers nothing to save", async (_, read) => {
    editor({ read, save: vi.fn() });
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Не удалось загрузить оформление сервера");
    expect(button("Применить к серверу")).toBeUndefined();
  });
});
