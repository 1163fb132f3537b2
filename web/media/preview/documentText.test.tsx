import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readDocumentText } from "./documentText.ts";
import { DOCUMENT_PREVIEW_TRUNCATED, DOCUMENT_STAYS_FILE, DocumentTextPreview } from "./DocumentTextPreview.tsx";
import { TEXT_PREVIEW_BYTES } from "./limits.ts";

const blob = (parts: BlobPart[], type = "") => new Blob(parts, { type });
const utf8 = (text: string) => new TextEncoder().encode(text);

describe("readDocumentText", () => {
  it.each<[string, Blob, string, { text: string; truncated: boolean } | null]>([
    ["a .txt file", blob(["привет\r\n\tмир"]), "note.txt", { text: "привет\r\n\tмир", truncated: false }],
    ["an upper-case extension", blob(["x"]), "BUILD.LOG", { text: "x", truncated: false }],
    ["a typed document without an extension", blob(["a,b"], "text/csv"), "table", { text: "a,b", truncated: false }],
    ["a typed document with parameters", blob(['{"a":1}'], "application/json; charset=utf-8"), "data", { text: '{"a":1}', truncated: false }],
    ["markup shown as text", blob(["<b onclick=x>hi</b>"]), "page.md", { text: "<b onclick=x>hi</b>", truncated: false }],
    ["a longer file: its first 16 KiB", blob(["a".repeat(TEXT_PREVIEW_BYTES), "rest"]), "big.txt", { text: "a".repeat(TEXT_PREVIEW_BYTES), truncated: true }],
    ["invalid UTF-8", blob([new Uint8Array([0x61, 0xff, 0x62])]), "bad.txt", null],
    ["a character cut at 16 KiB", blob(["a".repeat(TEXT_PREVIEW_BYTES - 1), "я"]), "cut.txt", null],
    ["a control character", blob(["ring\u0007"]), "bell.txt", null],
    ["an escape character", blob(["\u001b[31m"]), "ansi.log", null],
    ["a NUL byte", blob([new Uint8Array([0x61, 0])]), "nul.csv", null],
    ["HTML", blob(["<script>1</script>"], "text/html"), "page.html", null],
    ["a PDF", blob(["%PDF-1.7"], "application/pdf"), "doc.pdf", null],
    ["a name that only contains the extension", blob(["x"]), "txt", null],
  ])("%s", async (_name, file, name, expected) => {
    expect(await readDocumentText(file, name)).toEqual(expected);
  });

  it("reads only the first 16 KiB", async () => {
    const file = blob([utf8("a".repeat(3 * TEXT_PREVIEW_BYTES))]);
    const ends: unknown[] = [];
    const slice = file.slice.bind(file);
    file.slice = (start?: number, end?: number) => (ends.push(end), slice(start, end));
    expect((await readDocumentText(file, "a.txt"))?.text.length).toBe(TEXT_PREVIEW_BYTES);
    expect(ends).toEqual([TEXT_PREVIEW_BYTES]);
  });
});

describe("DocumentTextPreview", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });
  const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));

  it("shows text as text, with the note for a longer file", async () => {
    act(() => render(<DocumentTextPreview file={blob(["<img src=x onerror=alert(1)>", "a".repeat(TEXT_PREVIEW_BYTES)])} name="x.txt" />, root));
    await settle();
    expect(root.querySelector("pre")?.textContent).toMatch(/^<img src=x onerror=alert\(1\)>a+$/);
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toContain(DOCUMENT_PREVIEW_TRUNCATED);
  });

  it("says the document stays a file, and never shows the previous file's text", async () => {
    act(() => render(<DocumentTextPreview file={blob(["first"])} name="a.txt" />, root));
    await settle();
    expect(root.querySelector("pre")?.textContent).toBe("first");
    act(() => render(<DocumentTextPreview file={blob([new Uint8Array([0xc3])])} name="b.txt" />, root));
    expect(root.textContent).toBe("");
    await settle();
    expect([root.querySelector("pre"), root.textContent]).toEqual([null, DOCUMENT_STAYS_FILE]);
  });
});
