// The client's start, in a fixed order. The first two steps run before
// anything is awaited, so the page looks and reports right from the start.
import { startIdleReporting } from "./idle";
import { runProfileImport } from "./profile-import";
import { applySeasonAttributes } from "./season";

export interface BootSteps {
  /** Puts the stored interface theme on the page before anything is rendered. */
  applyTheme?: () => unknown;
  /** Chooses the chat server's route; every server call uses it from then on. */
  chooseRoute: () => Promise<unknown>;
  /** Starts the desktop push controller (absent until push settings exist). */
  startPush?: () => void;
  /** Mounts the application into the page; may first wait for code it shows at once. */
  render: () => unknown;
}

export interface BootDeps {
  applySeason: () => unknown;
  startIdle: () => unknown;
  importProfile: () => Promise<unknown>;
}

const defaultDeps: BootDeps = {
  applySeason: () => applySeasonAttributes(),
  startIdle: () => startIdleReporting(),
  importProfile: () => runProfileImport(),
};

export async function bootClient(steps: BootSteps, deps: BootDeps = defaultDeps): Promise<void> {
  steps.applyTheme?.();
  deps.applySeason();
  deps.startIdle();
  await deps.importProfile();
  // The import may have brought season and theme settings along.
  steps.applyTheme?.();
  deps.applySeason();
  try {
    await steps.chooseRoute();
  } catch {
    // The selector is built never to fail; should it, the configured origin stays.
  }
  steps.startPush?.();
  await steps.render();
}
