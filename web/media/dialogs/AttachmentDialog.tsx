// The modal container of the media features (viewer, editors, sticker and
// pack dialogs, the staging sheet, scheduling), rendered into the body.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useRef } from "preact/hooks";
import { DialogFocusTrap } from "./DialogFocusTrap.ts";
import "./dialogs.css";

export interface AttachmentDialogProps {
  label: string;
  variant: "sheet" | "viewer";
  onClose(): void;
  onArrow?: ((step: -1 | 1) => void) | null;
  passive?: boolean;
  children?: ComponentChildren;
}

export function AttachmentDialog({ label, variant, onClose, onArrow, passive = false, children }: AttachmentDialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  DialogFocusTrap(dialog, onClose, { onArrow, passive });
  return createPortal(
    <div
      class={`attachment-overlay attachment-overlay--${variant}`}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        class={`attachment-modal attachment-modal--${variant}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-attachment-modal=""
        tabIndex={-1}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
