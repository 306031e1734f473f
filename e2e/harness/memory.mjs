// Resident memory of a process and of the processes under it (the web engine's), in MB, from /proc.
import { readFileSync, readdirSync } from 'node:fs';

function residentMb(pid) {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
  } catch { return 0; }
}

/** { own, whole }: the process alone, and with every process under it. */
export function memoryMb(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch { /* gone */ }
  }
  let whole = 0;
  for (const queue = [pid]; queue.length;) {
    const p = queue.pop();
    whole += residentMb(p);
    queue.push(...(children.get(p) ?? []));
  }
  return { own: residentMb(pid), whole };
}
