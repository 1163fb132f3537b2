// Extras that exist only when the client runs in an ordinary browser tab.
import { isDesktopPage } from "./host";

/** Links the web app manifest; never under a desktop shell. */
export function linkBrowserManifest(doc: Document = document, win: Window = window): boolean {
  if (isDesktopPage(win)) return false;
  if (!doc.querySelector('link[rel="manifest"]')) {
    const link = doc.createElement("link");
    link.rel = "manifest";
    link.href = "./manifest.webmanifest";
    doc.head.append(link);
  }
  return true;
}
