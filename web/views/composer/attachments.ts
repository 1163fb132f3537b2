// The composer's side of attachments: a selection of chosen files waits here
// until it is confirmed (with the names typed for them) into the upload queue.
import { checkSelection, renameFile, type UploadQueue } from "./uploadQueue.ts";

export const SELECTION_PENDING = "Сначала добавьте выбранные вложения или очистите выбор";
export const ONE_FILE_FOR_REPLACEMENT = "Выберите один файл для замены";

export interface PendingFile {
  key: number;
  file: File;
  name: string;
}

export interface PendingSelection {
  files: PendingFile[];
  /** The queued entry this selection replaces, if any. */
  replaceKey: number | null;
}

let nextPendingKey = 1;

/** Adds chosen files to the pending selection after the count and size check. */
export function stageFiles(
  queued: number,
  pending: PendingSelection | null,
  chosen: readonly File[],
  replaceKey: number | null = null,
): { selection: PendingSelection } | { error: string } {
  const already = pending?.files ?? [];
  // A replacement takes the place of a queued file instead of adding one.
  const counted = (replaceKey ?? pending?.replaceKey ?? null) !== null ? queued - 1 : queued;
  const error = checkSelection(counted + already.length, chosen);
  if (error) return { error };
  const added = chosen.map((file) => ({ key: nextPendingKey++, file, name: file.name }));
  return { selection: { files: [...already, ...added], replaceKey: pending?.replaceKey ?? replaceKey } };
}

/** Renames the files by `names` (their own by default) and queues them; an error text keeps the selection. */
export function confirmSelection(queue: UploadQueue, selection: PendingSelection, names?: readonly string[]): string | null {
  const files: File[] = [];
  for (const [i, pending] of selection.files.entries()) {
    const renamed = renameFile(pending.file, names?.[i] ?? pending.name);
    if ("error" in renamed) return renamed.error;
    files.push(renamed.file);
  }
  if (selection.replaceKey !== null) {
    if (files.length !== 1) return ONE_FILE_FOR_REPLACEMENT;
    return queue.replace(selection.replaceKey, files[0]);
  }
  return queue.add(files);
}
