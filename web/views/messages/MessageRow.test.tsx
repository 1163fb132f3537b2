import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { ChatMessage } from "../../net";
import { EditDrafts, MessageRow, type MessageRowProps } from "./MessageRow";

const ME = { id: "22222222-2222-4222-8222-222222222222", username: "tester" };
const message: ChatMessage = {
  id: "44444444-4444-4444-8444-000000000001",
  channel_id: "11111111-1111-4111-8111-111111111111",
  content: "старый текст",
  created_at: "2025-01-01T10:00:00Z",
  author: { ...ME, display_name: "Тестер", avatar_color: null },
  reactions: [{ emoji: "🔥", user_ids: [ME.id] }],
  attachments: [],
  is_pinned: false,
};

let root: HTMLElement;
let onEdit: Mock<(id: string, text: string) => void>;

function show(over: Partial<MessageRowProps> = {}) {
  const props: MessageRowProps = {
    message,
    compact: false,
    currentUser: ME,
    canModerate: false,
    onReply() {},
    onCopied() {},
    onCopyError() {},
    onEdit,
    onDelete() {},
    onReaction() {},
    onProfile() {},
    ...over,
  };
  act(() => render(<MessageRow {...props} />, root));
}

const box = () => root.querySelector<HTMLTextAreaElement>(".message-edit-input");
const button = (label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

function type(text: string) {
  act(() => {
    box()!.value = text;
    box()!.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const key = (k: string) => act(() => void box()!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  onEdit = vi.fn();
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

describe("editing a message", () => {
  it("disabled actions disable an open edit box, which keeps its text and saves once enabled again", () => {
    show();
    act(() => button("Редактировать").click());
    type("новый текст");
    show({ actionsDisabled: true });
    expect(box()?.disabled).toBe(true);
    expect(box()?.value).toBe("новый текст");
    expect([button("Редактировать").disabled, button("Удалить").disabled, root.querySelector<HTMLButtonElement>(".reaction")!.disabled]).toEqual([true, true, true]);
    key("Enter");
    expect(onEdit).not.toHaveBeenCalled();

    show({ actionsDisabled: false });
    expect(box()?.disabled).toBe(false);
    key("Enter");
    expect(onEdit).toHaveBeenCalledWith(message.id, "новый текст");
    expect(box()).toBeNull();
  });

  it("a row that leaves the page and comes back has its open box and text again", () => {
    const drafts = new EditDrafts();
    show({ editDrafts: drafts });
    act(() => button("Редактировать").click());
    type("наполовину");
    act(() => render(null, root));
    show({ editDrafts: drafts });
    expect(box()?.value).toBe("наполовину");
    key("Escape");
    expect(box()).toBeNull();
    act(() => render(null, root));
    show({ editDrafts: drafts });
    expect(box()).toBeNull();
  });

  it.each([
    ["the same text", "старый текст"],
    ["blanks", "   "],
  ])("editing to %s sends nothing", (_name, text) => {
    show();
    act(() => button("Редактировать").click());
    type(text);
    key("Enter");
    expect(onEdit).not.toHaveBeenCalled();
    expect(box()).toBeNull();
  });
});

describe("a voice note in the row", () => {
  const NOTE_ID = "55555555-5555-4555-8555-000000000001";
  const note = { attachment_id: NOTE_ID, media_type: "audio/mp4", size: 9, duration_ms: 4_000, waveform: new Array(64).fill(100) };
  const audioFile = { id: NOTE_ID, filename: "voice.webm", size: 9, media_type: "audio/mp4" };
  const other = { id: "55555555-5555-4555-8555-000000000002", filename: "a.pdf", size: 3, media_type: "application/pdf" };

  beforeEach(() => {
    vi.stubGlobal("fetch", () => new Promise(() => {}));
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["its attachment matches", note, [audioFile, other], true, ["a.pdf"]],
    ["its attachment has another size", note, [{ ...audioFile, size: 8 }], false, ["voice.webm"]],
    ["its attachment has another type", note, [{ ...audioFile, media_type: "audio/webm" }], false, ["voice.webm"]],
    ["no attachment is its file", note, [other], false, ["a.pdf"]],
    ["the record has 63 bars", { ...note, waveform: new Array(63).fill(1) }, [audioFile], false, ["voice.webm"]],
  ])("shows the player only when %s", (_name, voice_note, attachments, shown, files) => {
    show({ message: { ...message, content: "[Голосовое сообщение]", voice_note, attachments } });
    expect(root.querySelector(".voice-note") !== null).toBe(shown);
    expect(root.querySelector(".message-text")).toBeNull();
    expect(root.textContent).toContain(files[0]);
    if (shown) expect(root.textContent).not.toContain("voice.webm");
  });
});
