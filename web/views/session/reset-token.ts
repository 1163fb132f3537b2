// The one-time password-reset token arrives in the address fragment. It is
// read once, when the client's script loads, and taken out of the address at
// once, so it never stays in the address bar or comes back on a reload.

const PARAM = "reset-password";
const TOKEN_MAX = 2048;

/** Reads the token from the fragment and removes the fragment (no new history entry). */
export function takeResetToken(win: Window = window): string | null {
  const hash = win.location.hash;
  if (!hash || hash === "#") return null;
  const params = new URLSearchParams(hash.slice(1));
  if (!params.has(PARAM)) return null;
  try {
    win.history.replaceState(win.history.state, "", win.location.pathname + win.location.search);
  } catch {
    // Some hosts refuse replaceState; clearing the fragment still hides the token.
    win.location.hash = "";
  }
  const token = params.get(PARAM) ?? "";
  return token !== "" && token.length <= TOKEN_MAX ? token : null;
}

let captured: { token: string | null } | null = null;

/** The token of this page load; the first call reads (and removes) the fragment. */
export function pendingResetToken(win: Window = window): string | null {
  captured ??= { token: takeResetToken(win) };
  return captured.token;
}
