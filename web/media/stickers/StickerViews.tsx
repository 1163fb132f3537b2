// The views of a sticker's picture: the still image, the poster and the
// animated sticker that plays once on request. Pictures load only near the
// viewport, through the preview task limiter, and are verified and counted
// against the preview budget before an <img> sees them.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { runPreviewTask } from "../preview/limiter.ts";
import { createPreviewUrl, releasePreviewUrl, verifyImageBlob } from "../preview/registry.ts";
import { fetchAnimation } from "./animation.ts";
import { fetchStickerPicture } from "./api.ts";
import { AnimationPlayer, claimPlayback, releaseClaim } from "./player.ts";
import { sourceIdentity, STICKER_TEXTS, validateAnimationMetadata, type AnimationMetadata, type Sticker, type StickerSource } from "./records.ts";
import "./stickers.css";

export const VIEW_TEXTS = {
  loading: "Загрузка стикера…",
  poster: "Постер стикера",
  evicted: "Предпросмотр освобождён",
  unavailable: STICKER_TEXTS.unavailable,
  animationUnavailable: "Анимация недоступна",
  reducedMotion: "Уменьшение движения включено. ",
  noAutoplay: "Анимированный стикер. Автовоспроизведение выключено.",
} as const;

/** True once the element came within `margin` px of the viewport (at once without an observer). */
function useNear(ref: { current: Element | null }, margin: number): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    const element = ref.current;
    if (!element || near) return;
    if (typeof IntersectionObserver === "undefined") return setNear(true);
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: `${margin}px` },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near, margin]);
  return near;
}

/** Whether the element is on screen now (true without an observer). */
function useOnScreen(ref: { current: Element | null }): boolean {
  const [visible, setVisible] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => setVisible(entries.some((e) => e.isIntersecting)));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return visible;
}

/** Grows on every token change, so views can tell that the account changed under them. */
function useAccountChanged(): boolean {
  const [changed, setChanged] = useState(false);
  useEffect(() => AccountGuard.subscribe(() => setChanged(true)), []);
  return changed;
}

type PictureState = { phase: "waiting" } | { phase: "shown"; url: string } | { phase: "failed"; text: string };

/** The verified picture of `source` once `active`; the URL is released on unmount, change or eviction. */
function useStickerPicture(source: StickerSource, identity: string, active: boolean): PictureState {
  const [state, setState] = useState<{ key: string; value: PictureState }>({ key: identity, value: { phase: "waiting" } });
  const key = identity;
  useEffect(() => {
    if (!active) return;
    const controller = new AbortController();
    const snapshot = AccountGuard.snapshot();
    let url = "";
    let mounted = true;
    const settle = (value: PictureState) => mounted && setState({ key, value });
    const current = () => mounted && !controller.signal.aborted && AccountGuard.isCurrent(snapshot);
    settle({ phase: "waiting" });
    runPreviewTask(controller.signal, async (signal) => {
      const blob = await fetchStickerPicture(source, signal);
      const verified = await verifyImageBlob(blob);
      if (!verified) throw new Error(VIEW_TEXTS.unavailable);
      return verified;
    }).then(
      (verified) => {
        if (!current()) return;
        try {
          const made = createPreviewUrl(verified, () => {
            if (url !== made) return;
            url = "";
            settle({ phase: "failed", text: VIEW_TEXTS.evicted });
          });
          url = made;
          settle({ phase: "shown", url: made });
        } catch {
          settle({ phase: "failed", text: VIEW_TEXTS.unavailable });
        }
      },
      (error: unknown) => {
        if (!current() || isAbortError(error)) return;
        settle({ phase: "failed", text: VIEW_TEXTS.unavailable });
      },
    );
    return () => {
      mounted = false;
      controller.abort();
      releasePreviewUrl(url);
      url = "";
    };
  }, [key, active]);
  return state.key === key ? state.value : { phase: "waiting" };
}

export interface StickerPictureProps {
  source: StickerSource;
  name: string;
  identity: string;
  size?: number;
}

function Picture({ source, name, identity, size, margin, waiting, kind }: Required<StickerPictureProps> & { margin: number; waiting: string; kind: string }) {
  const root = useRef<HTMLSpanElement>(null);
  const near = useNear(root, margin);
  const changed = useAccountChanged();
  const state = useStickerPicture(source, identity, near && !changed);
  const [broken, setBroken] = useState("");
  const style = { width: size + "px", height: size + "px" };
  let body;
  if (changed) body = <span class="sticker-note">{VIEW_TEXTS.unavailable}</span>;
  else if (state.phase === "shown" && broken !== state.url)
    body = <img src={state.url} alt={"Стикер: " + name} width={size} height={size} draggable={false} onError={() => setBroken(state.url)} />;
  else if (state.phase === "failed" || (state.phase === "shown" && broken === state.url))
    body = <span class="sticker-note">{state.phase === "failed" ? state.text : VIEW_TEXTS.unavailable}</span>;
  else body = <span class="sticker-note" role="status">{waiting}</span>;
  return (
    <span ref={root} class={`sticker-picture ${kind}`} style={style}>
      {body}
    </span>
  );
}

/** A still sticker; loads once within 160 px of the viewport. */
export function StickerImage({ size = 144, ...props }: StickerPictureProps) {
  return <Picture {...props} size={size} margin={160} waiting={VIEW_TEXTS.loading} kind="sticker-image" />;
}

/** The still poster of a sticker; loads once within 120 px of the viewport. */
export function StickerPoster({ size = 96, ...props }: StickerPictureProps) {
  return <Picture {...props} size={size} margin={120} waiting={VIEW_TEXTS.poster} kind="sticker-poster" />;
}

const reducedMotionQuery = () => (typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null);

export interface AnimatedStickerProps extends StickerPictureProps {
  animation: unknown;
}

/** A sticker with an animation: the poster, and one loop on request. */
export function AnimatedSticker({ source, animation, name, identity, size = 144 }: AnimatedStickerProps) {
  const root = useRef<HTMLDivElement>(null);
  const motion = useRef<HTMLDivElement>(null);
  const onScreen = useOnScreen(root);
  const changed = useAccountChanged();
  const [playing, setPlaying] = useState(false);
  const [failure, setFailure] = useState("");
  const [reduced, setReduced] = useState(() => reducedMotionQuery()?.matches === true);
  let metadata: AnimationMetadata | null = null;
  try {
    metadata = validateAnimationMetadata(animation);
  } catch {
    metadata = null;
  }
  const [player] = useState(
    () =>
      new AnimationPlayer({
        attach: (image) => motion.current?.append(image),
        announce: (on) => setPlaying(on),
      }),
  );
  const pending = useRef<AbortController | null>(null);

  const stop = () => {
    pending.current?.abort();
    pending.current = null;
    releaseClaim(player);
    player.stop();
  };

  // Hidden page, page hide, leaving the viewport, a change of the motion preference: stop.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState !== "visible") stop();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", stop);
    const query = reducedMotionQuery();
    const onMotion = () => {
      setReduced(query?.matches === true);
      stop();
    };
    query?.addEventListener?.("change", onMotion);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", stop);
      query?.removeEventListener?.("change", onMotion);
      stop();
    };
  }, []);
  useEffect(() => {
    if (!onScreen) stop();
  }, [onScreen]);
  useEffect(() => {
    if (changed) stop();
  }, [changed]);

  const play = () => {
    if (!metadata || !onScreen || document.visibilityState !== "visible" || !document.hasFocus()) return;
    stop();
    setFailure("");
    const snapshot = AccountGuard.snapshot();
    const controller = new AbortController();
    pending.current = controller;
    claimPlayback(player, () => {
      controller.abort();
      if (pending.current === controller) pending.current = null;
    });
    fetchAnimation(source, metadata, controller.signal)
      .then(({ blob, cost }) => {
        if (controller.signal.aborted || !AccountGuard.isCurrent(snapshot)) return;
        pending.current = null;
        releaseClaim(player);
        return player.play(blob, cost);
      })
      .catch((error: unknown) => {
        if (controller.signal.aborted || isAbortError(error) || !AccountGuard.isCurrent(snapshot)) return;
        releaseClaim(player);
        setFailure(error instanceof Error && /Лимит предпросмотра/.test(error.message) ? error.message : VIEW_TEXTS.animationUnavailable);
      });
  };

  if (changed) return <span class="sticker-note">{VIEW_TEXTS.unavailable}</span>;
  const state = playing ? "playing" : "poster";
  return (
    <div ref={root} class="sticker-animated" data-state={state} style={{ width: size + "px" }}>
      <div class="sticker-stage" style={{ width: size + "px", height: size + "px" }}>
        <StickerPoster source={source} name={name} identity={identity} size={size} />
        <div ref={motion} class="sticker-motion" aria-hidden="true" />
      </div>
      <span class="sticker-hidden">{(reduced ? VIEW_TEXTS.reducedMotion : "") + VIEW_TEXTS.noAutoplay}</span>
      {metadata ? (
        <button
          type="button"
          class="sticker-play"
          disabled={!onScreen}
          aria-label={(playing ? "Остановить анимацию: " : "Воспроизвести один раз: ") + name}
          onClick={() => (playing ? stop() : play())}
        >
          {playing ? "Стоп" : "▶ Один раз"}
        </button>
      ) : (
        <span class="sticker-note">{VIEW_TEXTS.animationUnavailable}</span>
      )}
      {failure && (
        <span class="sticker-note" role="alert">
          {failure}
        </span>
      )}
    </div>
  );
}

export interface StickerViewProps {
  source: StickerSource;
  sticker: Pick<Sticker, "name" | "animation">;
  identity?: string;
  size?: number;
}

/** The animated view for a sticker with an animation, else the still image. */
export function StickerView({ source, sticker, identity, size }: StickerViewProps) {
  let key: string;
  try {
    key = identity ?? sourceIdentity(source);
  } catch {
    return <span class="sticker-note">{VIEW_TEXTS.unavailable}</span>;
  }
  return sticker.animation ? (
    <AnimatedSticker source={source} animation={sticker.animation} name={sticker.name} identity={key} size={size} />
  ) : (
    <StickerImage source={source} name={sticker.name} identity={key} size={size} />
  );
}
