// The root view: password reset, loading, server unavailable, the workspace
// (with the administration panel over it) or the sign-in page.
import { useEffect, useRef, useState } from "preact/hooks";
import { TokenStore, type UserRecord } from "../../net";
import { UpdateCard } from "../../shell/UpdateCard";
import { SignInPage } from "../auth/SignInPage";
import { readThemePreference, setThemePreference } from "../appearance/theme";
import { loadWorkspace, type ThemePreference, type WorkspaceModule } from "./contract";
import { pendingResetToken } from "./reset-token";
import { SessionLoader, type SessionLoaderHandle } from "./session-loader";
import { LoadingPage, UnavailablePage } from "./StatusPages";

export interface RouterProps {
  resetToken?: string | null;
  startLoader?: typeof SessionLoader;
  load?: () => Promise<WorkspaceModule>;
  loadReset?: () => Promise<ResetPageModule>;
}

/** The password-reset page: a chunk of its own, since only a reset link shows it. */
export type ResetPageModule = typeof import("../auth/ResetPasswordPage");
export const loadResetPage = (): Promise<ResetPageModule> => import("../auth/ResetPasswordPage");

// Once loaded, a chunk is shown again without a loading step (a later sign-in, for one).
const loaded = new WeakMap<() => Promise<unknown>, unknown>();

/** Loads a chunk ahead of its first use, so that the router shows it at once. */
export function preloadChunk<T>(load: () => Promise<T>): Promise<T> {
  return load().then((m) => {
    loaded.set(load, m);
    return m;
  });
}

function useChunk<T>(load: () => Promise<T>) {
  const [module, setModule] = useState<T | null>(() => (loaded.get(load) as T | undefined) ?? null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (module) return;
    let live = true;
    preloadChunk(load).then(
      (m) => live && setModule(m),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [attempt]);
  const retry = () => {
    setFailed(false);
    setAttempt((n) => n + 1);
  };
  return { module, failed, retry };
}

function ResetSlot(props: { token: string; onDone: () => void; load: () => Promise<ResetPageModule> }) {
  const { module, failed, retry } = useChunk(props.load);
  if (failed) {
    return <UnavailablePage error="Не удалось загрузить страницу. Проверьте соединение и попробуйте снова." onRetry={retry} />;
  }
  if (!module) return <LoadingPage />;
  const { ResetPasswordPage } = module;
  return <ResetPasswordPage token={props.token} onDone={props.onDone} />;
}

function WorkspaceSlot(props: {
  user: UserRecord;
  theme: ThemePreference;
  onTheme: (t: ThemePreference) => void;
  onUserUpdated: (u: UserRecord) => void;
  onLogout: () => void;
  adminOpen: boolean;
  onCloseAdmin: () => void;
  load: () => Promise<WorkspaceModule>;
}) {
  const { module, failed, retry } = useChunk(props.load);
  if (failed) {
    return <UnavailablePage error="Не удалось загрузить чаты. Проверьте соединение и попробуйте снова." onRetry={retry} />;
  }
  if (!module) return <LoadingPage text="Открываем чаты…" />;
  const { Workspace, AdminPanel } = module;
  return (
    <>
      <Workspace
        key={props.user.id}
        user={props.user}
        theme={props.theme}
        onTheme={props.onTheme}
        onUserUpdated={props.onUserUpdated}
        onLogout={props.onLogout}
      />
      {props.user.is_admin && props.adminOpen && <AdminPanel user={props.user} onClose={props.onCloseAdmin} />}
    </>
  );
}

/** Set once, when the sign-in page has first been painted; start-up benchmarks read it. */
export const SIGN_IN_SHOWN_MARK = "zanvo:sign-in-shown";

function SignInShownMark() {
  // Preact runs effects after the frame that painted the page.
  useEffect(() => {
    if (performance.getEntriesByName(SIGN_IN_SHOWN_MARK).length === 0) performance.mark(SIGN_IN_SHOWN_MARK);
  }, []);
  return null;
}

export function Router({
  resetToken = pendingResetToken(),
  startLoader = SessionLoader,
  load = loadWorkspace,
  loadReset = loadResetPage,
}: RouterProps) {
  const [resetShown, setResetShown] = useState(resetToken !== null);
  const [adminOpen, setAdminOpen] = useState(false);
  const [user, setUser] = useState<UserRecord | null>(null);
  const [loading, setLoading] = useState(() => TokenStore.read() !== null);
  const [error, setError] = useState("");
  const [theme, setTheme] = useState<ThemePreference>(readThemePreference);
  const loader = useRef<SessionLoaderHandle | null>(null);

  useEffect(() => {
    const handle = startLoader({ onUser: setUser, onLoading: setLoading, onError: setError });
    loader.current = handle;
    return () => handle.stop();
  }, []);

  // Only an administrator's session listens; anyone else's event opens nothing.
  const isAdmin = user?.is_admin === true;
  const userId = user?.id ?? null;
  useEffect(() => {
    setAdminOpen(false);
    if (!isAdmin) return;
    const open = () => setAdminOpen(true);
    window.addEventListener("zanvo:open-admin", open);
    return () => window.removeEventListener("zanvo:open-admin", open);
  }, [isAdmin, userId]);

  if (resetShown && resetToken) {
    return <ResetSlot token={resetToken} onDone={() => setResetShown(false)} load={loadReset} />;
  }
  if (loading && !user) return <LoadingPage />;
  if (error && !user) return <UnavailablePage error={error} onRetry={() => loader.current?.retry()} />;
  if (user) {
    return (
      <WorkspaceSlot
        user={user}
        theme={theme}
        onTheme={(t) => setTheme(setThemePreference(t))}
        onUserUpdated={setUser}
        onLogout={() => {
          TokenStore.write(null);
          setUser(null);
          setAdminOpen(false);
        }}
        adminOpen={adminOpen}
        onCloseAdmin={() => setAdminOpen(false)}
        load={load}
      />
    );
  }
  return (
    <>
      <SignInPage onSignedIn={setUser} />
      <SignInShownMark />
      <div class="zv-auth-updater">
        <UpdateCard />
      </div>
    </>
  );
}
