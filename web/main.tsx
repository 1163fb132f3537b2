import { render } from "preact";
import "./styles/fonts.css";
import "./styles/base.css";
import "./styles/splash.css";
import "./styles/themes.css";
import { selectChatOrigin } from "./net";
import { bootClient } from "./shell/boot";
import { linkBrowserManifest } from "./shell/browser";
import { startDesktopPush } from "./shell/push";
import { applyStoredTheme } from "./views/appearance/theme";
import { App } from "./views/session/App";
import { pendingResetToken } from "./views/session/reset-token";
import { loadResetPage, preloadChunk } from "./views/session/Router";

// A reset link's token leaves the address bar before anything else happens.
const resetToken = pendingResetToken();
linkBrowserManifest();

// Only a reset link shows the reset page: its chunk loads beside the profile import and the
// route choice, and the page is rendered once it is there.
const resetPage = resetToken !== null ? preloadChunk(loadResetPage).catch(() => undefined) : undefined;

void bootClient({
  applyTheme: applyStoredTheme,
  chooseRoute: () => selectChatOrigin(),
  startPush: startDesktopPush,
  render: async () => {
    await resetPage;
    const root = document.getElementById("root");
    if (!root) return;
    // The static splash of index.html stays up until the client has its route.
    root.replaceChildren();
    render(<App />, root);
  },
});
