import { useEffect, useState } from "preact/hooks";
import { readDocumentText, type DocumentText } from "./documentText.ts";
import "./preview.css";

export const DOCUMENT_STAYS_FILE = "Документ останется файлом. Содержимое не запускается.";
export const DOCUMENT_PREVIEW_TRUNCATED = "Предпросмотр первых 16 КБ · исходный файл не изменён";

export interface DocumentTextPreviewProps {
  file: Blob;
  /** The name the file will carry (it decides by extension too). */
  name: string;
}

/** Plain-text preview of a local document, or the note that it stays a file. */
export function DocumentTextPreview({ file, name }: DocumentTextPreviewProps) {
  const [result, setResult] = useState<{ file: Blob; name: string; preview: DocumentText | null } | null>(null);
  useEffect(() => {
    let mounted = true;
    void readDocumentText(file, name).then((preview) => {
      if (mounted) setResult({ file, name, preview });
    });
    return () => {
      mounted = false;
    };
  }, [file, name]);

  // Never the previous file's text while the new one is read.
  if (!result || result.file !== file || result.name !== name) return <div class="zv-doc-preview" aria-busy="true" />;
  if (!result.preview) {
    return (
      <div class="zv-doc-preview">
        <p class="zv-doc-preview-note">{DOCUMENT_STAYS_FILE}</p>
      </div>
    );
  }
  return (
    <div class="zv-doc-preview">
      <pre class="zv-doc-preview-text">{result.preview.text}</pre>
      {result.preview.truncated && <p class="zv-doc-preview-note">{DOCUMENT_PREVIEW_TRUNCATED}</p>}
    </div>
  );
}
