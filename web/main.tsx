import { render } from "preact";
import "./styles/fonts.css";
import "./styles/base.css";
import "./styles/splash.css";
import { selectChatOrigin } from "./net";
import { bootClient } from "./shell/boot";
import { linkBrowserManifest } from "./shell/browser";
import { startDesktopPush } from "./shell/push";
import { App } from "./views/session/App";
import { pendingResetToken } from "./views/session/reset-token";

// A reset link's token leaves the address bar before anything else happens.
pendingResetToken();
linkBrowserManifest();

void bootClient({
  chooseRoute: () => selectChatOrigin(),
  startPush: startDesktopPush,
  render: () => {
    const root = document.getElementById("root");
    if (!root) return;
    // The static splash of index.html stays up until the client has its route.
    root.replaceChildren();
    render(<App />, root);
  },
});
