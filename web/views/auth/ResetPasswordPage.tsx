// Setting a new password from a one-time link made by a platform administrator.
import "./auth.css";
import { KeyRound, ShieldCheck } from "lucide-preact";
import { useState } from "preact/hooks";
import { apiRequest, errorText, isAbortError, TokenStore } from "../../net";
import { deployment } from "../../net/deploy";
import { Field } from "./Field";
import { supportHandle } from "./support";
import { useMounted } from "./useMounted";

export const RESET_PASSWORD_PATH = "/auth/reset-password";
export const NEW_PASSWORD_RULES = { required: true, minLength: 8, maxLength: 128 } as const;
const RESET_FAILED = "Не удалось изменить пароль";
const MISMATCH = "Пароли не совпадают";

export interface ResetDeps {
  reset: (token: string, newPassword: string) => Promise<unknown>;
  signOut: () => void;
}

const defaultDeps: ResetDeps = {
  reset: (token, newPassword) =>
    apiRequest(RESET_PASSWORD_PATH, { method: "POST", body: JSON.stringify({ token, new_password: newPassword }) }),
  signOut: () => void TokenStore.write(null),
};

export function ResetPasswordPage({ token, onDone, deps = defaultDeps }: { token: string; onDone: () => void; deps?: ResetDeps }) {
  const mounted = useMounted();
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [done, setDone] = useState(false);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    if (password !== confirmation) {
      setError(MISMATCH);
      return;
    }
    setBusy(true);
    setError("");
    try {
      await deps.reset(token, password);
      if (!mounted.current) return;
      // Old sessions are revoked: whoever was signed in on this page is signed out.
      deps.signOut();
      setDone(true);
    } catch (err) {
      if (!mounted.current || isAbortError(err)) return;
      setError(errorText(err, RESET_FAILED));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div class="zv-auth zv-auth-single">
      <div class="zv-auth-ambient zv-auth-ambient-a" aria-hidden="true" />
      <div class="zv-auth-ambient zv-auth-ambient-b" aria-hidden="true" />
      <main class="zv-auth-layout">
        <section class="zv-auth-card zv-reset-card" aria-labelledby="zv-reset-heading">
          <span class="zv-auth-badge" aria-hidden="true">
            {done ? <ShieldCheck size={22} /> : <KeyRound size={22} />}
          </span>
          {done ? (
            <>
              <h2 id="zv-reset-heading">Пароль изменён</h2>
              <p class="zv-auth-note">Теперь войдите с новым паролем. Старые сессии чата отозваны.</p>
              <button type="button" class="zv-auth-submit" onClick={onDone}>
                Перейти ко входу
              </button>
            </>
          ) : (
            <form class="zv-auth-form" onSubmit={submit}>
              <h2 id="zv-reset-heading">Восстановление доступа</h2>
              <p class="zv-auth-note">Ссылка действует 15 минут и используется один раз.</p>
              <Field
                label="Новый пароль"
                name="password"
                id="zv-reset-password"
                type="password"
                autocomplete="new-password"
                value={password}
                onInput={setPassword}
                rules={NEW_PASSWORD_RULES}
              />
              <Field
                label="Повторите пароль"
                name="confirmation"
                id="zv-reset-confirmation"
                type="password"
                autocomplete="new-password"
                value={confirmation}
                onInput={setConfirmation}
                rules={{ required: true }}
              />
              <p class="zv-auth-error" role="alert" hidden={!error}>
                {error}
              </p>
              <button type="submit" class="zv-auth-submit" disabled={busy}>
                {busy ? "Сохраняем…" : "Сохранить новый пароль"}
              </button>
            </form>
          )}
          <a class="zv-auth-link zv-reset-support" href={deployment.supportLink} target="_blank" rel="noopener noreferrer">
            {"Поддержка: " + supportHandle()}
          </a>
        </section>
      </main>
    </div>
  );
}
