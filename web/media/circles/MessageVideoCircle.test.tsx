import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../net/messageRecord.ts";
import { installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { KeptMediaList } from "./KeptMediaCard.tsx";
import { MessageVideoCircle } from "./MessageVideoCircle.tsx";

const ID = "0b8f6c2e-1d2a-4c3b-9e4f-00000000c1c1";
const BINDING = "0b8f6c2e-1d2a-4c3b-9e4f-00000000b1b1";
const circle = { attachment_id: ID, media_type: "video/mp4", size: 40, duration_ms: 2400, width: 512, height: 512, poster_size: 6, poster_media_type: "image/jpeg" };
const message = (extra: Partial<ChatMessage>): ChatMessage =>
  ({ id: "m", content: "", created_at: "2026-01-01T00:00:00Z", author: {}, reactions: [], attachments: [], is_pinned: false, ...extra }) as ChatMessage;

let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  installFetch(() => "hang");
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
});

describe("message circles and kept media", () => {
  it("shows a circle only when its record is valid and matches its attachment", () => {
    const cases: [Partial<ChatMessage>, boolean][] = [
      [{ video_circle: circle }, true],
      [{ video_circle: circle, attachments: [{ id: ID, filename: "c.mp4", size: 40, media_type: "video/mp4" }] }, true],
      [{ video_circle: circle, attachments: [{ id: ID, filename: "c.mp4", size: 41, media_type: "video/mp4" }] }, false],
      [{ video_circle: { ...circle, width: 640 } }, false],
      [{ video_circle: { ...circle, size: 8_388_609 } }, false],
    ];
    for (const [extra, shown] of cases) {
      act(() => render(<MessageVideoCircle message={message(extra)} />, root));
      expect(!!root.querySelector(".video-circle"), JSON.stringify(extra)).toBe(shown);
      if (!shown) expect(root.textContent).toBe("Видеосообщение недоступно; скачайте оригинал");
    }
    act(() => render(<MessageVideoCircle message={message({})} />, root));
    expect(root.innerHTML).toBe("");
  });

  it("shows one card per kept item with its name and size, a kept circle as a player; a bad list as unavailable", () => {
    const file = (n: number, extra = {}) => ({
      binding_id: `0b8f6c2e-1d2a-4c3b-9e4f-0000000000${String(n).padStart(2, "0")}`,
      kind: "file",
      filename: `f${n}.pdf`,
      media_type: "application/pdf",
      size: 2048,
      asset_ref: { kind: "retained", binding_id: `0b8f6c2e-1d2a-4c3b-9e4f-0000000000${String(n).padStart(2, "0")}` },
      ...extra,
    });
    const { attachment_id: _, ...meta } = circle;
    const kept = [file(1), { ...file(2), filename: "video-circle.mp4", media_type: "video/mp4", size: 40, video_circle: meta, binding_id: BINDING, asset_ref: { kind: "retained", binding_id: BINDING } }];
    act(() => render(<KeptMediaList value={kept} />, root));
    const cards = root.querySelectorAll(".kept-media");
    expect(cards).toHaveLength(2);
    expect(cards[0].querySelector(".kept-media-head")!.textContent).toBe("f1.pdf2 КБ");
    expect(cards[1].querySelector(".video-circle")).not.toBeNull();

    for (const bad of [Array.from({ length: 8 }, (_, i) => file(i + 1)), [file(1, { size: 0 })], [{ ...file(1), video_circle: { ...meta, width: 500 } }]]) {
      act(() => render(<KeptMediaList value={bad} />, root));
      expect(root.textContent).toBe("Вложение недоступно");
    }
  });
});
