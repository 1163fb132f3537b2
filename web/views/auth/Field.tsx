import type { JSX } from "preact";

export interface FieldRules {
  required?: boolean;
  minLength?: number;
  maxLength?: number;
  pattern?: string;
}

/** A labelled input of the auth cards; its id is "zv-auth-" + name unless given. */
export function Field(props: {
  label: string;
  name: string;
  id?: string;
  value: string;
  onInput: (value: string) => void;
  type?: string;
  placeholder?: string;
  autocomplete: string;
  rules: FieldRules;
}) {
  const id = props.id ?? "zv-auth-" + props.name;
  return (
    <label class="zv-auth-field" for={id}>
      <span>{props.label}</span>
      <input
        id={id}
        name={props.name}
        type={props.type ?? "text"}
        value={props.value}
        placeholder={props.placeholder}
        autocomplete={props.autocomplete}
        required={props.rules.required}
        minLength={props.rules.minLength}
        maxLength={props.rules.maxLength}
        pattern={props.rules.pattern}
        spellcheck={false}
        onInput={(e: JSX.TargetedEvent<HTMLInputElement>) => props.onInput(e.currentTarget.value)}
      />
    </label>
  );
}
