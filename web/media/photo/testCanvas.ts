// A stand-in 2D context for the tests (happy-dom draws nothing): it follows the
// transform and records where each drawImage puts the picture's corners.

type Matrix = [number, number, number, number, number, number];
type Point = [number, number];

const multiply = ([a, b, c, d, e, f]: Matrix, [a2, b2, c2, d2, e2, f2]: Matrix): Matrix => [
  a * a2 + c * b2,
  b * a2 + d * b2,
  a * c2 + c * d2,
  b * c2 + d * d2,
  a * e2 + c * f2 + e,
  b * e2 + d * f2 + f,
];

const apply = ([a, b, c, d, e, f]: Matrix, [x, y]: Point): Point => [a * x + c * y + e, b * x + d * y + f];
const tidy = (v: number) => Math.round(v * 1e6) / 1e6 + 0;

export interface Drawn {
  picture: unknown;
  /** Canvas positions of the picture's top-left, top-right and bottom-left corners. */
  corners: [Point, Point, Point];
  smoothing: string;
}

export class FakeContext {
  matrix: Matrix = [1, 0, 0, 1, 0, 0];
  drawn: Drawn[] = [];
  imageSmoothingEnabled = false;
  imageSmoothingQuality = "low";
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number) {
    this.matrix = [a, b, c, d, e, f];
  }
  translate(x: number, y: number) {
    this.matrix = multiply(this.matrix, [1, 0, 0, 1, x, y]);
  }
  scale(x: number, y: number) {
    this.matrix = multiply(this.matrix, [x, 0, 0, y, 0, 0]);
  }
  rotate(angle: number) {
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    this.matrix = multiply(this.matrix, [cos, sin, -sin, cos, 0, 0]);
  }
  drawImage(picture: unknown, x: number, y: number, width: number, height: number) {
    const at = (p: Point) => apply(this.matrix, p).map(tidy) as Point;
    this.drawn.push({
      picture,
      corners: [at([x, y]), at([x + width, y]), at([x, y + height])],
      smoothing: this.imageSmoothingEnabled ? this.imageSmoothingQuality : "off",
    });
  }
}

export interface FakeCanvas {
  canvas: HTMLCanvasElement;
  context: FakeContext;
}

/** A real canvas element whose getContext("2d") is the fake. */
export function fakeCanvas(): FakeCanvas {
  const canvas = document.createElement("canvas");
  const context = new FakeContext();
  Object.defineProperty(canvas, "getContext", { value: (kind: string) => (kind === "2d" ? context : null) });
  return { canvas, context };
}
