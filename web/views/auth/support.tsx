// The support contact: a messenger handle, a deployment setting.
import { useState } from "preact/hooks";
import { deployment } from "../../net/deploy";

/** "@" and the last path segment of the support link; the host when it has none. */
export function supportHandle(link: string = deployment.supportLink): string {
  try {
    const url = new URL(link);
    const segment = url.pathname.split("/").filter(Boolean).pop() ?? "";
    return /^[A-Za-z0-9_]{1,64}$/.test(segment) ? "@" + segment : url.host;
  } catch {
    return link;
  }
}

export function SupportLink() {
  return (
    <a class="zv-auth-link" href={deployment.supportLink} target="_blank" rel="noopener noreferrer">
      {supportHandle()}
    </a>
  );
}

/** The sign-in tab's support line and the forgotten-password instructions. */
export function SupportBlock() {
  const [open, setOpen] = useState(false);
  return (
    <div class="zv-auth-support">
      <p>
        Поддержка: <SupportLink />
      </p>
      <button
        type="button"
        class="zv-auth-forgot"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        Забыли пароль?
      </button>
      {open && (
        <p id="zv-auth-forgot-text" class="zv-auth-forgot-text" role="note">
          Для восстановления обратитесь к <SupportLink /> в Telegram. Укажите email или ник аккаунта. Никому не
          отправляйте старый пароль. После проверки получите одноразовую ссылку.
        </p>
      )}
    </div>
  );
}
