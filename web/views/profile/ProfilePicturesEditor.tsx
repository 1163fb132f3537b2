// "Картинки профиля": the avatar and the banner, each chosen, previewed and
// saved or deleted on its own. One request at a time; an account change
// aborts it and drops what was chosen.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, isAbortError, TokenStore, type UserRecord } from "../../net";
import { checkPictureFile, invalidateProfiles, PICTURE_TYPES, readProfile } from "../../net/profiles";
import { useProfilePicture } from "../../media/avatars/useProfilePicture";
import { avatarInitials } from "../../media/avatars/ProfileAvatar";
import { createPreviewUrl, releasePreviewUrl, verifyImageBlob } from "../../media/preview";
import { PeopleApi, type PictureKind } from "../people/api";

export const PICTURES_LOAD_FAILED = "Не удалось загрузить картинки профиля. Откройте настройки снова или выберите новый файл.";
export const PICTURE_SAVE_FAILED = "Не удалось сохранить картинку. Проверьте профиль перед повторной отправкой.";
export const PICTURE_SHOW_FAILED = "Не удалось показать файл. Выберите другое изображение.";

const ROWS: readonly { kind: PictureKind; name: string }[] = [
  { kind: "avatar", name: "Аватар" },
  { kind: "banner", name: "Баннер" },
];

export interface ProfilePicturesEditorProps {
  user: UserRecord;
  /** Something chosen is not saved yet, or a request runs. */
  onPending(pending: boolean): void;
}

type Current = Record<PictureKind, string | null>;

/** "N КБ · ещё не сохранено" for a chosen file. */
export function chosenSizeText(bytes: number): string {
  return Math.max(1, Math.round(bytes / 1024)) + " КБ · ещё не сохранено";
}

/** A verified preview URL of a local file, or a failure. */
function useChosenPreview(file: File | null): { url: string; failed: boolean; fail(): void } {
  const [state, setState] = useState<{ file: File; url: string; failed: boolean } | null>(null);
  useEffect(() => {
    if (!file) return;
    let alive = true;
    let url = "";
    void verifyImageBlob(file).then((verified) => {
      if (!alive) return;
      if (!verified) return setState({ file, url: "", failed: true });
      try {
        url = createPreviewUrl(verified, () => {
          url = "";
          if (alive) setState({ file, url: "", failed: true });
        });
        setState({ file, url, failed: false });
      } catch {
        setState({ file, url: "", failed: true });
      }
    });
    return () => {
      alive = false;
      releasePreviewUrl(url);
    };
  }, [file]);
  const mine = state && state.file === file ? state : null;
  return { url: mine?.url ?? "", failed: mine?.failed ?? false, fail: () => file && setState({ file, url: "", failed: true }) };
}

export function ProfilePicturesEditor({ user, onPending }: ProfilePicturesEditorProps) {
  const [current, setCurrent] = useState<Current>({ avatar: null, banner: null });
  const [loadError, setLoadError] = useState("");
  const [chosen, setChosen] = useState<Record<PictureKind, File | null>>({ avatar: null, banner: null });
  const [rowError, setRowError] = useState<Record<PictureKind, string>>({ avatar: "", banner: "" });
  const [busy, setBusy] = useState<PictureKind | null>(null);
  const [message, setMessage] = useState("");
  const request = useRef<AbortController | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    readProfile(user.id, controller.signal).then(
      (profile) => !controller.signal.aborted && setCurrent({ avatar: profile.assets.avatar, banner: profile.assets.banner }),
      (failure: unknown) => !controller.signal.aborted && !isAbortError(failure) && setLoadError(PICTURES_LOAD_FAILED),
    );
    // Another account: the request stops and nothing chosen stays.
    const off = TokenStore.subscribe(() => {
      request.current?.abort();
      setChosen({ avatar: null, banner: null });
    });
    return () => {
      controller.abort();
      request.current?.abort();
      off();
    };
  }, [user.id]);

  const pending = busy !== null || chosen.avatar !== null || chosen.banner !== null;
  useEffect(() => onPending(pending), [pending]);

  const choose = (kind: PictureKind, file: File | undefined) => {
    if (!file) return;
    const problem = checkPictureFile(file);
    setRowError((e) => ({ ...e, [kind]: problem }));
    setMessage("");
    if (!problem) setChosen((c) => ({ ...c, [kind]: file }));
  };

  const act = async (kind: PictureKind, remove: boolean) => {
    if (busy !== null) return;
    const file = chosen[kind];
    if (!remove && !file) return;
    const controller = new AbortController();
    request.current = controller;
    const token = TokenStore.read();
    setBusy(kind);
    setMessage("");
    setRowError((e) => ({ ...e, [kind]: "" }));
    try {
      if (remove) await PeopleApi.deletePicture(kind, controller.signal);
      const id = remove ? null : await PeopleApi.uploadPicture(kind, file!, controller.signal);
      if (controller.signal.aborted || TokenStore.read() !== token) return;
      setCurrent((c) => ({ ...c, [kind]: id }));
      setChosen((c) => ({ ...c, [kind]: null }));
      setMessage(remove ? "Картинка удалена" : "Картинка сохранена");
      invalidateProfiles(user.id);
    } catch (failure) {
      if (controller.signal.aborted || isAbortError(failure)) return;
      setRowError((e) => ({ ...e, [kind]: errorText(failure, PICTURE_SAVE_FAILED) }));
    } finally {
      if (request.current === controller) request.current = null;
      setBusy(null);
    }
  };

  return (
    <section class="zv-pictures" aria-label="Картинки профиля">
      <h3>Картинки профиля</h3>
      <p class="zv-pictures-hint">PNG, JPEG, GIF или WebP, до 5 МБ. Проверьте предпросмотр и сохраните каждое изображение отдельно.</p>
      {loadError && (
        <p class="zv-dialog-error" role="alert">
          {loadError}
        </p>
      )}
      {ROWS.map((row) => (
        <PictureRow
          key={row.kind}
          user={user}
          kind={row.kind}
          name={row.name}
          currentId={current[row.kind]}
          file={chosen[row.kind]}
          error={rowError[row.kind]}
          busy={busy}
          onChoose={(file) => choose(row.kind, file)}
          onCancel={() => setChosen((c) => ({ ...c, [row.kind]: null }))}
          onSave={() => void act(row.kind, false)}
          onDelete={() => void act(row.kind, true)}
        />
      ))}
      {busy !== null && <p class="zv-pictures-status" role="status">Сохраняем изменение…</p>}
      {busy === null && message && (
        <p class="zv-pictures-status" role="status">
          {message}
        </p>
      )}
    </section>
  );
}

function PictureRow(props: {
  user: UserRecord;
  kind: PictureKind;
  name: string;
  currentId: string | null;
  file: File | null;
  error: string;
  busy: PictureKind | null;
  onChoose(file: File | undefined): void;
  onCancel(): void;
  onSave(): void;
  onDelete(): void;
}) {
  const { user, kind, name, file, busy } = props;
  const input = useRef<HTMLInputElement>(null);
  const chosen = useChosenPreview(file);
  const currentUrl = useProfilePicture(props.currentId);
  const [broken, setBroken] = useState("");
  const url = file ? chosen.url : currentUrl;
  const failed = (file && chosen.failed) || (url !== "" && url === broken);
  const lower = name.toLowerCase();
  const colour = user.avatar_color && /^#[0-9a-fA-F]{3,8}$/.test(user.avatar_color) ? user.avatar_color : "#5865f2";
  const replace = file !== null || props.currentId !== null;

  return (
    <div class={`zv-picture-row zv-picture-row--${kind}`} data-kind={kind}>
      <div class="zv-picture-preview" style={{ background: colour }}>
        {url && !failed ? (
          <img src={url} alt={name} onError={() => (file ? chosen.fail() : setBroken(url))} />
        ) : kind === "avatar" ? (
          <span>{avatarInitials(user)}</span>
        ) : (
          <span>Нет баннера</span>
        )}
      </div>
      <div class="zv-picture-main">
        <strong>{name}</strong>
        {file && (
          <span class="zv-picture-file">
            {file.name} · {chosenSizeText(file.size)}
          </span>
        )}
        {failed && <span class="zv-dialog-error">{PICTURE_SHOW_FAILED}</span>}
        {props.error && (
          <span class="zv-dialog-error" role="alert">
            {props.error}
          </span>
        )}
        <div class="zv-picture-actions">
          <input
            ref={input}
            type="file"
            accept={PICTURE_TYPES}
            hidden
            aria-label={`Файл: ${lower}`}
            onChange={(e) => {
              props.onChoose(e.currentTarget.files?.[0]);
              e.currentTarget.value = "";
            }}
          />
          <button type="button" class="zv-button" aria-label={`${replace ? "Заменить" : "Выбрать"} ${lower}`} disabled={busy !== null} onClick={() => input.current?.click()}>
            {replace ? "Заменить" : "Выбрать"}
          </button>
          {file && (
            <>
              <button type="button" class="zv-button zv-button--primary" disabled={busy !== null} onClick={props.onSave}>
                {busy === kind ? "Сохраняем…" : "Сохранить"}
              </button>
              <button type="button" class="zv-button" disabled={busy !== null} onClick={props.onCancel}>
                Отменить выбор
              </button>
            </>
          )}
          {!file && props.currentId && (
            <button type="button" class="zv-button" disabled={busy !== null} onClick={props.onDelete}>
              Удалить {lower}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
