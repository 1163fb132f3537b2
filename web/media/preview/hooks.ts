// Preview hooks of the views: a server picture (downloaded, verified, then
// shown within the budget) and a local file's thumbnail. A URL belongs to
// exactly one view, which releases it when it unmounts, when its file
// changes, when the picture fails to render or when the account changes.
import { useCallback, useEffect, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { downloadFile } from "../../net/download.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { errorText } from "./format.ts";
import { runPreviewTask } from "./limiter.ts";
import { IMAGE_PREVIEW_MAX_BYTES, isPreviewableImageType } from "./limits.ts";
import { createPreviewUrl, releasePreviewUrl, verifyImageBlob } from "./registry.ts";

export const PREVIEW_DOWNLOAD_ONLY = "Для этого изображения доступно только скачивание (превью до 10 МБ).";
export const PREVIEW_NOT_VERIFIABLE = "Предпросмотр не поддерживается или превышает лимит памяти. Файл можно скачать.";
export const PREVIEW_EVICTED = "Превью скрыто для ограничения памяти. Файл можно скачать.";
export const PREVIEW_RENDER_FAILED = "Не удалось показать изображение. Можно скачать файл.";
export const PREVIEW_UNAVAILABLE = "Предпросмотр недоступен";

/** A file as a message carries it. */
export interface ServerFile {
  id: string;
  size: number;
  media_type: string;
}

export interface ImagePreview {
  /** The object URL to show, or "". */
  url: string;
  /** What to show instead of the picture, or "". */
  error: string;
  busy: boolean;
  /** Call when the image element could not render the URL. */
  failed: () => void;
}

interface PreviewState {
  key: string;
  url: string;
  error: string;
  busy: boolean;
}

const IDLE: Omit<PreviewState, "key"> = { url: "", error: "", busy: false };

export function useImagePreview(file: ServerFile, active: boolean): ImagePreview {
  const key = JSON.stringify([file.id, file.size, file.media_type]);
  const [state, setState] = useState<PreviewState>({ key, ...IDLE });
  // The URL this view holds right now (at most one).
  const [holder] = useState(() => ({ url: "" }));

  useEffect(() => {
    const settle = (next: Omit<PreviewState, "key">) => setState({ key, ...next });
    if (!active || !isPreviewableImageType(file.media_type)) {
      settle(IDLE);
      return;
    }
    if (!(Number.isSafeInteger(file.size) && file.size > 0 && file.size <= IMAGE_PREVIEW_MAX_BYTES)) {
      settle({ ...IDLE, error: PREVIEW_DOWNLOAD_ONLY });
      return;
    }

    const controller = new AbortController();
    const snapshot = AccountGuard.snapshot();
    let mounted = true;
    const current = () => mounted && !controller.signal.aborted && AccountGuard.isCurrent(snapshot);
    const drop = () => {
      controller.abort();
      releasePreviewUrl(holder.url);
      holder.url = "";
    };
    // A preview of another account's file never stays on screen.
    const unsubscribe = AccountGuard.subscribe(() => {
      if (!mounted) return;
      drop();
      settle(IDLE);
    });

    settle({ ...IDLE, busy: true });
    const target = { id: file.id };
    runPreviewTask(controller.signal, async (signal) => {
      const blob = await downloadFile(target, signal, IMAGE_PREVIEW_MAX_BYTES);
      const verified = await verifyImageBlob(blob);
      if (!verified) throw new Error(PREVIEW_NOT_VERIFIABLE);
      return verified;
    }).then(
      (verified) => {
        if (!current()) return;
        try {
          const url = createPreviewUrl(verified, () => {
            if (holder.url !== url) return;
            holder.url = "";
            if (mounted) settle({ ...IDLE, error: PREVIEW_EVICTED });
          });
          holder.url = url;
          settle({ ...IDLE, url });
        } catch (error) {
          settle({ ...IDLE, error: errorText(error, PREVIEW_UNAVAILABLE) });
        }
      },
      (error: unknown) => {
        if (!current()) return;
        settle(isAbortError(error) ? IDLE : { ...IDLE, error: errorText(error, PREVIEW_UNAVAILABLE) });
      },
    );

    return () => {
      mounted = false;
      unsubscribe();
      drop();
    };
  }, [key, active]);

  const shown = state.key === key ? state.url : "";
  // Only the URL this render showed: a late error of an earlier picture must
  // not take the next one down.
  const failed = useCallback(() => {
    if (!shown || holder.url !== shown) return;
    releasePreviewUrl(shown);
    holder.url = "";
    setState({ key, ...IDLE, error: PREVIEW_RENDER_FAILED });
  }, [key, shown]);

  // Keyed by the file: another file never shows this one's state.
  if (state.key !== key || !active) return { ...IDLE, failed };
  return { url: state.url, error: state.error, busy: state.busy, failed };
}

/** A verified thumbnail of a local file, or "" (failures are silent). */
export function useLocalThumbnail(file: Blob | null | undefined): string {
  const [thumb, setThumb] = useState<{ file: Blob; url: string } | null>(null);

  useEffect(() => {
    if (!file) return;
    const snapshot = AccountGuard.snapshot();
    let mounted = true;
    let url = "";
    const drop = () => {
      releasePreviewUrl(url);
      url = "";
    };
    const unsubscribe = AccountGuard.subscribe(() => {
      mounted = false;
      drop();
      setThumb(null);
    });
    void verifyImageBlob(file).then((verified) => {
      if (!verified || !mounted || !AccountGuard.isCurrent(snapshot)) return;
      try {
        const made = createPreviewUrl(verified, () => {
          if (url !== made) return;
          url = "";
          if (mounted) setThumb(null);
        });
        url = made;
        setThumb({ file, url: made });
      } catch {
        // No room or not previewable: no thumbnail.
      }
    });
    return () => {
      mounted = false;
      unsubscribe();
      drop();
      setThumb(null);
    };
  }, [file]);

  return thumb !== null && thumb.file === file ? thumb.url : "";
}
