// A test page for the packs view: the signed-in user's packs, offers and
// installs, with the stickers it would send recorded for the test. Bundled at
// test time with the fake server's origins compiled in.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { ApiClient, CHAT_ROUTE_ORIGINS, setChatOrigin } from "../../../../web/net/index.ts";
import { StickerPacks } from "../../../../web/media/packs/index.ts";

declare global {
  interface Window {
    zvPacksTest: { sent: string[] };
  }
}

window.zvPacksTest = { sent: [] };
setChatOrigin(CHAT_ROUTE_ORIGINS.global);

function Page() {
  const [user, setUser] = useState<string | null>(null);
  useEffect(() => {
    ApiClient.me().then((me) => setUser(me.id), () => setUser(null));
  }, []);
  if (user === null) return <p>…</p>;
  return (
    <main data-user={user}>
      <StickerPacks accountId={user} busy={false} sendDisabled={false} onSticker={(s) => window.zvPacksTest.sent.push(s.id)} />
    </main>
  );
}

render(<Page />, document.body);
