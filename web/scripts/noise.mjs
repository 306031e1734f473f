// Seeded, platform-independent randomness for the world generator: integer hashing only (Math.imul and shifts),
// so every build on every machine makes the same world.

/** A uniform number in [0, 1) for a seed: the same sequence at every run. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A value in [-1, 1] for an integer lattice point. */
function lattice(ix, iy, seed) {
  let h = Math.imul(ix, 0x27d4eb2d) ^ Math.imul(iy, 0x165667b1) ^ Math.imul(seed, 0x9e3779b1);
  h = Math.imul(h ^ (h >>> 15), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  h ^= h >>> 16;
  return ((h >>> 0) / 4294967296) * 2 - 1;
}

const fade = (t) => t * t * t * (t * (t * 6 - 15) + 10);

/** Smooth value noise in [-1, 1], one feature per unit. */
export function valueNoise(x, y, seed) {
  const ix = Math.floor(x);
  const iy = Math.floor(y);
  const u = fade(x - ix);
  const v = fade(y - iy);
  const a = lattice(ix, iy, seed);
  const b = lattice(ix + 1, iy, seed);
  const c = lattice(ix, iy + 1, seed);
  const d = lattice(ix + 1, iy + 1, seed);
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

/** Fractal noise: `octaves` layers, each twice as fine and half as strong; about [-1, 1]. */
export function fbm(x, y, seed, octaves) {
  let sum = 0;
  let amp = 1;
  let norm = 0;
  let f = 1;
  for (let o = 0; o < octaves; o += 1) {
    // A small turn per octave keeps the lattice from lining up into visible rows.
    const rx = x * 0.8 - y * 0.6;
    const ry = x * 0.6 + y * 0.8;
    sum += amp * valueNoise(rx * f + o * 17.3, ry * f - o * 9.1, seed + o * 1013);
    norm += amp;
    amp *= 0.5;
    f *= 2.03;
    x = rx;
    y = ry;
  }
  return sum / norm;
}

/** A square of fractal noise that repeats seamlessly every `size` pixels: `cells` features across at the
 * coarsest octave. Values about [-1, 1]. */
export function noiseTexture(size, cells, seed, octaves) {
  const out = new Float32Array(size * size);
  let norm = 0;
  for (let o = 0, amp = 1; o < octaves; o += 1, amp *= 0.5) norm += amp;
  for (let v = 0; v < size; v += 1) {
    for (let u = 0; u < size; u += 1) {
      let sum = 0;
      let amp = 1;
      for (let o = 0; o < octaves; o += 1) {
        const period = cells << o;
        const x = (u / size) * period;
        const y = (v / size) * period;
        const ix = Math.floor(x);
        const iy = Math.floor(y);
        const fu = fade(x - ix);
        const fv = fade(y - iy);
        const s = seed + o * 7919;
        const a = lattice(ix % period, iy % period, s);
        const b = lattice((ix + 1) % period, iy % period, s);
        const c = lattice(ix % period, (iy + 1) % period, s);
        const d = lattice((ix + 1) % period, (iy + 1) % period, s);
        sum += amp * (a + (b - a) * fu + (c - a) * fv + (a - b - c + d) * fu * fv);
        amp *= 0.5;
      }
      out[v * size + u] = sum / norm;
    }
  }
  return out;
}
