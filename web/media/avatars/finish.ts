// The profile finishes: a banner colour from a small palette that also draws
// a ring around the avatar. Any other colour has no finish.
export const PROFILE_FINISHES = Object.freeze([
  { id: "orbit", color: "#5241a6", label: "Орбита" },
  { id: "jade", color: "#116960", label: "Полярная ночь" },
  { id: "flare", color: "#a23f57", label: "Закат" },
] as const);

export type ProfileFinishId = (typeof PROFILE_FINISHES)[number]["id"];

export function profileFinish(bannerColor: string | null | undefined): ProfileFinishId | null {
  if (typeof bannerColor !== "string") return null;
  const color = bannerColor.trim().toLowerCase();
  return PROFILE_FINISHES.find((f) => f.color === color)?.id ?? null;
}
