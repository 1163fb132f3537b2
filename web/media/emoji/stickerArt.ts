// Pictures of the built-in stickers, shipped as files of the build.
import licenceText from "./stickers/LICENSE.txt?raw";

const pictures = import.meta.glob<string>("./stickers/*.svg", { eager: true, query: "?url", import: "default" });

export function stickerPicture(code: string): string {
  return pictures[`./stickers/${code}.svg`] ?? "";
}

export const ART_ATTRIBUTION = "Рисунки Zanvo Emoji · CC BY-SA 4.0";
export const ART_AUTHORS = "Авторы: разработчики Zanvo Chat · 16 оригинальных рисунков";
export const ART_LICENCE = licenceText;
