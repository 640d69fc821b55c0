// What the benchmarks read of a process tree from /proc.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

export const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// Parent, start time (clock ticks after boot) and CPU ticks used (user + system).
export function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), start: Number(fields[19]), cpu: Number(fields[11]) + Number(fields[12]) };
}
export function comm(pid) { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } }
// Every live process, by pid.
export function allStats() {
  const all = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try { all.set(Number(name), procStat(name)); } catch {}
  }
  return all;
}
// `root` and every process below it.
export function tree(root, all = allStats()) {
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, s] of all) if (s.ppid === out[i]) out.push(pid);
  return out.filter((pid) => all.has(pid));
}
// CPU ticks of the tree under `root`, process by process.
export function treeTicks(root) {
  const all = allStats();
  return new Map(tree(root, all).map((pid) => [pid, all.get(pid).cpu]));
}
export const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
