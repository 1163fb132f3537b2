// A WebSocket stand-in for unit tests: the test opens, closes and feeds it.

export class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;

  readyState = FakeSocket.CONNECTING;
  sent: string[] = [];
  closedWith: { code?: number; reason?: string } | null = null;
  failSend = false;
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;

  send(text: string): void {
    if (this.failSend) throw new Error("send failed");
    this.sent.push(text);
  }

  close(code?: number, reason?: string): void {
    this.closedWith = { code, reason };
    this.readyState = FakeSocket.CLOSED;
  }

  /** The server accepted the connection. */
  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.(new Event("open"));
  }

  receive(data: unknown): void {
    const text = typeof data === "string" ? data : JSON.stringify(data);
    this.onmessage?.(new MessageEvent("message", { data: text }));
  }

  error(): void {
    this.onerror?.(new Event("error"));
  }

  /** The server (or the network) closed it. */
  drop(code = 1006): void {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code, reason: "" } as CloseEvent);
  }

  /** The frames sent so far, parsed. */
  frames(): unknown[] {
    return this.sent.map((t) => JSON.parse(t));
  }
}

/** An opener that hands out a fresh FakeSocket per attempt, or fails as told. */
export function fakeOpener() {
  const sockets: FakeSocket[] = [];
  const signals: AbortSignal[] = [];
  let failure: unknown = null;
  let hang = false;
  const opener = async (signal: AbortSignal): Promise<WebSocket> => {
    signals.push(signal);
    if (hang) return new Promise<WebSocket>(() => {});
    if (failure) throw failure;
    const socket = new FakeSocket();
    sockets.push(socket);
    return socket as unknown as WebSocket;
  };
  return {
    opener,
    sockets,
    signals,
    get last(): FakeSocket {
      return sockets[sockets.length - 1];
    },
    failWith(error: unknown) {
      failure = error;
    },
    hangNext(on: boolean) {
      hang = on;
    },
  };
}
