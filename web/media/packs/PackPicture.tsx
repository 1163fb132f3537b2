// A pack sticker's still picture from its source: fetched once it comes near
// the viewport, checked, verified and counted against the preview budget.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { runPreviewTask } from "../preview/limiter.ts";
import { createPreviewUrl, releasePreviewUrl, verifyImageBlob } from "../preview/registry.ts";
import { stickerSourcePath, type StickerSource } from "./records.ts";
import { fetchPoster } from "./transport.ts";

export const PICTURE_LOADING = "Загрузка стикера…";
export const PICTURE_UNAVAILABLE = "Стикер недоступен";
export const PICTURE_EVICTED = "Предпросмотр освобождён";

export interface PackPictureProps {
  source: StickerSource;
  name: string;
  size?: number;
}

type Shown = { phase: "waiting" | "loading" } | { phase: "shown"; url: string } | { phase: "failed"; text: string };

export function PackPicture({ source, name, size = 96 }: PackPictureProps) {
  const box = useRef<HTMLSpanElement>(null);
  const [near, setNear] = useState(false);
  const [shown, setShown] = useState<Shown>({ phase: "waiting" });
  let key = "";
  try {
    key = stickerSourcePath(source);
  } catch {
    key = "";
  }

  useEffect(() => {
    const element = box.current;
    if (!element || typeof IntersectionObserver === "undefined") return setNear(true);
    const watch = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: "160px" });
    watch.observe(element);
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    if (!near) return;
    if (key === "") return setShown({ phase: "failed", text: PICTURE_UNAVAILABLE });
    const controller = new AbortController();
    const owner = AccountGuard.snapshot();
    let url = "";
    setShown({ phase: "loading" });
    const stop = AccountGuard.subscribe(() => {
      controller.abort();
      setShown({ phase: "failed", text: PICTURE_UNAVAILABLE });
    });
    runPreviewTask(controller.signal, async (signal) => {
      const picture = await fetchPoster(source, signal);
      const verified = await verifyImageBlob(picture);
      if (!verified) throw new TypeError(PICTURE_UNAVAILABLE);
      return verified;
    }).then(
      (verified) => {
        if (controller.signal.aborted || !AccountGuard.isCurrent(owner)) return;
        url = createPreviewUrl(verified, () => {
          url = "";
          setShown({ phase: "failed", text: PICTURE_EVICTED });
        });
        setShown({ phase: "shown", url });
      },
      (error) => {
        if (!controller.signal.aborted && !isAbortError(error)) setShown({ phase: "failed", text: PICTURE_UNAVAILABLE });
      },
    );
    return () => {
      stop();
      controller.abort();
      if (url) releasePreviewUrl(url);
    };
  }, [near, key]);

  return (
    <span ref={box} class="pack-picture" style={{ width: `${size}px`, height: `${size}px` }}>
      {shown.phase === "shown" ? (
        <img
          src={shown.url}
          alt={`Стикер: ${name}`}
          width={size}
          height={size}
          onError={() => {
            releasePreviewUrl(shown.url);
            setShown({ phase: "failed", text: PICTURE_UNAVAILABLE });
          }}
        />
      ) : (
        <span class="pack-picture__note">{shown.phase === "failed" ? shown.text : PICTURE_LOADING}</span>
      )}
    </span>
  );
}
