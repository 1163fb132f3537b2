// Signing in and creating an account: one card with two tabs.
import "./auth.css";
import { Headphones, MessageCircle, Users } from "lucide-preact";
import { useState } from "preact/hooks";
import { ApiClient, errorText, isAbortError, TokenStore, type SignInAnswer, type UserRecord } from "../../net";
import { greeting, Skyline, useSeason, type ActiveSeason, type SkylineScene } from "../../shell/season";
import { Field } from "./Field";
import { SupportBlock } from "./support";
import { useMounted } from "./useMounted";

export type AuthTab = "login" | "register";

/** What the fields enforce before anything is sent; the server's rules come back as its messages. */
export const FIELD_RULES = {
  displayName: { required: true, minLength: 2 },
  // The hyphen is escaped: newer engines compile patterns in the "v" mode, where a bare one is an error.
  username: { required: true, minLength: 3, pattern: "[a-zA-Z0-9_.\\-]+" },
  email: { required: true, type: "email" },
  password: { required: true, minLength: 8 },
} as const;

const SCENE: Record<ActiveSeason, SkylineScene> = { fir: "pines", berry: "city", frost: "glacier" };
const SIGN_IN_FAILED = "Не удалось войти";
const TOKEN_NOT_STORED = "Не удалось сохранить вход на этом устройстве";

export interface SignInDeps {
  login: (email: string, password: string) => Promise<SignInAnswer>;
  register: (email: string, username: string, displayName: string, password: string) => Promise<SignInAnswer>;
  storeToken: (token: string) => boolean;
}

const defaultDeps: SignInDeps = {
  login: (email, password) => ApiClient.login(email, password),
  register: (email, username, displayName, password) => ApiClient.register(email, username, displayName, password),
  storeToken: (token) => TokenStore.write(token),
};

export function SignInPage({ onSignedIn, deps = defaultDeps }: { onSignedIn: (user: UserRecord) => void; deps?: SignInDeps }) {
  const season = useSeason();
  const mounted = useMounted();
  const [tab, setTab] = useState<AuthTab>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [username, setUsername] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const registering = tab === "register";

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const answer = registering
        ? await deps.register(email, username, displayName, password)
        : await deps.login(email, password);
      if (!mounted.current) return;
      if (!deps.storeToken(answer.access_token)) {
        setError(TOKEN_NOT_STORED);
        return;
      }
      onSignedIn(answer.user);
    } catch (err) {
      // A cancellation (another window signed in meanwhile) is never shown.
      if (!mounted.current || isAbortError(err)) return;
      setError(errorText(err, SIGN_IN_FAILED));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div class="zv-auth" data-season={season ?? undefined}>
      <div class="zv-auth-ambient zv-auth-ambient-a" aria-hidden="true" />
      <div class="zv-auth-ambient zv-auth-ambient-b" aria-hidden="true" />
      {season && (
        <div class="zv-auth-scene" aria-hidden="true">
          <Skyline scene={SCENE[season]} />
        </div>
      )}
      <main class="zv-auth-layout">
        <section class="zv-auth-intro">
          <div class="zv-auth-brand">
            <img src="./zanvo-chat-v4-192.png" width={40} height={40} alt="" />
            <span>Zanvo Chat</span>
          </div>
          <h1>
            Свой круг.
            <br />
            <span>Свой голос.</span>
          </h1>
          <p>Общайтесь с друзьями, собирайте команду в голосовом канале и делитесь экраном.</p>
          <ul class="zv-auth-tags">
            <li>
              <Headphones size={15} aria-hidden="true" />
              Голос и видео
            </li>
            <li>
              <Users size={15} aria-hidden="true" />
              Серверы
            </li>
            <li>
              <MessageCircle size={15} aria-hidden="true" />
              Личные чаты
            </li>
          </ul>
        </section>

        <section class="zv-auth-card" aria-labelledby="zv-auth-heading">
          {season && <p class="zv-auth-greeting">{"✦ " + greeting()}</p>}
          <p class="zv-auth-eyebrow">{registering ? "Новый профиль" : "С возвращением"}</p>
          <h2 id="zv-auth-heading">{registering ? "Создать аккаунт" : "Войти в Zanvo"}</h2>
          <div class="zv-auth-tabs" role="tablist">
            {(["login", "register"] as const).map((t) => (
              <button
                key={t}
                type="button"
                role="tab"
                class="zv-auth-tab"
                aria-selected={tab === t}
                disabled={busy}
                onClick={() => {
                  setTab(t);
                  setError("");
                }}
              >
                {t === "login" ? "Вход" : "Регистрация"}
              </button>
            ))}
          </div>

          <form class="zv-auth-form" onSubmit={submit}>
            {registering && (
              <>
                <Field
                  label="Имя"
                  name="displayName"
                  value={displayName}
                  onInput={setDisplayName}
                  placeholder="Как к вам обращаться"
                  autocomplete="nickname"
                  rules={FIELD_RULES.displayName}
                />
                <Field
                  label="Никнейм"
                  name="username"
                  value={username}
                  onInput={setUsername}
                  placeholder="username"
                  autocomplete="username"
                  rules={FIELD_RULES.username}
                />
              </>
            )}
            <Field
              label="Почта"
              name="email"
              type="email"
              value={email}
              onInput={setEmail}
              placeholder="name@example.ru"
              autocomplete="email"
              rules={FIELD_RULES.email}
            />
            <Field
              label="Пароль"
              name="password"
              type="password"
              value={password}
              onInput={setPassword}
              placeholder={registering ? "Не менее 8 символов" : "Введите пароль"}
              autocomplete={registering ? "new-password" : "current-password"}
              rules={FIELD_RULES.password}
            />
            {error && (
              <p class="zv-auth-error" role="alert">
                {error}
              </p>
            )}
            <button type="submit" class="zv-auth-submit" disabled={busy}>
              {busy ? "Подождите…" : registering ? "Создать профиль" : "Войти"}
            </button>
          </form>

          {!registering && <SupportBlock />}
        </section>
      </main>
    </div>
  );
}
