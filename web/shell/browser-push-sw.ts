// Service worker for browser push. Registered only in an ordinary browser tab,
// never under the desktop shell. It does nothing yet but take control.
const sw = self as unknown as {
  addEventListener(type: string, listener: (event: { waitUntil(p: Promise<unknown>): void }) => void): void;
  skipWaiting(): Promise<void>;
  clients: { claim(): Promise<void> };
};

sw.addEventListener("install", (event) => event.waitUntil(sw.skipWaiting()));
sw.addEventListener("activate", (event) => event.waitUntil(sw.clients.claim()));
