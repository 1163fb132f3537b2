// The one-field dialog that creates a community, joins one by code or
// creates a channel. It collects and checks the text; the workspace acts.
import { X } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import { useModalKeys } from "./modal";

export interface TextPromptProps {
  title: string;
  description: string;
  placeholder: string;
  confirmLabel: string;
  minLength: number;
  busy: boolean;
  error: string;
  onClose(): void;
  onSubmit(text: string): void;
}

export function TextPrompt(props: TextPromptProps) {
  const [text, setText] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const ready = !props.busy && text.trim().length >= props.minLength;

  useModalKeys(
    dialog,
    () => {
      if (!latest.current.busy) latest.current.onClose();
    },
    () => input.current,
  );

  const submit = () => {
    const trimmed = text.trim();
    if (!props.busy && trimmed.length >= props.minLength) props.onSubmit(trimmed);
  };

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget && !props.busy) props.onClose();
      }}
    >
      <div class="zv-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="zv-prompt-title">
        <button type="button" class="zv-dialog-close" aria-label="Закрыть" title="Закрыть" disabled={props.busy} onClick={props.onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <p class="zv-dialog-eyebrow">Zanvo</p>
        <h2 id="zv-prompt-title" class="zv-dialog-title">
          {props.title}
        </h2>
        <p class="zv-dialog-description">{props.description}</p>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <label class="zv-dialog-field">
            <span>{props.placeholder}</span>
            <input
              ref={input}
              name="text"
              maxLength={80}
              placeholder={props.placeholder}
              value={text}
              onInput={(e) => setText(e.currentTarget.value)}
              autoComplete="off"
            />
          </label>
          {props.error && (
            <p class="zv-dialog-error" role="alert">
              {props.error}
            </p>
          )}
          <div class="zv-dialog-actions">
            <button type="button" class="zv-button" disabled={props.busy} onClick={props.onClose}>
              Отмена
            </button>
            <button type="submit" class="zv-button zv-button--primary" disabled={!ready}>
              {props.busy ? "Подождите…" : props.confirmLabel}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
