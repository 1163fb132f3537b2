// A test page for the push settings section: the signed-in user's binding hook
// with a "Системные уведомления" switch beside it, the section itself, and the
// targets that clicked notifications open. Bundled at test time with the fake
// server's origins compiled in; the shell is the fake host of fake-shell.ts.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { ApiClient, CHAT_ROUTE_ORIGINS, setChatOrigin } from "../../../../web/net/index.ts";
import { DesktopPushSettings, startDesktopPush, useDesktopPushBinding, type PushTarget } from "../../../../web/shell/push/index.ts";

declare global {
  interface Window {
    zvPushTest: { opened: PushTarget[] };
  }
}

window.zvPushTest = { opened: [] };
setChatOrigin(CHAT_ROUTE_ORIGINS.global);
startDesktopPush();

function Page() {
  const [user, setUser] = useState<string | null>(null);
  const [desktop, setDesktop] = useState(true);
  useEffect(() => {
    ApiClient.me().then((me) => setUser(me.id), () => setUser(null));
  }, []);
  useDesktopPushBinding(user, { desktop, scopes: {} }, (target) => window.zvPushTest.opened.push(target));
  if (user === null) return <p>…</p>;
  return (
    <main data-user={user}>
      <label>
        <input type="checkbox" checked={desktop} onChange={(e) => setDesktop((e.target as HTMLInputElement).checked)} />
        Системные уведомления
      </label>
      <DesktopPushSettings desktopEnabled={desktop} />
    </main>
  );
}

render(<Page />, document.body);
