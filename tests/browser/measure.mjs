// Measurements of the web desktop (not a test): cable-to-page latency, wake-ups of rxmon with and without the page, CPU at the line's full rate.
// Usage: node tests/browser/measure.mjs latency|wakeups|cpu
import fs from 'node:fs';
import { Rig, until } from './support.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Context switches of every thread of `pid` (or of its thread `only`): each
// is a wake-up or a preemption.
function switches(pid, only) {
  let total = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    if (only && task !== String(only)) continue;
    const status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) total += Number(m[1]);
  }
  return total;
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
}

async function perSecond(pid, read, seconds) {
  const a = read(pid);
  const t0 = Date.now();
  await pause(seconds * 1000);
  return (read(pid) - a) / ((Date.now() - t0) / 1000);
}

async function latency() {
  const rounds = Number(process.argv[3] || 20);
  const spacing = 30;  // a pull outlasts the link's 15 s status poll, whose write finds it
  const faults = [];
  for (let i = 0; i < rounds; i++) faults.push('--fault', `cable-pulled@${15 + spacing * i}+16`);
  const rig = new Rig('measure');
  try {
    await rig.startEmulator(['--rate', '320', ...faults]);
    await rig.startMonitor();
    const page = await rig.openPage();
    await page.getByRole('toolbar', { name: 'Tray' }).getByRole('button').first().dblclick();
    // The page notes when the Cable lamp's text turns to "Cable Disconnected".
    await page.evaluate(() => {
      window.cableTimes = [];
      let last = '';
      new MutationObserver(() => {
        const controls = Array.from(document.querySelectorAll('#windows .control'));
        const i = controls.findIndex((c) => c.textContent.trim() === 'Cable:');
        const text = i >= 0 ? controls[i + 1].textContent.trim() : '';
        if (text !== last && text === 'Cable Disconnected') window.cableTimes.push(Date.now());
        last = text;
      }).observe(document.getElementById('windows'), { subtree: true, childList: true, characterData: true });
    });
    const logged = [];
    const seen = new Set();
    const deadline = Date.now() + (15 + spacing * rounds + 20) * 1000;
    while (logged.length < rounds && Date.now() < deadline) {
      for (const line of rig.moduleLogLines()) {
        if (line.includes('WARNING: Cable Disconnected') && !seen.has(line)) {
          seen.add(line);
          logged.push(Date.now());
        }
      }
      await pause(2);
    }
    await pause(1500);
    const shown = await page.evaluate(() => window.cableTimes);
    if (logged.length !== shown.length) console.log(`logged ${logged.length}, shown ${shown.length}`);
    const delays = logged.map((t, i) => shown[i] - t).filter((d) => Number.isFinite(d));
    delays.sort((a, b) => a - b);
    console.log(`cable noticed (module log line) to page change, ${delays.length} of ${rounds}: ` +
      `median ${delays[Math.floor(delays.length / 2)]} ms, worst ${delays[delays.length - 1]} ms, all ${delays.join(' ')}`);
  } finally {
    await rig.stop();
  }
}

async function wakeups() {
  const seconds = 30;
  for (const mode of ['default', 'web', 'web+stream']) {
    const rig = new Rig('measure');
    try {
      await rig.startEmulator(['--idle-status', '8014']);
      if (mode === 'default') {
        rig.monitor = rig.spawn(`${rig.dir}/rxmon`, ['Wireless\\0000', '0x1234', '0x2345', '0x3456', '0x4567']);
      } else {
        await rig.startMonitor();
      }
      await until(() => rig.moduleLogLines().some((l) => l.includes('Link up')), 'the link');
      await pause(8000);  // past start-up
      if (mode === 'web+stream') {
        const login = await fetch(rig.url, { redirect: 'manual' });
        const cookie = login.headers.get('set-cookie').split(';')[0];
        const origin = new URL(rig.url).origin;
        const stream = await fetch(`${origin}/api/events`, { headers: { cookie } });
        const reader = stream.body.getReader();
        (async () => { try { for (;;) if ((await reader.read()).done) break; } catch { /* closed */ } })();
        await pause(6000);
      }
      const pid = rig.monitor.pid;
      const all0 = switches(pid);
      const main0 = switches(pid, pid);
      const t0 = Date.now();
      await pause(seconds * 1000);
      const span = (Date.now() - t0) / 1000;
      const threads = fs.readdirSync(`/proc/${pid}/task`).length;
      console.log(`${mode}: ${((switches(pid) - all0) / span).toFixed(2)} context switches a second over ${seconds} s ` +
        `(all ${threads} threads of rxmon), ${((switches(pid, pid) - main0) / span).toFixed(2)} on the context's thread`);
    } finally {
      await rig.stop();
    }
  }
}

async function cpu() {
  const seconds = 30;
  const rig = new Rig('measure');
  try {
    await rig.startEmulator(['--rate', '320']);
    await rig.startMonitor();
    const page = await rig.openPage();
    await page.getByRole('toolbar', { name: 'Tray' }).getByRole('button').first().dblclick();
    await until(() => rig.moduleLogLines().some((l) => l.includes('Link up')), 'the link');
    await pause(5000);
    const share = await perSecond(rig.monitor.pid, cpuSeconds, seconds);
    console.log(`rxmon serving one browser at 320 packets a second: ${(share * 100).toFixed(1)}% of one core over ${seconds} s`);
  } finally {
    await rig.stop();
  }
}

const what = { latency, wakeups, cpu }[process.argv[2]];
if (!what) {
  console.error('usage: node tests/browser/measure.mjs latency|wakeups|cpu');
  process.exit(2);
}
await what();
