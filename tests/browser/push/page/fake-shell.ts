// Installed before the page's scripts: this desktop shell's markers and a host
// object whose `desktop_push` follows the shell's rules (the fake of the unit
// tests). Every other command answers null.
import { FakePushShell } from "../../../../web/shell/push/testing/fakePushShell.ts";

declare global {
  interface Window {
    zvFakeShellOrigins: string[];
    zvFakeShell: FakePushShell;
  }
}

const shell = new FakePushShell({ origins: window.zvFakeShellOrigins });
window.zvFakeShell = shell;
window.zanvoShell = "desktop";
window.zanvoWindowsPreview = "0.18.2";
window.zanvoHost = {
  core: {
    invoke: (cmd: string, args?: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        try {
          resolve(shell.handle(cmd, args));
        } catch (error) {
          reject(error);
        }
      }),
  },
};
