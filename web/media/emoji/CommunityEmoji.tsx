// A community emoji drawn inline: its PNG once the bytes passed the picture
// check, the name between colons until then (and for good if they fail).
import "./emoji.css";
import { useEffect, useState } from "preact/hooks";
import { fetchCommunityMedia, useAccountRevision } from "../../net";
import { verifyImageBlob } from "../preview";
import { splitEmojiTokens } from "./emoji";

export interface CommunityEmojiProps {
  spaceId: string;
  id: string;
  name: string;
}

export function CommunityEmoji({ spaceId, id, name }: CommunityEmojiProps) {
  const revision = useAccountRevision();
  const [url, setUrl] = useState("");
  useEffect(() => {
    const controller = new AbortController();
    let made = "";
    setUrl("");
    void (async () => {
      try {
        const blob = await fetchCommunityMedia(spaceId, id, controller.signal);
        if (controller.signal.aborted || blob.type !== "image/png") return;
        const checked = await verifyImageBlob(blob);
        if (controller.signal.aborted || !checked || checked.type !== "image/png") return;
        made = URL.createObjectURL(checked);
        setUrl(made);
      } catch {
        // The name stays as text.
      }
    })();
    return () => {
      controller.abort();
      if (made) URL.revokeObjectURL(made);
    };
  }, [spaceId, id, revision]);

  const label = `:${name}:`;
  if (!url) return <span class="server-inline-emoji-text">{label}</span>;
  return <img class="server-inline-emoji" src={url} width={28} height={28} alt={label} title={label} onError={() => setUrl("")} />;
}

/** A message text with its community emoji tokens drawn as pictures. */
export function MessageTextWithEmoji({ content }: { content: string }) {
  const parts = splitEmojiTokens(content);
  return (
    <>
      {parts.map((part, i) =>
        typeof part === "string" ? part : <CommunityEmoji key={i + ":" + part.id} spaceId={part.space_id} id={part.id} name={part.name} />,
      )}
    </>
  );
}
