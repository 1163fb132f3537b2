// A view's handle on one attachment's download: its state and the error to show.
import { useEffect, useState } from "preact/hooks";
import { AttachmentDownload, type DownloadableFile } from "./download.ts";

export function useDownload(file: DownloadableFile) {
  const [download] = useState(() => new AttachmentDownload());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  // Leaving the view revokes its link.
  useEffect(() => () => download.dispose(), []);
  const save = () => {
    if (download.busy) return;
    setSaving(true);
    setError("");
    void download.save(file).then((text) => {
      setSaving(false);
      setError(text);
    });
  };
  return { save, saving, error };
}
