import { X } from "lucide-preact";
import type { AdminPanelProps } from "../../views/session/contract";

export function AdminPanel({ onClose }: AdminPanelProps) {
  return (
    <div class="zv-admin-placeholder" role="dialog" aria-modal="true" aria-label="Администрирование">
      <header class="zv-wp-header">
        <div class="zv-wp-brand">Администрирование</div>
        <button type="button" class="zv-wp-button" onClick={onClose} aria-label="Закрыть" title="Закрыть">
          <X size={16} aria-hidden="true" />
        </button>
      </header>
    </div>
  );
}
