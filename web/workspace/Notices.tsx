// The error banner (one message, tied to its source) and short notices.
import { AtSign, TriangleAlert, X } from "lucide-preact";
import type { ErrorState } from "../net";

export interface Notice {
  id: number;
  text: string;
}

export function ErrorBanner({ error, onClose }: { error: ErrorState; onClose(): void }) {
  if (!error.message) return null;
  return (
    <div class="zv-error-banner" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>{error.message}</span>
      <button type="button" aria-label="Закрыть уведомление" title="Закрыть уведомление" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export function NoticeStack({ notices, onClose }: { notices: readonly Notice[]; onClose(id: number): void }) {
  if (notices.length === 0) return null;
  return (
    <div class="zv-notices" aria-live="polite">
      {notices.map((n) => (
        <div key={n.id} class="zv-notice" role="status">
          <AtSign size={15} aria-hidden="true" />
          <span>{n.text}</span>
          <button type="button" aria-label="Закрыть уведомление" title="Закрыть уведомление" onClick={() => onClose(n.id)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
