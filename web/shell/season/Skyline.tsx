// The night skyline: one 360 x 112 drawing, scaled to cover its box from the bottom centre.
import type { JSX } from "preact";

export type SkylineScene = "pines" | "glacier" | "city" | "orbit";

const SCENE_NIGHT: Record<SkylineScene, string> = {
  city: "#531931",
  glacier: "#162e54",
  orbit: "#1f164b",
  pines: "var(--zv-night, #162348)",
};

const FIRS: readonly [number, number, number][] = [
  [26, 84, 66],
  [48, 84, 36],
  [72, 77, 50],
  [165, 87, 27],
  [245, 96, 39],
  [314, 95, 51],
  [341, 92, 76],
];

function stars(): JSX.Element[] {
  const out: JSX.Element[] = [];
  for (let i = 0; i < 34; i++) {
    out.push(
      <circle
        key={i}
        class={i % 4 === 0 ? "zv-sky-star zv-sky-star-bright" : "zv-sky-star"}
        cx={(21 + i * 137) % 360}
        cy={(i * 73) % 71}
        r={i % 4 === 0 ? 1.35 : 0.65}
      />,
    );
  }
  return out;
}

// A fir of the given base position and height: three stacked tiers with snow on top.
function fir([x, baseY, height]: readonly [number, number, number], key: number): JSX.Element {
  const w = height * 0.46;
  const tiers = [0, 1, 2].map((t) => {
    const top = baseY - height + t * height * 0.28;
    const bottom = top + height * 0.46;
    const half = w * (0.5 + t * 0.25) * 0.75;
    return `M${x} ${top} L${x + half} ${bottom} L${x - half} ${bottom} Z`;
  });
  return (
    <g key={key} class="zv-sky-fir">
      <rect x={x - 1.2} y={baseY - 4} width={2.4} height={4} fill="#3b2a1e" />
      <path d={tiers.join(" ")} fill="#0f3d33" />
      <path d={`M${x} ${baseY - height} l${w * 0.16} ${height * 0.12} l${-w * 0.32} 0 Z`} fill="#eef6ff" />
    </g>
  );
}

function city(): JSX.Element[] {
  const out: JSX.Element[] = [];
  for (let i = 0; i < 21; i++) {
    const x = i * 18;
    const y = 45 + ((i * 27) % 40);
    const windows: JSX.Element[] = [];
    for (let row = 0; y + 6 + row * 9 < 104; row++)
      for (let col = 0; col < 3; col++)
        if ((i + row * 3 + col) % 4 !== 0)
          windows.push(
            <rect key={`${row}-${col}`} x={x + 2.5 + col * 5} y={y + 6 + row * 9} width={2.4} height={3} class="zv-sky-window" />,
          );
    out.push(
      <g key={i}>
        <rect x={x} y={y} width={17} height={65} fill="#1a0d1a" />
        {windows}
      </g>,
    );
  }
  return out;
}

export function Skyline({ scene, class: className }: { scene: SkylineScene; class?: string }) {
  return (
    <svg
      class={`zv-skyline${className ? " " + className : ""}`}
      viewBox="0 0 360 112"
      preserveAspectRatio="xMidYMax slice"
      aria-hidden="true"
      data-scene={scene}
    >
      <rect width="360" height="112" fill={SCENE_NIGHT[scene]} />
      <g class="zv-sky-stars">{stars()}</g>
      <circle cx={284} cy={37} r={20} fill="#f6f1d8" class="zv-sky-moon" />
      {scene === "orbit" && (
        <g class="zv-sky-orbit">
          <ellipse cx={284} cy={37} rx={34} ry={8} transform="rotate(-18 284 37)" fill="none" stroke="#b7a8ff" stroke-width={1.4} />
          <rect x={314} y={22} width={5} height={3} fill="#dfe6ff" transform="rotate(-18 316 23)" />
        </g>
      )}
      <path d="M0 86 L38 60 L66 74 L104 46 L142 72 L176 56 L214 78 L252 52 L292 76 L330 58 L360 70 L360 112 L0 112 Z" fill="#10203c" />
      <path d="M104 46 L112 52 L100 54 Z M252 52 L260 58 L247 59 Z M38 60 L45 65 L33 66 Z" fill="#e8f1ff" />
      <path d="M0 96 L52 78 L96 90 L150 74 L204 92 L262 80 L318 94 L360 84 L360 112 L0 112 Z" fill="#0b1830" />
      {scene === "city" && city()}
      {scene === "pines" && (
        <g>
          <rect x={196} y={86} width={24} height={14} fill="#3a2416" />
          <path d="M192 87 L208 76 L224 87 Z" fill="#e8f1ff" />
          <rect x={203} y={90} width={5} height={5} class="zv-sky-window" />
          {FIRS.map(fir)}
        </g>
      )}
      <path d="M0 104 Q60 96 120 104 T240 103 T360 102 L360 112 L0 112 Z" fill="#eaf3ff" opacity={0.92} />
    </svg>
  );
}
