// The pages the router shows while the session is not settled yet.
import "./session.css";
import { LoaderCircle, ServerOff } from "lucide-preact";

export function LoadingPage({ text = "Зажигаем Zanvo…" }: { text?: string }) {
  return (
    <div class="zv-status-page" role="status">
      <LoaderCircle class="zv-status-spinner" size={36} aria-hidden="true" />
      <p>{text}</p>
    </div>
  );
}

export function UnavailablePage({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div class="zv-status-page zv-unavailable">
      <span class="zv-status-icon" aria-hidden="true">
        <ServerOff size={30} />
      </span>
      <h1>Сервер пока недоступен</h1>
      <p class="zv-status-error" role="alert">
        {error}
      </p>
      <button type="button" class="zv-status-retry" onClick={onRetry}>
        Попробовать снова
      </button>
      <p class="zv-status-note">Вход сохранён — повторная авторизация не нужна.</p>
    </div>
  );
}
