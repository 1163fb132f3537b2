// Size texts of files and limits.
import { sizeText } from "../../net/download.ts";
export { errorText } from "../../net/errors.ts";

/** Whole KiB rounded up (at least 1) below 1 MiB, else MiB with one decimal: "1 КБ", "1.0 МБ". */
export function formatFileSize(size: number): string {
  return sizeText(size);
}
