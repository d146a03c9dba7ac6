// The live receiver in the browser: the tray menu, the cable pulled and returned, Retest, and Advanced Statistics with Reset Stats.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, dialog, until, screenshot } from './support.mjs';

// The cable is pulled 25 s after the module first connects (time enough to
// bring the link up and open the page first), for longer than the link's
// 15-second status poll, whose frame write makes it check the cable.
const PULL_AT = 25;
const PULL_FOR = 17;

const rig = new Rig('live');
let page;

before(async () => {
  await rig.startEmulator(['--rate', '320', '--fault', `cable-pulled@${PULL_AT}+${PULL_FOR}`]);
  await rig.startMonitor();
  page = await rig.openPage();
});

after(async () => {
  await rig.stop();
});

const tray = () => page.getByRole('toolbar', { name: 'Tray' }).getByRole('button').first();

// The text of the control that follows the one reading `label` (a value
// beside its label, as the dialogs lay them out).
async function valueAfter(win, label) {
  return win.evaluate((root, label) => {
    const controls = Array.from(root.querySelectorAll('.control'));
    const i = controls.findIndex((c) => c.textContent.trim() === label);
    return i >= 0 && i + 1 < controls.length ? controls[i + 1].textContent.trim() : null;
  }, label);
}

test("the tray's right-click menu opens Receiver Status", async () => {
  await until(async () => (await tray().getAttribute('aria-label')) === 'Receiver: OK', 'the tray to say OK');
  const status = dialog(page, 'Receiver Status');
  assert.equal(await status.isVisible(), false);
  await tray().click({ button: 'right' });
  const item = page.getByRole('menu').getByRole('menuitem', { name: 'Receiver Status' });
  await item.waitFor();
  await item.click();
  await status.waitFor();
  assert.equal(await page.getByRole('menu').count(), 0);
  await until(async () => (await valueAfter(status, 'Cable:')) === 'OK', 'the Cable lamp to read OK');
  await screenshot(status, 'web-receiver-status.png');
});

test('a pulled cable turns the tray and the Cable lamp to Cable Disconnected within a second, and back', async () => {
  const status = dialog(page, 'Receiver Status');
  const noticed = until(() => rig.moduleLogLines().some((l) => l.includes('WARNING: Cable Disconnected')) && Date.now(),
    'the module to log the pulled cable', (PULL_AT + 30) * 1000);
  const shown = until(async () => (await valueAfter(status, 'Cable:')) === 'Cable Disconnected' &&
    (await tray().getAttribute('aria-label')) === 'Receiver: Cable Unplugged' && Date.now(),
  'the page to show the pulled cable', (PULL_AT + 30) * 1000);
  const [logged, changed] = await Promise.all([noticed, shown]);
  assert.ok(changed - logged < 1000, `the page changed ${changed - logged} ms after the module's log line`);
  assert.equal(await page.title(), 'Receiver: Cable Unplugged');
  await screenshot(page, 'web-cable-disconnected.png');

  await until(async () => (await valueAfter(status, 'Cable:')) === 'OK' &&
    (await tray().getAttribute('aria-label')) !== 'Receiver: Cable Unplugged', 'the cable to come back', (PULL_FOR + 30) * 1000);
});

test('Retest sets the signal strength to Analyzing', async () => {
  const status = dialog(page, 'Receiver Status');
  // Twenty messages first, so the strength reads a percentage.
  await until(async () => /%$/.test(await valueAfter(status, 'Signal Strength') || ''), 'a measured signal strength', 60000);
  await status.getByRole('button', { name: 'Retest' }).click();
  await until(async () => (await valueAfter(status, 'Signal Strength')) === 'Analyzing', 'Analyzing');
});

test('Ctrl+double-click on the receiver icon opens Advanced Statistics and Reset Stats zeroes it', async () => {
  const status = dialog(page, 'Receiver Status');
  const advanced = dialog(page, 'Advanced Statistics');
  assert.equal(await advanced.isVisible(), false);
  const lamps = new Set(['Cable', 'Hardware', 'Network', 'Signal']);
  const images = await status.getByRole('img').all();
  let icon = null;
  for (const image of images) if (!lamps.has(await image.getAttribute('alt'))) icon = image;
  assert.ok(icon, 'the receiver icon');

  await icon.dblclick();  // without Ctrl: nothing
  await icon.dblclick({ modifiers: ['Control'] });
  await advanced.waitFor();
  await until(async () => Number(await valueAfter(advanced, 'Data Words')) > 0, 'counted data words', 60000);
  await screenshot(advanced, 'web-advanced-statistics.png');

  await advanced.getByRole('button', { name: 'Reset Stats' }).click();
  await until(async () => (await valueAfter(advanced, 'Data Words')) === '0' &&
    (await valueAfter(advanced, 'Status Words')) === '0' && (await valueAfter(advanced, 'Resets')) === '0',
  'zeroed counters');
});

test('the receiver panel shows the link, the plots and the messages, and hides message texts on request', async () => {
  const panel = page.getByRole('region', { name: 'Receiver', exact: true });
  await panel.waitFor();
  const table = panel.getByRole('table', { name: 'Last 50 Messages' });
  await until(async () => (await table.getByRole('row').count()) > 3, 'messages in the panel');
  assert.ok(await panel.getByRole('img', { name: /^Signal Quality, Last 10 Minutes: Quality / }).isVisible());
  assert.ok((await panel.getByRole('listitem').filter({ hasText: 'WARNING: Cable Disconnected' }).count()) >= 1);
  await screenshot(page, 'web-desktop.png');

  const firstText = () => table.getByRole('row').nth(1).getByRole('cell').nth(4).textContent();
  await panel.getByRole('checkbox', { name: 'Hide message texts' }).check();
  await until(async () => (await firstText()) === '(hidden)', 'hidden texts');
  // A fresh document keeps them hidden.
  const version = await page.evaluate(() => document.body.dataset.change);
  await until(async () => (await page.evaluate(() => document.body.dataset.change)) !== version, 'a new document');
  assert.equal(await firstText(), '(hidden)');
  await panel.getByRole('checkbox', { name: 'Hide message texts' }).uncheck();
  await until(async () => (await firstText()) !== '(hidden)', 'texts shown again');
});
