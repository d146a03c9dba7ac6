// A replay driven from the browser: Run, Stop and the slider of Simulator Control, and a message box of the module answered on the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Rig, dialog, until, screenshot, repo } from './support.mjs';

const rig = new Rig('replay');
let page;
let simulator;

before(async () => {
  rig.useReplay(path.join(repo, 'samples/sample-hour.pkt'));
  // 20 packets a step: 400 a second, so the hour's 73806 packets outlast the tests.
  await rig.startMonitor(['--granularity', '20']);
  page = await rig.openPage();
  simulator = dialog(page, 'Simulator Control');
  await simulator.waitFor();
});

after(async () => {
  await rig.stop();
});

async function valueAfter(label) {
  return simulator.evaluate((root, label) => {
    const controls = Array.from(root.querySelectorAll('.control'));
    const i = controls.findIndex((c) => c.textContent.trim() === label);
    return i >= 0 && i + 1 < controls.length ? controls[i + 1].textContent.trim() : null;
  }, label);
}
const current = async () => Number(await valueAfter('Current Packet:'));
const run = () => simulator.getByRole('button', { name: 'Run' });
const stop = () => simulator.getByRole('button', { name: 'Stop' });
const slider = () => simulator.getByRole('slider');
const granularity = () => simulator.getByRole('textbox');

// Waits for `count` more changes of the page's desktop.
async function changes(count) {
  const start = Number(await page.evaluate(() => document.body.dataset.change));
  await until(async () => Number(await page.evaluate(() => document.body.dataset.change)) >= start + count,
    `${count} changes of the page`);
}

test('Run replays, Stop pauses, and the slider moves where Run goes on from', async () => {
  assert.ok(Number(await valueAfter('Total Packets:')) > 70000);
  assert.equal(await current(), 0);
  assert.ok(await stop().isDisabled());

  await run().click();
  await until(async () => (await current()) > 2000, 'the replay to pass packet 2000');
  assert.ok(await run().isDisabled());
  assert.ok(await slider().isDisabled());
  assert.ok(await granularity().isDisabled());
  await screenshot(simulator, 'web-simulator-control.png');

  await stop().click();
  await until(async () => await run().isEnabled(), 'Run to come back');
  const paused = await current();
  await changes(3);  // the panel publishes once a second: three seconds of a paused replay
  assert.equal(await current(), paused);

  // Dragging shows the slider's place; Run takes it over.
  await slider().fill('100');
  await until(async () => (await current()) === 100, 'Current Packet to follow the slider');
  await run().click();
  await until(async () => (await current()) > 100, 'the replay to go on from the slider');
  const first = await current();
  assert.ok(first < paused, `went on from ${first}, not from ${paused}`);
  await stop().click();
  await until(async () => await run().isEnabled(), 'Run to come back');
});

test("a message box of the module is answered on the page and its caller goes on with that button", async () => {
  await granularity().fill('0');
  await granularity().press('Tab');
  await run().click();
  const box = page.getByRole('alertdialog', { name: 'Error' });
  await box.waitFor();
  assert.match(await box.textContent(), /Granularity must be between 1 and 10000/);
  await screenshot(page, 'web-message-box.png');
  await box.getByRole('button', { name: 'OK' }).click();
  await box.waitFor({ state: 'detached' });
  const entry = page.getByRole('region', { name: 'Message boxes' }).getByRole('listitem').last();
  await until(async () => /Error: Granularity must be between 1 and 10000 \u2014 answered \(OK\)/.test(await entry.textContent()),
    'the box to be listed as answered with OK');
  // The Run button's handler went on from the box: the replay did not start.
  assert.ok(await run().isEnabled());
  assert.ok(await stop().isDisabled());
  assert.ok(await granularity().isEnabled());
});
