// Browser test support: rxemu and rxmon with the web desktop in a scratch directory, headless chromium, and waiting for page texts.
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
const bin = process.env.RECVDEV_BIN || path.join(repo, 'build/ci/bin');
const lib = process.env.RECVDEV_LIB || path.join(bin, '../lib');
const classKey = 'HKLM\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000';

// Generous: a loaded machine runs several of these at once.
export const LIMIT = 30000;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* next */ }
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

// Resolves with the first match of `pattern` in what `stream` writes.
function waitForLine(child, stream, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what}: nothing matched ${pattern} in ${LIMIT} ms:\n${seen}`)), LIMIT);
    const onData = (chunk) => {
      seen += chunk.toString();
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        stream.off('data', onData);
        resolve(m);
      }
    };
    stream.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (exit ${code}) before ${pattern}:\n${seen}`));
    });
  });
}

// Processes of one test file, stopped by their ids at the end.
export class Rig {
  constructor(name) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `browser-${name}-`));
    this.children = [];
    this.env = {
      ...process.env,
      RECVDEV_REGISTRY: path.join(this.dir, 'registry.reg'),
      WINPLAT_LIBRARY_PATH: lib,
      WINPLAT_SLEEP_MONITOR: '0',
    };
    fs.copyFileSync(path.join(bin, 'rxmon'), path.join(this.dir, 'rxmon'));
    fs.chmodSync(path.join(this.dir, 'rxmon'), 0o755);
    this.moduleLog = path.join(this.dir, 'recvdev.log');
  }

  tool(name, args) {
    execFileSync(path.join(bin, name), args, { env: this.env, stdio: ['ignore', 'ignore', 'inherit'] });
  }

  spawn(file, args) {
    const child = spawn(file, args, { env: this.env, cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe'] });
    child.output = '';
    child.stdout.on('data', (d) => { child.output += d; });
    child.stderr.on('data', (d) => { child.output += d; });
    this.children.push(child);
    return child;
  }

  // The receiver emulator on a free loopback port, COM1 mapped to it.
  async startEmulator(extra) {
    const emu = this.spawn(path.join(bin, 'rxemu'), [
      '--listen', '127.0.0.1:0', '--feed', path.join(repo, 'samples/sample-hour.pkt'), '--loop', ...extra]);
    const [, port] = await waitForLine(emu, emu.stdout, /listening on 127\.0\.0\.1:(\d+)/, 'rxemu');
    this.tool('rxreg', ['import', path.join(repo, 'samples/receiver.reg')]);
    this.tool('rxreg', ['import', path.join(repo, 'samples/live.reg')]);
    this.tool('rxreg', ['set', 'HKLM\\Software\\Recvdev\\Ports', 'COM1', '--sz', `rfc2217://127.0.0.1:${port}`]);
    this.emulator = emu;
    return emu;
  }

  useReplay(packetLog) {
    this.tool('rxreg', ['import', path.join(repo, 'samples/replay.reg')]);
    this.tool('rxreg', ['set', classKey, 'PacketLogPath', '--sz', packetLog]);
  }

  // rxmon with the web desktop; resolves with the page's URL.
  async startMonitor(extra) {
    const mon = this.spawn(path.join(this.dir, 'rxmon'), [
      '--web', ...(extra || []), 'Wireless\\0000', '0x1234', '0x2345', '0x3456', '0x4567']);
    const [url] = await waitForLine(mon, mon.stderr, /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z_-]+/, 'rxmon');
    this.monitor = mon;
    this.url = url;
    return url;
  }

  // Headless chromium on a fresh profile, with the page open.
  async openPage() {
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.context = await chromium.launchPersistentContext(path.join(this.dir, 'profile'), {
      executablePath: findChromium(), headless: true, args, viewport: { width: 1280, height: 1000 },
    });
    this.page = this.context.pages()[0] || await this.context.newPage();
    await this.page.goto(this.url);
    return this.page;
  }

  async stop() {
    if (this.context) await this.context.close().catch(() => {});
    for (const child of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(timer);
    }
    if (process.env.KEEP_BROWSER_TEST_DIR) {
      this.children.forEach((child, i) => fs.writeFileSync(path.join(this.dir, `process-${i}.out`), child.output));
      console.log(`kept ${this.dir}`);
    } else {
      fs.rmSync(this.dir, { recursive: true, force: true });
    }
  }

  // Lines of the module's log (the ring has fixed-width lines).
  moduleLogLines() {
    let text = '';
    try { text = fs.readFileSync(this.moduleLog, 'latin1'); } catch { return []; }
    return text.split('\r\n').map((l) => l.replace(/\0/g, '').trimEnd()).filter((l) => l.length > 0);
  }
}

// A dialog of the desktop by its title.
export function dialog(page, title) {
  return page.getByRole('dialog', { name: title, exact: true });
}

// Polls `probe` until it returns a truthy value; fails after `limit` ms.
export async function until(probe, what, limit = LIMIT) {
  const start = Date.now();
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() - start > limit) throw new Error(`gave up after ${limit} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// With BROWSER_SCREENSHOTS set (docs/images for the user guide), a PNG of a
// dialog or of the whole page.
export async function screenshot(locatorOrPage, name) {
  const dir = process.env.BROWSER_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  const whole = typeof locatorOrPage.goto === 'function' ? { fullPage: true } : {};
  await locatorOrPage.screenshot({ path: path.join(dir, name), ...whole });
}
