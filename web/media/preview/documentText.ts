// A read-only look at the start of a small text document the user is about
// to send. Nothing in it is interpreted: strict UTF-8 without control
// characters, shown as plain text, or no preview at all.
import { TEXT_PREVIEW_BYTES } from "./limits.ts";

export interface DocumentText {
  text: string;
  /** The file is longer than what is shown. */
  truncated: boolean;
}

const TEXT_TYPES = new Set(["text/plain", "text/markdown", "text/csv", "application/json"]);
const TEXT_EXTENSION = /\.(txt|log|md|csv|json)$/i;
// Tab, line feed and carriage return are the only control characters allowed.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/;

export function isTextDocument(type: string, name: string): boolean {
  const essence = (type.split(";")[0] ?? "").trim().toLowerCase();
  return TEXT_TYPES.has(essence) || TEXT_EXTENSION.test(name);
}

/** The preview of `file` (named `name`), or null when it gets none. */
export async function readDocumentText(file: Blob, name: string): Promise<DocumentText | null> {
  try {
    if (!isTextDocument(file.type, name)) return null;
    const head = await file.slice(0, TEXT_PREVIEW_BYTES).arrayBuffer();
    // fatal: invalid bytes, and a character cut at the boundary, throw.
    const text = new TextDecoder("utf-8", { fatal: true }).decode(head);
    if (CONTROL.test(text)) return null;
    return { text, truncated: file.size > TEXT_PREVIEW_BYTES };
  } catch {
    return null;
  }
}
