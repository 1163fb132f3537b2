import { render } from "preact";
import "./styles/fonts.css";
import "./styles/base.css";
import "./styles/splash.css";
import { linkBrowserManifest } from "./shell/browser";
import { Splash } from "./shell/Splash";

linkBrowserManifest();

const root = document.getElementById("root");
if (root) {
  root.replaceChildren();
  render(<Splash />, root);
}
