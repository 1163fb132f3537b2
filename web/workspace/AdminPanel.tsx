// The administration panel's frame; its sections arrive with their own feature.
import { X } from "lucide-preact";
import type { AdminPanelProps } from "../views/session/contract";

export function AdminPanel({ onClose }: AdminPanelProps) {
  return (
    <div class="zv-admin" role="dialog" aria-modal="true" aria-label="Администрирование">
      <header class="zv-admin-header">
        <h1>Администрирование</h1>
        <button type="button" class="zv-icon-button" onClick={onClose} aria-label="Закрыть" title="Закрыть">
          <X size={18} aria-hidden="true" />
        </button>
      </header>
    </div>
  );
}
