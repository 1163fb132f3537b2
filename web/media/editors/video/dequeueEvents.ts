// The desktop shell's engine (Chromium 102) has WebCodecs without the
// "dequeue" event (Chromium 106), on which the media library waits for
// back-pressure while it decodes and encodes. There the codec classes are
// replaced by subclasses that dispatch it whenever the queue may have shrunk:
// after each output, and on a short poll while requests wait.

const CODECS = {
  VideoDecoder: "decodeQueueSize",
  AudioDecoder: "decodeQueueSize",
  VideoEncoder: "encodeQueueSize",
  AudioEncoder: "encodeQueueSize",
} as const;

const POLL_MS = 5;

type Scope = Record<string, unknown>;
type CodecInit = { output: (...args: unknown[]) => void; error: (error: unknown) => void };
interface NativeCodec {
  readonly state: string;
  decode?(...args: unknown[]): void;
  encode?(...args: unknown[]): void;
  close(): void;
}
type NativeClass = new (init: CodecInit) => NativeCodec;

/** Installs the stand-in where a codec class lacks events; elsewhere does nothing. */
export function installDequeueEvents(scope: Scope = globalThis as unknown as Scope): void {
  for (const [name, queueKey] of Object.entries(CODECS)) {
    const Native = scope[name] as NativeClass | undefined;
    if (typeof Native !== "function" || "addEventListener" in Native.prototype) continue;
    const method = queueKey === "decodeQueueSize" ? "decode" : "encode";

    class WithDequeue extends Native {
      readonly #events = new EventTarget();
      #timer: ReturnType<typeof setInterval> | null = null;
      #last = 0;

      constructor(init: CodecInit) {
        let self: WithDequeue | null = null;
        super({
          ...init,
          output: (...args: unknown[]) => {
            try {
              init.output(...args);
            } finally {
              if (self) self.#dequeued();
            }
          },
        });
        self = this;
      }

      addEventListener(...args: Parameters<EventTarget["addEventListener"]>): void {
        this.#events.addEventListener(...args);
      }

      removeEventListener(...args: Parameters<EventTarget["removeEventListener"]>): void {
        this.#events.removeEventListener(...args);
      }

      override close(): void {
        this.#stop();
        super.close();
      }

      #size(): number {
        return (this as unknown as Record<string, number>)[queueKey] ?? 0;
      }

      #dequeued(): void {
        this.#last = this.#size();
        this.#events.dispatchEvent(new Event("dequeue"));
      }

      #stop(): void {
        if (this.#timer !== null) clearInterval(this.#timer);
        this.#timer = null;
      }

      /** Called after each request: watches the queue until it is empty. */
      watch(): void {
        this.#last = this.#size();
        if (this.#timer !== null) return;
        this.#timer = setInterval(() => {
          const size = this.#size();
          if (this.state === "closed") return this.#stop();
          if (size < this.#last) this.#dequeued();
          this.#last = size;
          if (size === 0) this.#stop();
        }, POLL_MS);
      }
    }
    const request = (Native.prototype as unknown as Record<string, (...args: unknown[]) => void>)[method];
    Object.defineProperty(WithDequeue.prototype, method, {
      configurable: true,
      writable: true,
      value(this: WithDequeue, ...args: unknown[]) {
        request.apply(this, args);
        this.watch();
      },
    });
    Object.defineProperty(WithDequeue, "name", { value: name });
    scope[name] = WithDequeue;
  }
}
