// A test page that drives the client's net modules in chromium against the
// fake chat server. Bundled at test time with the fake's origins compiled in.
import {
  ApiClient,
  chatOrigin,
  downloadFile,
  openSocialSocket,
  ROUTE_CACHE_KEY,
  selectChatOrigin,
  TOKEN_KEY,
  TokenStore,
} from "../../../../web/net/index.ts";

type Settled = { ok: true; value: unknown } | { ok: false; name: string; message: string; status?: number };

async function settle(work: () => Promise<unknown>): Promise<Settled> {
  try {
    return { ok: true, value: await work() };
  } catch (error) {
    const e = error as { name?: string; message?: string; status?: number };
    return { ok: false, name: String(e.name), message: String(e.message), ...(e.status === undefined ? {} : { status: e.status }) };
  }
}

const signOuts: (string | null)[] = [];
TokenStore.subscribe((token) => signOuts.push(token));

const page = {
  route: () =>
    settle(async () => {
      const result = await selectChatOrigin();
      return { origin: result.origin, route: result.route, countrySource: result.countrySource, chatOrigin, cache: localStorage.getItem(ROUTE_CACHE_KEY) };
    }),
  signIn: (email: string, password: string) =>
    settle(async () => {
      const answer = await ApiClient.login(email, password);
      return { stored: TokenStore.write(answer.access_token), user: answer.user };
    }),
  me: () => settle(() => ApiClient.me()),
  storedToken: () => localStorage.getItem(TOKEN_KEY),
  notifications: () => [...signOuts],
  socialFrame: () =>
    settle(async () => {
      const socket = await openSocialSocket();
      return new Promise((resolve, reject) => {
        socket.onmessage = (event) => {
          resolve(JSON.parse(String(event.data)));
          socket.close();
        };
        socket.onclose = (event) => reject(new Error(`closed ${event.code}`));
      });
    }),
  download: (id: string, limit?: number) =>
    settle(async () => {
      const blob = await downloadFile({ id }, null, limit);
      return { type: blob.type, size: blob.size, head: [...new Uint8Array(await blob.slice(0, 4).arrayBuffer())] };
    }),
};

declare global {
  interface Window {
    zvNetTest: typeof page;
  }
}
window.zvNetTest = page;
document.documentElement.dataset.ready = "1";
