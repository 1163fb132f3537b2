import { describe, expect, it } from "vitest";
import { abortError } from "../../net/abort.ts";
import {
  checkFileName,
  checkSelection,
  ENTRY_GONE,
  FILE_NAME_RULE,
  FILE_SIZE_RULE,
  renameFile,
  TOO_MANY_FILES,
  UPLOAD_PAUSED,
  UploadQueue,
} from "./uploadQueue.ts";

const file = (name: string, size = 3) => new File([new Uint8Array(size)], name, { type: "image/png", lastModified: 1234 });

/** An uploader whose requests the test answers one by one. */
function scriptedUploads() {
  const calls: { name: string; signal: AbortSignal; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const upload = (f: File, signal: AbortSignal) =>
    new Promise<never>((resolve, reject) => {
      calls.push({ name: f.name, signal, resolve: resolve as (v: unknown) => void, reject });
      signal.addEventListener("abort", () => reject(abortError()));
    });
  return { calls, upload };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const statuses = (q: UploadQueue) => q.state.entries.map((e) => `${e.file.name}:${e.status}${e.error ? ":" + e.error : ""}`);

describe("selection and name rules", () => {
  it.each([
    [3, 3, 1, TOO_MANY_FILES],
    [0, 5, 1, null],
    [0, 6, 1, TOO_MANY_FILES],
    [0, 1, 0, FILE_SIZE_RULE],
    [0, 1, 20 * 1024 * 1024, null],
    [0, 1, 20 * 1024 * 1024 + 1, FILE_SIZE_RULE],
  ])("%i queued + %i files of %i bytes -> %s", (queued, count, size, expected) => {
    const files = Array.from({ length: count }, () => ({ size }) as Blob);
    expect(checkSelection(queued, files)).toBe(expected);
  });

  it.each([
    ["  отчёт.pdf  ", "отчёт.pdf"],
    ["a/b.png", null],
    ["a\\b.png", null],
    ["tab\there", null],
    ["del\u007f", null],
    [".", null],
    ["..", null],
    ["   ", null],
    ["x".repeat(150), "x".repeat(150)],
    ["x".repeat(151), null],
  ])("name %j -> %j", (name, expected) => {
    expect(checkFileName(name)).toBe(expected);
  });

  it("keeps the file object for an unchanged name and copies type and time for another", () => {
    const original = file("cat.png");
    expect(renameFile(original, " cat.png ")).toEqual({ file: original });
    const renamed = renameFile(original, "dog.png");
    if (!("file" in renamed)) throw new Error("rename refused");
    expect(renamed.file).not.toBe(original);
    expect([renamed.file.name, renamed.file.type, renamed.file.lastModified, renamed.file.size]).toEqual(["dog.png", "image/png", 1234, 3]);
    expect(renameFile(original, "a/b")).toEqual({ error: FILE_NAME_RULE });
  });
});

describe("UploadQueue", () => {
  it("refuses a batch that would pass five files as a whole", () => {
    const { upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    expect(q.add([file("1"), file("2"), file("3")])).toBeNull();
    expect(q.add([file("4"), file("5"), file("6")])).toBe(TOO_MANY_FILES);
    expect(q.state.entries).toHaveLength(3);
  });

  it("uploads strictly one after another, batches included, and derives ready and attachments", async () => {
    const { calls, upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    q.add([file("a"), file("b")]);
    q.add([file("c")]);
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["a"]);
    expect(q.state).toMatchObject({ uploading: true, ready: false });
    calls[0].resolve({ id: "id-a" });
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["a", "b"]);
    calls[1].resolve({ id: "id-b" });
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["a", "b", "c"]);
    calls[2].resolve({ id: "id-c" });
    await settle();
    expect(q.state).toMatchObject({ uploading: false, ready: true });
    expect(q.state.attachments.map((a) => a.id)).toEqual(["id-a", "id-b", "id-c"]);
  });

  it("pauses the rest of a batch after a failure and uploads a retried entry again", async () => {
    const { calls, upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    q.add([file("1"), file("2"), file("3"), file("4")]);
    await settle();
    calls[0].resolve({ id: "one" });
    await settle();
    calls[1].reject(new Error("Нет места"));
    await settle();
    expect(calls).toHaveLength(2);
    expect(statuses(q)).toEqual(["1:ready", "2:failed:Нет места", `3:failed:${UPLOAD_PAUSED}`, `4:failed:${UPLOAD_PAUSED}`]);
    expect(q.state).toMatchObject({ uploading: false, ready: false });

    q.retry(q.state.entries[2].key);
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["1", "2", "3"]);
    calls[2].resolve({ id: "three" });
    await settle();
    expect(statuses(q)[2]).toBe("3:ready");
    // Only failed entries are retried.
    q.retry(q.state.entries[0].key);
    await settle();
    expect(calls).toHaveLength(3);
  });

  it.each([
    ["an answer without an id", { id: "" }, "Сервер не подтвердил загрузку файла"],
    ["an error without text", new Error(""), "Загрузка не удалась"],
  ])("fails on %s", async (_name, answer, text) => {
    const { calls, upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    q.add([file("x")]);
    await settle();
    if (answer instanceof Error) calls[0].reject(answer);
    else calls[0].resolve(answer);
    await settle();
    expect(statuses(q)).toEqual([`x:failed:${text}`]);
  });

  it("removing an entry during its upload aborts it, records nothing and goes on with the batch", async () => {
    const { calls, upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    q.add([file("a"), file("b")]);
    await settle();
    const late = calls[0];
    q.remove(q.state.entries[0].key);
    expect(late.signal.aborted).toBe(true);
    late.resolve({ id: "late" });
    await settle();
    expect(statuses(q)).toEqual(["b:uploading"]);
    expect(calls.map((c) => c.name)).toEqual(["a", "b"]);
  });

  it("replace aborts the entry's upload and uploads the new file under a new key in its place", async () => {
    const { calls, upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    q.add([file("a"), file("b")]);
    await settle();
    const oldKey = q.state.entries[0].key;
    expect(q.replace(oldKey, file("a2"))).toBeNull();
    expect(calls[0].signal.aborted).toBe(true);
    const entry = q.state.entries[0];
    expect([entry.file.name, entry.key === oldKey]).toEqual(["a2", false]);
    await settle();
    calls[1].resolve({ id: "b" });
    await settle();
    calls[2].resolve({ id: "a2" });
    await settle();
    expect(calls.map((c) => c.name)).toEqual(["a", "b", "a2"]);
    expect(q.state.attachments.map((a) => a.id)).toEqual(["a2", "b"]);

    expect(q.replace(oldKey, file("z"))).toBe(ENTRY_GONE);
    expect(q.replace(entry.key, file("empty", 0))).toBe(FILE_SIZE_RULE);
  });

  it("clear aborts everything and an empty queue is ready", async () => {
    const { calls, upload } = scriptedUploads();
    const q = new UploadQueue(upload);
    q.add([file("a"), file("b")]);
    await settle();
    q.clear();
    expect(calls[0].signal.aborted).toBe(true);
    await settle();
    expect(calls).toHaveLength(1);
    expect(q.state).toMatchObject({ entries: [], uploading: false, ready: true, attachments: [] });
  });
});
