// rxsetup in the browser: the port prompt of an install answered on the page, and the Port Settings
// page whose Test Port, on the port a running rxmon uses, says "Receiver detected." while rxmon
// loses no message; leaving the page after clearing the suspend box asks, and No keeps it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Rig, LIMIT, dialog, until, screenshot } from './support.mjs';

const bin = process.env.RECVDEV_BIN || path.join(path.dirname(new URL(import.meta.url).pathname), '../../build/ci/bin');
const ADDRESSES = ['0x1234', '0x2345', '0x3456', '0x4567'];
const rig = new Rig('setup');
const silent = [];
let page;

// A network serial server that takes the connection and never answers.
function silentServer() {
  return new Promise((resolve) => {
    const held = [];
    const server = net.createServer((socket) => { held.push(socket); socket.on('error', () => {}); });
    server.listen(0, '127.0.0.1', () => resolve({ server, held, port: server.address().port }));
  });
}

function mapPort(name, target) {
  rig.tool('rxreg', ['set', 'HKLM\\Software\\Recvdev\\Ports', name, '--sz', target]);
}

function rxsetup(args) {
  return execFileSync(path.join(bin, 'rxsetup'), args, { env: rig.env, encoding: 'utf8' });
}

// rxsetup with the web desktop; resolves with the process and its page's address.
async function startWebRxsetup(args) {
  const child = rig.spawn(path.join(bin, 'rxsetup'), ['--web', ...args]);
  const url = await until(() => (child.output.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z_-]+/) || [])[0],
    'rxsetup to print its page');
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return { child, url, exited };
}

before(async () => {
  for (let i = 0; i < 2; i++) silent.push(await silentServer());
  mapPort('COM1', `rfc2217://127.0.0.1:${silent[0].port}`);
  mapPort('COM2', `rfc2217://127.0.0.1:${silent[1].port}`);
  for (let n = 3; n <= 9; n++) mapPort(`COM${n}`, `loopback:absent-${n}`);
});

after(async () => {
  await rig.stop();
  for (const s of silent) {
    s.held.forEach((socket) => socket.destroy());
    s.server.close();
  }
});

test('the port prompt shows the ports with COM1 selected and installs the one picked on the page', async () => {
  const run = await startWebRxsetup(['install']);
  rig.url = run.url;
  page = await rig.openPage();
  const prompt = dialog(page, 'Port Settings');
  await prompt.waitFor({ timeout: LIMIT });
  assert.match(await prompt.textContent(), /Please select the communications port your device is attached to\./);
  const ports = prompt.getByRole('combobox');
  await until(async () => (await ports.locator('option').allTextContents()).join(',') === 'COM1,COM2',
    'the prompt to list COM1 and COM2');
  assert.equal(await ports.inputValue(), 'COM1');
  await screenshot(prompt, 'web-port-prompt.png');
  await ports.selectOption('COM2');
  await prompt.getByRole('button', { name: 'OK' }).click();
  assert.equal(await run.exited, 0, run.child.output);
  assert.match(run.child.output, /^port: COM2$/m);
  const [device] = JSON.parse(rxsetup(['list', '--json']));
  assert.equal(device.port, 'COM2');
  assert.equal(device.class_key, 'Wireless\\0000');
});

test('Test Port on the port a running rxmon uses says "Receiver detected." and rxmon loses no message', async () => {
  // The receiver on the installed port: rxemu with a feed that runs while the page is used.
  const feed = path.join(rig.dir, 'feed.pkt');
  rig.tool('pktgen', ['-q', '--frames', '150', '--sources', '4', '--seed', '5', '--damage', '0', '-o', feed]);
  const expected = execFileSync(path.join(bin, 'pagedecode'), ['--jsonl', '--no-flush', feed], { encoding: 'utf8' })
    .trim().split('\n').map((line) => JSON.parse(line));
  const emu = rig.spawn(path.join(bin, 'rxemu'), ['--listen', '127.0.0.1:0', '--feed', feed, '--rate', '300',
    '--feed-start', '6', '--duration', '200']);
  const port = await until(() => (emu.output.match(/listening on 127\.0\.0\.1:(\d+)/) || [])[1], 'rxemu to listen');
  mapPort('COM2', `rfc2217://127.0.0.1:${port}`);
  const mon = rig.spawn(path.join(rig.dir, 'rxmon'), ['--jsonl', 'Wireless\\0000', ...ADDRESSES]);
  await until(() => rig.moduleLogLines().some((l) => l.includes('Device Detected on port COM2')),
    'rxmon to find the receiver on COM2');

  const run = await startWebRxsetup(['properties', 'Wireless\\0000']);
  await page.goto(run.url);
  const sheet = dialog(page, 'Corvane FLEX Receiver Properties');
  await sheet.waitFor({ timeout: LIMIT });
  assert.equal(await sheet.getByRole('combobox').inputValue(), 'COM2');
  const suspend = sheet.getByRole('checkbox', { name: 'Disable Device on System Suspend' });
  assert.ok(await suspend.isChecked());
  await sheet.getByRole('button', { name: 'Test Port...' }).click();
  const box = page.getByRole('alertdialog', { name: 'Port Settings' });
  await box.waitFor({ timeout: LIMIT });
  assert.match(await box.textContent(), /Receiver detected\./);
  await screenshot(page, 'web-port-settings-test.png');
  await box.getByRole('button', { name: 'OK' }).click();
  await box.waitFor({ state: 'detached' });

  // Cleared and OK: the question, and No keeps the page and writes nothing.
  await suspend.click();
  await until(async () => !(await suspend.isChecked()), 'the box to clear');
  await sheet.getByRole('button', { name: 'OK' }).click();
  const question = page.getByRole('alertdialog', { name: 'Port Settings' });
  await question.waitFor({ timeout: LIMIT });
  assert.match(await question.textContent(), /Leaving the device enabled while the system is suspended/);
  await question.getByRole('button', { name: 'No' }).click();
  await question.waitFor({ state: 'detached' });
  assert.ok(await sheet.isVisible(), 'No closed the sheet');
  await sheet.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await run.exited, 0, run.child.output);
  assert.match(run.child.output, /nothing applied\nport: COM2\nsuspend setting: 1\n/);

  // Every message of the feed reached rxmon, in order.
  await until(() => emu.output.includes('packet feed ended'), 'the feed to end', 120000);
  const last = `"hex":"${expected[expected.length - 1].text}"`;
  await until(() => mon.output.includes(last), "the feed's last message at rxmon");
  const got = mon.output.split('\n').filter((l) => l.startsWith('{') && !l.includes('"status"'))
    .map((l) => JSON.parse(l));
  assert.equal(got.length, expected.length);
  got.forEach((g, i) => assert.equal(g.hex, expected[i].text, `message ${i}`));
  assert.ok(!rig.moduleLogLines().some((l) => /stolen|Cable Disconnected|ERROR/.test(l)),
    'the running receiver was disturbed');
});
