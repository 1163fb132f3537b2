// The channel form: what was typed against what the channel holds.
import type { ChannelRecord } from "../../net";
import { isSlowmodeValue, SLOWMODE_PRESETS } from "./permissions";
import type { ChannelFields } from "./api";

export const NAME_MIN = 2;
export const NAME_MAX = 80;
export const TOPIC_MAX = 300;

export interface ChannelForm {
  name: string;
  categoryId: string | null;
  topic: string;
  /** A preset, or null for the custom interval. */
  preset: number | null;
  /** The custom field as typed. */
  custom: string;
}

export function formOf(channel: ChannelRecord): ChannelForm {
  const slow = channel.slowmode_seconds;
  const preset = SLOWMODE_PRESETS.includes(slow) ? slow : null;
  return { name: channel.name, categoryId: channel.category_id, topic: channel.topic ?? "", preset, custom: String(slow) };
}

/** The slow mode the form asks for, or null while the custom field is not a whole 0..3600. */
export function formSlowmode(form: ChannelForm): number | null {
  if (form.preset !== null) return form.preset;
  const text = form.custom.trim();
  if (!/^\d+$/.test(text)) return null;
  const value = Number(text);
  return isSlowmodeValue(value) ? value : null;
}

export function isChanged(form: ChannelForm, channel: ChannelRecord): boolean {
  return (
    form.name !== channel.name ||
    form.categoryId !== channel.category_id ||
    form.topic !== (channel.topic ?? "") ||
    formSlowmode(form) !== channel.slowmode_seconds
  );
}

/** The PATCH body, or null while the form cannot be sent. */
export function formFields(form: ChannelForm): ChannelFields | null {
  const name = form.name.trim();
  const slowmode = formSlowmode(form);
  if (name.length < NAME_MIN || name.length > NAME_MAX || form.topic.length > TOPIC_MAX || slowmode === null) return null;
  return { name, category_id: form.categoryId, topic: form.topic, slowmode_seconds: slowmode };
}
