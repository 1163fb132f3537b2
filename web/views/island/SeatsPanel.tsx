// Where each other participant sits around the listener, and the switch.
import { useEffect, useState } from "preact/hooks";
import type { CallParticipant } from "../../calls";
import { readZv, writeZv } from "../../shell/season/storage";
import { angleOf, clampAngle, MAX_ANGLE, positionOf, spatialOn } from "./spatial";

export const SEATS_HINT = "Лучше в наушниках. 0° прямо, ±90° по бокам, дальше за спиной.";

export function SeatsPanel(props: { participants: readonly CallParticipant[] }) {
  const [, refresh] = useState(0);
  useEffect(() => {
    const changed = () => refresh((n) => n + 1);
    window.addEventListener("zv:studio", changed);
    return () => window.removeEventListener("zv:studio", changed);
  }, []);
  const on = spatialOn(readZv);
  const others = props.participants.filter((p) => !p.isLocal);
  return (
    <div class="zv-island-seats">
      <button type="button" role="switch" aria-checked={on} onClick={() => writeZv("spatial", on ? "0" : "1")}>
        Пространственный звук <span>{on ? "Вкл" : "Выкл"}</span>
      </button>
      {on && (
        <>
          <p class="zv-island-hint">{SEATS_HINT}</p>
          <div class="zv-island-map" aria-hidden="true">
            <span class="zv-island-me" />
            {others.map((p) => {
              const pos = positionOf(angleOf(p.identity));
              return (
                <span class={"zv-island-seat" + (p.isSpeaking ? " speaking" : "")} style={{ left: `${50 + 39 * pos.x}%`, top: `${50 + 36 * pos.z}%` }}>
                  {[...p.name][0]?.toUpperCase() ?? "?"}
                </span>
              );
            })}
          </div>
          {others.map((p) => {
            const angle = angleOf(p.identity);
            return (
              <label class="zv-island-angle">
                {p.name + " · " + angle + "°"}
                <input
                  type="range"
                  min={-MAX_ANGLE}
                  max={MAX_ANGLE}
                  step={1}
                  value={angle}
                  onInput={(e) => writeZv("angle." + p.identity, String(clampAngle(Math.round(Number((e.currentTarget as HTMLInputElement).value)))))}
                />
              </label>
            );
          })}
        </>
      )}
    </div>
  );
}
