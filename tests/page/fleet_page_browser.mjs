// fleet_page_browser.mjs - setupsim fleet --html in a real browser: headless
// Chromium (Debian's, found on PATH, or ZS_CHROMIUM) driven by playwright-core
// (scripts/browser.sh installs both; the client into build/browser).
//
//   node tests/page/fleet_page_browser.mjs CASE
//
//   demo     the demo fleet's page shows what its --json says: the counts,
//            the causes with their devices, the matrix, the stops on the move
//            list; it fetches nothing; screenshots of it and of a report
//   filters  the table by the find box, the outcome, a cause, a cell and a
//            line, and from the address; sorted; a row opening to its report
//   hostile  names, folders, processors and list lines that are markup show
//            as text, and nothing of them runs
//   large    10,000 images: the page's bytes a device, and the times to open
//            it and to filter and sort its table, against BOUNDS
//
// ctest runs each case (tests/page/CMakeLists.txt) with SETUPSIM, ZS_SOURCE_DIR,
// ZS_WORK (a scratch folder) and ZS_ARTEFACTS (where the screenshots are kept).
// Without the browser or the client every case skips, and says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const source = process.env.ZS_SOURCE_DIR;
const setupsim = process.env.SETUPSIM;
const work = process.env.ZS_WORK;
const artefacts = process.env.ZS_ARTEFACTS;
const which = process.argv[2];

// The bounds of the large case, on the machines the project is tested on
// (2 cores): generous, so that a loaded machine does not fail them, and far
// below what a person calls a stall. README's Fleets section names them.
export const BOUNDS = { devices: 10000, bytesPerDevice: 200, openMs: 8000, filterMs: 1000, sortMs: 1000 };

// ---- what the tests need, or why they skip ----

function findChromium() {
  if (process.env.ZS_CHROMIUM) return fs.existsSync(process.env.ZS_CHROMIUM) ? process.env.ZS_CHROMIUM : null;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (dir && fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

function loadClient() {
  try {
    const require = createRequire(path.join(source, 'build/browser/node_modules/'));
    return require('playwright-core');
  } catch (e) {
    return null;
  }
}

const chromiumPath = findChromium();
const client = loadClient();
const skip = !chromiumPath ? (process.env.ZS_CHROMIUM ? 'ZS_CHROMIUM names no file: ' + process.env.ZS_CHROMIUM
  : 'no chromium on PATH (scripts/browser.sh installs it; ZS_CHROMIUM names another)')
  : !client ? 'playwright-core is not installed in build/browser (scripts/browser.sh; the npm registry may be out of reach)'
  : false;
if (skip) console.log('browser tests skip: ' + skip);

// Headless, with nothing of its own reaching out to a network; the sandbox
// stays on but for root, whom Chromium refuses to sandbox.
async function launch() {
  const root = process.getuid && process.getuid() === 0;
  return client.chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !root,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// ---- fleets ----

function run(args, cwd = undefined) {
  const result = spawnSync(setupsim, args, { encoding: 'utf8', maxBuffer: 1 << 30, cwd });
  if (result.error) throw result.error;
  return result;
}

function copyDevice(to) { fs.cpSync(path.join(source, 'demo/device'), to, { recursive: true }); }

// A fresh folder under the scratch folder.
function scratch(name) {
  const dir = path.join(work, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// The demo's cabinet for i386 (as scripts/demo.sh packs it, without the .999:
// the fleets of it run with --hooks host, the host module answering the hooks).
function demoCabinet(dir) {
  const cabinet = path.join(dir, 'fleet.cab');
  const packed = run(['pack', path.join(source, 'demo/fleet-package'), '--output', cabinet, '--app', 'Zentrova',
    '--provider', 'QUORM', '--arch', 'i386']);
  assert.equal(packed.status, 1, 'written; its check misses the .999\n' + packed.stderr);
  return cabinet;
}

// The fleet's --json and its page, from the same images, run in dir (the
// package and the devices may be named from there).
function fleetOf(dir, cabinet, devices, extra = []) {
  const page = path.join(dir, 'fleet.html');
  const json = run(['fleet', '--package', cabinet, '--devices', devices, '--jobs', '2', '--json', ...extra], dir);
  assert.equal(json.status, 1, json.stderr);
  const html = run(['fleet', '--package', cabinet, '--devices', devices, '--jobs', '2', '--html', page, ...extra], dir);
  assert.equal(html.status, 1, html.stderr);
  return { json: JSON.parse(json.stdout), page };
}

// As scripts/demo.sh lays it out, named as it names it.
function demoFleet() {
  const dir = scratch('demo');
  const devices = path.join(dir, 'demo-fleet');
  fs.cpSync(path.join(source, 'demo/fleet'), devices, { recursive: true });
  fs.chmodSync(path.join(devices, 'locked-helper/files/Windows/HELPER.DLL'), 0o444);
  demoCabinet(dir);
  return fleetOf(dir, 'fleet.cab', 'demo-fleet', ['--hooks', 'host']);
}

// ---- the page in the browser ----

// The page opened from its file, with what it asks of the network, its
// errors, its boxes and its policy's refusals recorded.
async function open(browser, file, hash = '') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const seen = { requests: [], errors: [], dialogs: [] };
  const url = 'file://' + file;
  page.on('request', (r) => { if (r.url().split('#')[0] !== url) seen.requests.push(r.url()); });
  page.on('pageerror', (e) => seen.errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') seen.errors.push(m.text()); });
  page.on('dialog', (d) => { seen.dialogs.push(d.message()); d.dismiss(); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  });
  await page.goto(url + hash);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return { page, seen };
}

function number(text) { return Number(String(text).replace(/[^0-9]/g, '')); }

// The names in the table's rows, in order.
function names(page) { return page.$$eval('#device-table tbody tr td:first-child a', (as) => as.map((a) => a.textContent)); }
async function shown(page) { return Number(await page.getAttribute('#shown', 'data-count')); }
// Waits until the table shows the state of the address.
async function drawn(page) {
  await page.waitForFunction(() => document.getElementById('device-table').dataset.state === location.hash);
}

function nameOf(json) {
  const byFolder = new Map(json.results.map((r) => [r.folder, r.name]));
  return (folder) => byFolder.get(folder);
}

// ---- the cases ----

const cases = {};

cases.demo = async () => {
  const { json, page: file } = demoFleet();
  const browser = await launch();
  try {
    const { page, seen } = await open(browser, file);

    // The counts: every status's tile shows how many rows have it.
    const tiles = await page.$$eval('#counts .tile', (els) => els.map((e) => [e.dataset.status, e.querySelector('b').textContent]));
    const counts = {};
    for (const r of json.results) counts[r.status] = (counts[r.status] || 0) + 1;
    for (const [status, n] of tiles) assert.equal(number(n), counts[status] || 0, 'the tile ' + status);
    for (const status of Object.keys(counts)) assert.ok(tiles.some((t) => t[0] === status), 'a tile for ' + status);

    // The causes, in order, each with its count and its devices.
    const causes = await page.$$eval('#causes li.cause', (els) => els.map((e) => ({
      devices: e.querySelector('a.n').textContent, cause: e.querySelector('.text').textContent,
      names: [...e.querySelectorAll('ul.names a')].map((a) => a.textContent),
    })));
    const name = nameOf(json);
    assert.deepEqual(causes.map((c) => ({ ...c, devices: number(c.devices) })),
      json.causes.map((c) => ({ devices: c.devices, cause: c.cause, names: c.folders.map(name) })));

    // The matrix: a row a code page, processor and CE version, a cell a status.
    const expected = {};
    for (const r of json.results) {
      const key = [r.codePage, r.processor ?? 'not given', r.osVersion ?? 'not given'].join(' | ');
      expected[key] ??= {};
      expected[key][r.status] = (expected[key][r.status] || 0) + 1;
    }
    const matrix = await page.$$eval('#matrix tbody tr', (trs) => trs.map((tr) => {
      const cells = [...tr.children];
      const counts = {};
      for (const td of tr.querySelectorAll('td[data-status]')) counts[td.dataset.status] = td.textContent;
      return { key: cells.slice(0, 3).map((td) => td.textContent).join(' | '), all: cells[3].textContent, counts };
    }));
    const got = {};
    for (const row of matrix) {
      got[row.key] = {};
      let all = 0;
      for (const [status, n] of Object.entries(row.counts))
        if (number(n)) { got[row.key][status] = number(n); all += number(n); }
      assert.equal(number(row.all), all, 'the row ' + row.key + ' counts its devices');
    }
    assert.deepEqual(got, expected);

    // The move list: each line where pass 1 stops, marked, with how many stop there.
    const stops = {};
    for (const r of json.results) if (r.stopLine) stops[r.stopLine] = (stops[r.stopLine] || 0) + 1;
    const marked = await page.$$eval('#movelist tr.stop', (trs) => trs.map((tr) => [tr.dataset.line, tr.querySelector('a.n').textContent]));
    assert.deepEqual(Object.fromEntries(marked.map(([line, n]) => [line, number(n)])), stops);
    assert.equal(await page.textContent('#movelist tr[data-line="4"] code'), 'W,\u00e9cran.dll');

    assert.deepEqual(seen.requests, [], 'the page fetches nothing');
    assert.deepEqual(seen.errors, []);
    fs.mkdirSync(artefacts, { recursive: true });
    await page.screenshot({ path: path.join(artefacts, 'demo-fleet-page.png'), fullPage: true });
    const tokyo = json.results.findIndex((r) => r.folder === 'tokyo-932');
    await page.evaluate((i) => { location.hash = '#device=' + i; }, tokyo);
    await page.waitForSelector('dialog#report[open]');
    await page.screenshot({ path: path.join(artefacts, 'demo-fleet-report.png') });
    console.log('screenshots: ' + path.join(artefacts, 'demo-fleet-page.png') + ', demo-fleet-report.png');
  } finally {
    await browser.close();
  }
};

cases.filters = async () => {
  const { json, page: file } = demoFleet();
  const name = nameOf(json);
  const rows = json.results;
  const browser = await launch();
  try {
    const { page, seen } = await open(browser, file);
    const all = rows.map((r) => r.name);
    assert.deepEqual(await names(page), all, 'every device, in the fleet\'s order');

    // The find box and the outcome, alone and together; each kept in the address.
    await page.fill('#find', 'TOKYO');
    assert.deepEqual(await names(page), ['Tokyo 932']);
    await page.fill('#find', 'ERROR_PATH_NOT_FOUND');
    assert.deepEqual(await names(page), rows.filter((r) => (r.why || '').includes('ERROR_PATH_NOT_FOUND')).map((r) => r.name),
      'the reason is looked through');
    await page.fill('#find', '');
    await page.selectOption('#status-filter', 'failed');
    assert.deepEqual(await names(page), rows.filter((r) => r.status === 'failed').map((r) => r.name));
    assert.equal(await shown(page), rows.filter((r) => r.status === 'failed').length);
    await page.fill('#find', 'lyon');
    assert.deepEqual(await names(page), ['Lyon old helper']);
    assert.equal(await page.evaluate(() => location.hash), '#q=lyon&status=failed');
    await page.fill('#find', '');
    await page.selectOption('#status-filter', '');

    // The summary's links filter the table; a chip takes the filter off.
    const cell = await page.$eval('#matrix tbody tr[data-processor="i386"][data-osversion=""]', (tr) => tr.dataset.cell);
    await page.click(`#matrix a[href="#cell=${cell}"]`);
    await drawn(page);
    assert.deepEqual(await names(page),
      rows.filter((r) => r.codePage === 1252 && r.processor === 'i386' && r.osVersion === null).map((r) => r.name));
    await page.click('#chips .chip button');
    await drawn(page);
    assert.deepEqual(await names(page), all);
    for (let c = 0; c < json.causes.length; c++) {
      await page.click(`#causes li[data-cause="${c}"] a.n`);
      await drawn(page);
      assert.deepEqual(await names(page), json.causes[c].folders.map(name), 'cause ' + c);
    }
    await page.click('#movelist tr[data-line="3"] a.n');
    await drawn(page);
    assert.deepEqual(await names(page), rows.filter((r) => r.stopLine === 3).map((r) => r.name));
    await page.click('#counts .tile[data-status="refused"]');
    await drawn(page);
    assert.deepEqual(await names(page), rows.filter((r) => r.status === 'refused').map((r) => r.name));

    // Sorting, either way; the fleet's order breaks ties.
    await page.evaluate(() => { location.hash = ''; });
    await drawn(page);
    await page.click('#device-table th[data-key="name"] button');
    assert.deepEqual(await names(page), [...all].sort((a, b) => a.localeCompare(b, 'en')));
    assert.equal(await page.getAttribute('#device-table th[data-key="name"]', 'aria-sort'), 'ascending');
    await page.click('#device-table th[data-key="name"] button');
    assert.deepEqual(await names(page), [...all].sort((a, b) => b.localeCompare(a, 'en')));
    await page.click('#device-table th[data-key="stopLine"] button');
    const byStop = [...rows].sort((a, b) => (a.stopLine ?? Infinity) - (b.stopLine ?? Infinity) ||
      rows.indexOf(a) - rows.indexOf(b));
    assert.deepEqual(await names(page), byStop.map((r) => r.name));

    // A row opens to its install report: the box, the line, the changes, the
    // reason; over the table as it was filtered, which it keeps when it closes.
    await page.selectOption('#status-filter', 'failed');
    await page.click('#device-table tbody tr:has-text("Tokyo 932") td:nth-child(2)');
    await page.waitForSelector('dialog#report[open]');
    const tokyo = rows.find((r) => r.folder === 'tokyo-932');
    assert.equal(await page.evaluate(() => location.hash), '#status=failed&sort=stopLine&device=' + rows.indexOf(tokyo));
    assert.equal(await page.textContent('#report-title'), 'Tokyo 932');
    const report = await page.textContent('#report-body');
    for (const part of ['Setup failed.', 'Not enough memory.', 'line 4', tokyo.why, 'Changes on the device'])
      assert.ok(report.includes(part), part + ' in the report');
    assert.equal(await page.$$eval('#report-body section:has(h3:text("Changes on the device")) li', (li) => li.length),
      tokyo.changes);
    assert.deepEqual(await page.$$eval('#report-body .pass-lines tr.failed td:first-child', (tds) => tds.map((t) => t.textContent)),
      ['4'], 'the line where the pass stopped, marked');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog#report:not([open])', { state: 'attached' });
    // The dialog's close event comes a task after it closes.
    await page.waitForFunction((want) => location.hash === want, '#status=failed&sort=stopLine', { timeout: 5000 })
      .catch(() => {});
    assert.equal(await page.evaluate(() => location.hash), '#status=failed&sort=stopLine', 'closed, the address forgets it');
    assert.deepEqual(await names(page), byStop.filter((r) => r.status === 'failed').map((r) => r.name));

    // A device that had no run opens to its reason; a view comes back from its address.
    const broken = rows.findIndex((r) => r.status === 'bad-input');
    await page.evaluate((i) => { location.hash = '#device=' + i; }, broken);
    await page.waitForSelector('dialog#report[open]');
    assert.ok((await page.textContent('#report-body')).includes('No install ran'));
    const again = await open(browser, file, '#status=failed&q=oslo');
    assert.deepEqual(await names(again.page), ['Oslo no KD Folder']);
    assert.equal(await again.page.inputValue('#find'), 'oslo');
    assert.deepEqual(seen.errors, []);
  } finally {
    await browser.close();
  }
};

// Texts of other people's that are markup: each must show as itself and
// run nothing. A run of any would set window.__pwned, make an element
// <zz-injected>, open a box, or be refused by the page's policy.
const HOSTILE = [
  '<script>window.__pwned = "name"</script>',
  '"><img src=x onerror="window.__pwned=\'attr\'"><zz-injected>',
  '</script><script>window.__pwned="data"</script><!--',
  '\u2028<zz-injected onclick=alert(1)>\u2029 & &amp; &lt;',
];

cases.hostile = async () => {
  const dir = scratch('hostile');
  const devices = path.join(dir, 'devices');
  HOSTILE.forEach((name, i) => {
    copyDevice(path.join(devices, 'named-' + i));
    fs.writeFileSync(path.join(devices, 'named-' + i, 'device.json'),
      JSON.stringify({ name, processor: i === 3 ? '<zz-injected>' : 'i386', osVersion: '5.00' }));
  });
  // A folder's name holds any byte but '/'.
  copyDevice(path.join(devices, '"><svg onload=alert(1)><zz-injected>'));
  copyDevice(path.join(devices, 'registry'));
  fs.writeFileSync(path.join(devices, 'registry/registry.reg'),
    'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\<script>window.__pwned=1</script>]\r\n"<zz-injected>"="</script>\r\n');
  // A package whose list names markup: the pass stops there on every device.
  const pkg = path.join(dir, 'package');
  fs.cpSync(path.join(source, 'demo/package'), pkg, { recursive: true });
  const list = path.join(pkg, 'InWcopy.ini');
  fs.writeFileSync(list, 'W,"><img src=x onerror=alert(1)><zz-injected>.DLL\r\n' + fs.readFileSync(list, 'latin1'), 'latin1');
  const { json, page: file } = fleetOf(dir, pkg, devices);

  const browser = await launch();
  try {
    const { page, seen } = await open(browser, file);
    const wait = () => page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    const ranNothing = async (when) => {
      await wait();
      const state = await page.evaluate(() => ({
        pwned: window.__pwned, injected: document.querySelectorAll('zz-injected, img, svg, iframe, object, embed').length,
        handlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
        violations: window.__violations,
      }));
      assert.deepEqual(state, { pwned: undefined, injected: 0, handlers: 0, violations: [] }, when);
      assert.deepEqual(seen.dialogs, [], when + ': no box');
      assert.deepEqual(seen.requests, [], when + ': nothing fetched');
    };
    await ranNothing('opened');
    assert.deepEqual(await names(page), json.results.map((r) => r.name), 'each name shows as itself');
    for (const r of json.results) if (r.processor) assert.ok((await page.textContent('#device-table')).includes(r.processor));
    const causes = await page.$$eval('#causes li.cause .text', (els) => els.map((e) => e.textContent));
    assert.deepEqual(causes, json.causes.map((c) => c.cause));
    assert.equal(await page.textContent('#movelist tr[data-line="1"] code'), 'W,"><img src=x onerror=alert(1)><zz-injected>.DLL');
    for (let i = 0; i < json.results.length; i++) {
      await page.evaluate((i) => { location.hash = '#device=' + i; }, i);
      await page.waitForFunction((i) => document.getElementById('report').dataset.device === String(i), i);
      assert.equal(await page.textContent('#report-title'), json.results[i].name);
    }
    await ranNothing('every report opened');
    await page.keyboard.press('Escape');
    await page.fill('#find', HOSTILE[2]);
    assert.deepEqual(await names(page), [HOSTILE[2]]);
    await ranNothing('filtered by a hostile name');
    assert.deepEqual(seen.errors, []);
  } finally {
    await browser.close();
  }
};

// ---- 10,000 images, made into the scratch folder and removed after ----

const CITIES = ['Berlin', 'Tokyo', 'Oslo', 'Lyon', 'Madrid', 'Porto', 'Kyiv', 'Athens'];
const CODE_PAGES = [1252, 932, 1252, 1252, 1252, 1252, 1251, 1253];

// Each image's files are hard links to one of a few templates (nothing is
// ever written into a device's file, so they may share them): the folders are
// the images' own, 50,000 of them, made in memory (/dev/shm) where the host
// has it, as a disk takes seconds to make and remove them. Some lack the KD
// Folder, some hold a registry that does not read, some are StrongARM; each
// city has its code page.
function largeFleet(count) {
  const dir = scratch('large');
  const memory = '/dev/shm';
  let devices = path.join(dir, 'devices');
  try {
    fs.accessSync(memory, fs.constants.W_OK);
    devices = fs.mkdtempSync(path.join(memory, 'zs-fleet-page-'));
  } catch (e) {
    // no memory file system: the scratch folder
  }
  const expected = { cities: {} };
  for (let i = 0; i < count; i++) expected.cities[CITIES[i % CITIES.length]] = (expected.cities[CITIES[i % CITIES.length]] || 0) + 1;
  const templates = path.join(devices, '.templates');  // beside the images (links stay in one file system), passed over
  copyDevice(path.join(templates, 'plain'));
  const broken = path.join(templates, 'broken.reg');
  fs.writeFileSync(broken, 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\r\n');
  const files = (root) => ['Windows/HELPER.DLL', 'Windows/shell.exe', 'KD Folder/System Files/KBD.DLL'].map((f) => [f, path.join(root, 'files', f)]);
  const plain = path.join(templates, 'plain');
  for (let i = 0; i < count; i++) {
    const city = CITIES[i % CITIES.length];
    const image = path.join(devices, 'depot-' + String(i).padStart(5, '0'));
    const noKd = i % 97 === 5;
    fs.mkdirSync(path.join(image, 'files/Windows'), { recursive: true });
    if (!noKd) fs.mkdirSync(path.join(image, 'files/KD Folder/System Files'), { recursive: true });
    for (const [name, from] of files(plain))
      if (!(noKd && name.startsWith('KD'))) fs.linkSync(from, path.join(image, 'files', name));
    fs.linkSync(i % 251 === 7 ? broken : path.join(plain, 'registry.reg'), path.join(image, 'registry.reg'));
    const profile = { name: `Depot ${city} ${i}`, codepage: CODE_PAGES[i % CITIES.length],
      processor: i % 13 === 4 ? 'strongarm' : 'i386' };
    if (i % 3) profile.osVersion = i % 3 === 1 ? '4.20' : '5.00';
    fs.writeFileSync(path.join(image, 'device.json'), JSON.stringify(profile));
  }
  return { dir, devices, expected };
}

cases.large = async () => {
  const started = Date.now();
  const { dir, devices, expected } = largeFleet(BOUNDS.devices);
  const made = Date.now();
  const cabinet = demoCabinet(dir);
  const file = path.join(dir, 'fleet.html');
  let fleet, ran;
  try {
    fleet = run(['fleet', '--package', cabinet, '--devices', devices, '--hooks', 'host', '--html', file]);
    ran = Date.now();
  } finally {
    // The images are many folders and nothing more: the page is what is kept.
    fs.rmSync(devices, { recursive: true, force: true });
  }
  assert.equal(fleet.status, 1, fleet.stderr);
  const bytes = fs.statSync(file).size;

  const browser = await launch();
  try {
    const t0 = Date.now();
    const { page, seen } = await open(browser, file);
    const openMs = Date.now() - t0;
    const total = await page.$$eval('#counts .tile b', (bs) => bs.reduce((n, b) => n + Number(b.textContent.replace(/,/g, '')), 0));
    assert.equal(total, BOUNDS.devices, 'the tiles count every device');
    assert.equal(await shown(page), BOUNDS.devices);
    // Each filter timed from the change to the table drawn and laid out.
    const timed = (action) => page.evaluate(async (action) => {
      const start = performance.now();
      if (action.find !== undefined) {
        const box = document.getElementById('find');
        box.value = action.find;
        box.dispatchEvent(new Event('input'));
      } else if (action.status !== undefined) {
        const select = document.getElementById('status-filter');
        select.value = action.status;
        select.dispatchEvent(new Event('change'));
      } else {
        document.querySelector(`#device-table th[data-key="${action.sort}"] button`).click();
      }
      document.body.offsetHeight;
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
      return performance.now() - start;
    }, action);
    const filterMs = await timed({ find: 'depot oslo' });
    assert.equal(await shown(page), expected.cities.Oslo);
    const statusMs = await timed({ status: 'refused' });
    assert.ok((await shown(page)) > 0 && (await shown(page)) < expected.cities.Oslo);
    await timed({ status: '' });
    const clearMs = await timed({ find: '' });
    const sortMs = await timed({ sort: 'why' });
    assert.equal(await shown(page), BOUNDS.devices);
    const perDevice = bytes / BOUNDS.devices;
    console.log(`large: images made in ${made - started} ms, fleet and page in ${ran - made} ms; ` +
      `page ${bytes} bytes, ${perDevice.toFixed(1)} a device (bound ${BOUNDS.bytesPerDevice}); opened in ${openMs} ms ` +
      `(bound ${BOUNDS.openMs}); filtered by text in ${filterMs.toFixed(1)} ms, by outcome in ${statusMs.toFixed(1)} ms, ` +
      `cleared in ${clearMs.toFixed(1)} ms (bound ${BOUNDS.filterMs}); sorted in ${sortMs.toFixed(1)} ms (bound ${BOUNDS.sortMs})`);
    assert.ok(perDevice <= BOUNDS.bytesPerDevice, `${perDevice} bytes a device`);
    assert.ok(openMs <= BOUNDS.openMs, `opened in ${openMs} ms`);
    for (const ms of [filterMs, statusMs, clearMs]) assert.ok(ms <= BOUNDS.filterMs, `filtered in ${ms} ms`);
    assert.ok(sortMs <= BOUNDS.sortMs, `sorted in ${sortMs} ms`);
    assert.deepEqual(seen.errors, []);
  } finally {
    await browser.close();
  }
};

if (!cases[which]) {
  console.error('fleet_page_browser.mjs: give a case: ' + Object.keys(cases).join(', '));
  process.exit(2);
}
test('fleet page: ' + which, { skip, timeout: 600000 }, cases[which]);
