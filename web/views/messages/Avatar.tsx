// A round avatar with the initials on the user's colour. Profile pictures
// replace it once the profile cache serves them.

export function initials(name: string): string {
  return Array.from(name.trim()).slice(0, 2).join("").toUpperCase() || "?";
}

const COLOR = /^#[0-9a-fA-F]{3,8}$/;

export function Avatar({ name, color, size = 40, status }: { name: string; color: string | null; size?: number; status?: string }) {
  return (
    <span
      class="zv-avatar"
      aria-hidden="true"
      style={{
        width: size + "px",
        height: size + "px",
        fontSize: Math.round(size * 0.38) + "px",
        background: color && COLOR.test(color) ? color : "#5865f2",
      }}
    >
      {initials(name)}
      {status && <span class="zv-avatar-dot" data-status={status} />}
    </span>
  );
}
