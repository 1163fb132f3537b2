import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import {
  PREVIEW_DOWNLOAD_ONLY,
  PREVIEW_EVICTED,
  PREVIEW_NOT_VERIFIABLE,
  PREVIEW_RENDER_FAILED,
  useImagePreview,
  useLocalThumbnail,
  type ImagePreview,
  type ServerFile,
} from "./hooks.ts";
import { IMAGE_PREVIEW_MAX_BYTES, PREVIEW_MAX_LIVE } from "./limits.ts";
import { previewRegistry } from "./registry.ts";
import { gif, png } from "./testImages.ts";

const ID = "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";
const PICTURE = png(4, 3);
const file = (over: Partial<ServerFile> = {}): ServerFile => ({ id: ID, size: PICTURE.length, media_type: "image/png", ...over });

let root: HTMLElement;
let created: Blob[];
let revoked: string[];
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  root = document.createElement("div");
  document.body.append(root);
  created = [];
  revoked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => (created.push(blob as Blob), `blob:page/${++n}`));
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  // Every view gave its URLs back.
  expect(previewRegistry.usage()).toEqual({ urls: 0, reservations: 0, bytes: 0, pixels: 0 });
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
async function until(done: () => boolean) {
  for (let i = 0; i < 50 && !done(); i++) await settle();
  expect(done()).toBe(true);
}

let seen: ImagePreview;
function Preview({ target, active = true }: { target: ServerFile; active?: boolean }) {
  seen = useImagePreview(target, active);
  return null;
}
const state = () => ({ url: seen.url, error: seen.error, busy: seen.busy });

describe("useImagePreview", () => {
  it("downloads, verifies and shows a picture, and gives the URL back on unmount", async () => {
    const fake = installFetch(() => new Response(PICTURE, { headers: { "Content-Type": "image/png" } }));
    act(() => render(<Preview target={file()} />, root));
    expect(state()).toEqual({ url: "", error: "", busy: true });
    await until(() => seen.url !== "");
    expect(state()).toEqual({ url: "blob:page/1", error: "", busy: false });
    expect(fake.calls.map((c) => c.url)).toEqual([expect.stringMatching(new RegExp(`/api/files/${ID}$`))]);
    expect(created.map((b) => b.type)).toEqual(["image/png"]);
    act(() => render(null, root));
    expect(revoked).toEqual(["blob:page/1"]);
  });

  it.each<[string, ServerFile, boolean, string]>([
    ["inactive", file(), false, ""],
    ["a document", file({ media_type: "application/pdf" }), true, ""],
    ["an SVG", file({ media_type: "image/svg+xml" }), true, ""],
    ["an empty picture", file({ size: 0 }), true, PREVIEW_DOWNLOAD_ONLY],
    ["a picture over 10 MiB", file({ size: IMAGE_PREVIEW_MAX_BYTES + 1 }), true, PREVIEW_DOWNLOAD_ONLY],
  ])("%s is not fetched", async (_name, target, active, error) => {
    const fake = installFetch(() => new Response(PICTURE));
    act(() => render(<Preview target={target} active={active} />, root));
    await settle();
    expect(state()).toEqual({ url: "", error, busy: false });
    expect(fake.calls).toEqual([]);
  });

  it.each<[string, () => Response, string]>([
    ["HTML served as a picture", () => new Response("<html><script>alert(1)</script>", { headers: { "Content-Type": "image/png" } }), PREVIEW_NOT_VERIFIABLE],
    ["an animated PNG", () => new Response(png(4, 3, [new Uint8Array([0, 0, 0, 8, 97, 99, 84, 76, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0])])), PREVIEW_NOT_VERIFIABLE],
    ["a missing file", () => new Response("", { status: 404 }), "Файл недоступен или удалён"],
  ])("%s stays download-only", async (_name, answer, error) => {
    installFetch(answer);
    act(() => render(<Preview target={file()} />, root));
    await until(() => !seen.busy);
    expect(state()).toEqual({ url: "", error, busy: false });
    expect(created).toEqual([]);
  });

  it("a picture that fails to render gives its URL back", async () => {
    installFetch(() => new Response(PICTURE));
    act(() => render(<Preview target={file()} />, root));
    await until(() => seen.url !== "");
    act(() => seen.failed());
    expect(state()).toEqual({ url: "", error: PREVIEW_RENDER_FAILED, busy: false });
    expect(revoked).toEqual(["blob:page/1"]);
  });

  it("an evicted preview tells its view", async () => {
    installFetch(() => new Response(PICTURE));
    act(() => render(<Preview target={file()} />, root));
    await until(() => seen.url !== "");
    const others: string[] = [];
    const blob = (await previewRegistry.verify(new Blob([gif()])))!;
    act(() => {
      for (let i = 0; i < PREVIEW_MAX_LIVE; i++) others.push(previewRegistry.createUrl(blob, () => {}));
    });
    expect(state()).toEqual({ url: "", error: PREVIEW_EVICTED, busy: false });
    others.forEach((url) => previewRegistry.releaseUrl(url));
  });

  it("another file never shows the previous one's picture", async () => {
    let answer = PICTURE;
    installFetch(() => new Response(answer));
    act(() => render(<Preview target={file()} />, root));
    await until(() => seen.url !== "");
    const staleFailed = seen.failed;
    answer = gif();
    act(() => render(<Preview target={file({ size: answer.length, media_type: "image/gif" })} />, root));
    expect(state()).toEqual({ url: "", error: "", busy: true });
    expect(revoked).toEqual(["blob:page/1"]);
    await until(() => seen.url !== "");
    expect(created.map((b) => b.type)).toEqual(["image/png", "image/gif"]);
    // A late render error of the first picture leaves the second alone.
    act(() => staleFailed());
    expect(state()).toEqual({ url: "blob:page/2", error: "", busy: false });
  });

  it("an account change drops a running preparation and a shown picture", async () => {
    let release!: () => void;
    installFetch(() => new Promise((resolve) => (release = () => resolve(new Response(PICTURE)))));
    act(() => render(<Preview target={file()} />, root));
    await settle();
    act(() => void TokenStore.write("other"));
    release?.();
    await settle();
    await settle();
    expect(state()).toEqual({ url: "", error: "", busy: false });
    expect(created).toEqual([]);

    installFetch(() => new Response(PICTURE));
    act(() => render(<Preview key="again" target={file()} />, root));
    await until(() => seen.url !== "");
    act(() => void TokenStore.write(null));
    expect(state()).toEqual({ url: "", error: "", busy: false });
    expect(revoked).toEqual(["blob:page/1"]);
  });
});

describe("useLocalThumbnail", () => {
  let thumb = "";
  function Thumb({ file }: { file: Blob | null }) {
    thumb = useLocalThumbnail(file);
    return null;
  }

  it("shows a verified local picture only for its file and gives it back", async () => {
    const picture = new File([PICTURE], "a.png", { type: "image/png" });
    act(() => render(<Thumb file={picture} />, root));
    await until(() => thumb !== "");
    expect(created.map((b) => [b.type, b === picture])).toEqual([["image/png", false]]);
    const page = new File(["<html>"], "b.png", { type: "image/png" });
    act(() => render(<Thumb file={page} />, root));
    expect([thumb, revoked]).toEqual(["", ["blob:page/1"]]);
    await settle();
    expect([thumb, created.length]).toEqual(["", 1]);
    act(() => render(<Thumb file={null} />, root));
    expect(thumb).toBe("");
  });

  it("is cleared when the budget evicts it", async () => {
    act(() => render(<Thumb file={new Blob([PICTURE])} />, root));
    await until(() => thumb !== "");
    const blob = (await previewRegistry.verify(new Blob([gif()])))!;
    const others: string[] = [];
    act(() => {
      for (let i = 0; i < PREVIEW_MAX_LIVE; i++) others.push(previewRegistry.createUrl(blob, () => {}));
    });
    expect(thumb).toBe("");
    others.forEach((url) => previewRegistry.releaseUrl(url));
  });
});
