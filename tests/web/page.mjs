// The page of dbms-algebra --serve in a real browser (Chromium, headless,
// driven by playwright-core): a query with a join and a grouping, its
// result and drawn plan, an operator's own rows, paging, an error at its
// place, two tabs with sessions of their own, and a long query cancelled
// from the page while the other tab goes on. Leaves a screenshot for a
// person to look at.
//
// Usage: node page.mjs ADDRESS CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [address, executable, screenshot] = process.argv.slice(2);

const browser = await chromium.launch({
  executablePath: executable,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const failures = [];
const context = await browser.newContext({ viewport: { width: 1400, height: 1100 } });

// Each check runs on, so that one run reports every failure.
async function check(name, body) {
  try {
    await body();
    console.log(`ok ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`FAILED ${name}: ${e.message}`);
  }
}

async function open() {
  const page = await context.newPage();
  page.on('pageerror', (e) => failures.push(`script error: ${e.message}`));
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'ready');
  return page;
}

// Types the text into the editor and runs it with Ctrl-Enter; the answer of
// the run route, as the page received it.
async function run(page, text) {
  await page.fill('#source', text);
  const answer = page.waitForResponse((r) => r.url().includes('/api/run'));
  await page.press('#source', 'Control+Enter');
  const response = await answer;
  await page.waitForFunction(() => !document.getElementById('run').disabled);
  return response.json();
}

const bodyRows = (page) => page.$$eval('#rows tbody tr', (rows) =>
  rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
const heads = (page) => page.$$eval('#rows thead th', (cells) =>
  cells.map((cell) => cell.firstChild.textContent));

const page = await open();

await check('the address loses its token, which a cookie keeps', async () => {
  assert.equal(new URL(page.url()).search, '');
});

await check('the tables of the session are listed with their columns', async () => {
  const names = await page.$$eval('#tables li > button', (b) => b.map((x) => x.textContent));
  assert.deepEqual(names, ['Bar', 'Beer', 'Drinker', 'Frequents', 'Likes', 'Serves', 'n']);
  const serves = await page.$eval('#tables li:nth-child(6) .columns', (e) => e.textContent);
  assert.equal(serves, 'bar TEXT, beer TEXT, price DECIMAL(2)');
});

await check('a button puts its operator at the cursor', async () => {
  await page.fill('#source', '');
  await page.click('#operators button[aria-label="select"]');
  assert.equal(await page.inputValue('#source'), 'σ_{}');
  assert.equal(await page.$eval('#source', (e) => e.selectionStart), 3);
  await page.click('#operators button[aria-label="join"]');
  assert.equal(await page.inputValue('#source'), 'σ_{ ⋈ }');
});

// For each bar, how many pairs of a regular and a beer served there that the
// regular likes: Frequents ⋈ Likes on drinker, then ⋈ Serves on bar and beer.
// James Joyce Pub: Amy-Amstel, Amy-Corona, Eve-Corona; Talk of the Town:
// Amy-Amstel, Dan-Amstel, Dan-Budweiser; Satisfaction: Ben-Budweiser; Down
// Under Pub: Coy-Dixie.
const query = '\\sort_{liked desc, bar}\n  γ_{bar: count(*) as liked} (Frequents ⋈ Likes ⋈ Serves)';
let plan = [];
await check('a query with a join and a grouping shows its rows', async () => {
  const answer = await run(page, query);
  assert.equal(answer.fault, null);
  plan = answer.plan;
  assert.deepEqual(await heads(page), ['bar', 'liked']);
  assert.deepEqual(await bodyRows(page), [
    ['James Joyce Pub', '3'], ['Talk of the Town', '3'], ['Down Under Pub', '1'], ['Satisfaction', '1']]);
  assert.equal(await page.textContent('#range'), 'rows 1–4 of 4');
  assert.equal(await page.textContent('#rows-title'), 'Result');
});

await check('the plan is drawn with a node for each operator and its rows', async () => {
  const nodes = await page.$$eval('#plan svg g.node', (g) => g.map((n) => ({
    rows: Number(n.dataset.rows), figures: n.querySelector('.figures').textContent,
    label: n.querySelector('.label').textContent })));
  assert.equal(nodes.length, plan.length);
  assert.ok(nodes.length >= 6, 'a sort, a grouping, two joins and three tables at least');
  nodes.forEach((node, k) => {
    assert.equal(node.rows, plan[k].rows);
    assert.match(node.figures, new RegExp(`^${node.rows === 1 ? '1 row' : `${node.rows} rows`} · `));
  });
  assert.equal(nodes[0].rows, 4);
  assert.ok(nodes[0].label.startsWith('τ'), nodes[0].label);
  const scans = Object.fromEntries(nodes.filter((n) => !/^[^A-Za-z]/.test(n.label)).map((n) => [n.label, n.rows]));
  assert.deepEqual(scans, { Frequents: 6, Likes: 7, Serves: 8 });
  assert.equal(await page.$$eval('#plan svg path.edge', (e) => e.length), nodes.length - 1);
});

await check('clicking an operator shows its own rows', async () => {
  const index = plan.findIndex((step) => step.label === 'Serves');
  const answer = page.waitForResponse((r) => r.url().includes('/api/rows'));
  await page.click(`#plan g.node[data-index="${index}"]`);
  await answer;
  await page.waitForFunction(() => document.getElementById('rows-title').textContent !== 'Result');
  assert.equal(await page.textContent('#range'), 'rows 1–8 of 8');
  assert.equal((await heads(page))[0], 'bar');
  assert.equal((await bodyRows(page))[0][0], 'Down Under Pub');
  assert.equal(await page.$$eval('#plan g.node.chosen', (g) => g.length), 1);
});

await page.screenshot({ path: screenshot, fullPage: true });

await check('an error is marked at its place, with the message', async () => {
  const answer = await run(page, 'x := Bar;\n\\project_{nme} Bar');
  assert.equal(answer.fault.message, 'unknown column nme');
  assert.match(await page.textContent('#fault'), /unknown column nme/);
  const marked = await page.$eval('#highlight .tok-fault', (e) => e.textContent);
  assert.equal(marked, 'n');
  const before = await page.$eval('#highlight', (e) => {
    const mark = e.querySelector('.tok-fault');
    const range = document.createRange();
    range.setStart(e, 0);
    range.setEndBefore(mark);
    return range.toString();
  });
  assert.equal(before, 'x := Bar;\n\\project_{');
  assert.equal(await page.$eval('#source', (e) => e.selectionStart), before.length);
});

await check('a relation in braces is highlighted as the program reads it', async () => {
  // O'Brien's quote opens no string, as it stands inside a value.
  const answer = await run(page,
    "{name, who\n  Satisfaction, O'Brien\n  'Talk of the Town', x\n} \\join Bar");
  assert.equal(answer.fault, null);
  const strings = await page.$$eval('#highlight .tok-string', (e) => e.map((s) => s.textContent));
  assert.deepEqual(strings, ["'Talk of the Town'"]);
  assert.deepEqual((await bodyRows(page)).map((row) => row[1]), ["O'Brien", 'x']);
});

await check('a large result comes a page at a time', async () => {
  await run(page, 'n');
  assert.equal(await page.textContent('#range'), 'rows 1–100 of 20,000');
  assert.equal((await bodyRows(page)).length, 100);
  const answer = page.waitForResponse((r) => r.url().includes('/api/rows'));
  await page.click('#next');
  await answer;
  await page.waitForFunction(() => document.getElementById('range').textContent.startsWith('rows 101'));
  assert.equal((await bodyRows(page))[0][0], '101');
  await page.click('#last');
  await page.waitForFunction(() => document.getElementById('range').textContent.startsWith('rows 19,901'));
  assert.equal((await bodyRows(page)).at(-1)[0], '20000');
});

const other = await open();
await check('another tab has a session of its own', async () => {
  const answer = await run(other, 'x');
  assert.equal(answer.fault.message, 'unknown table x');
  const mine = await run(page, '\\aggr_{count(*) as n} x');
  assert.deepEqual(await bodyRows(page), [['4']]);
  assert.equal(mine.fault, null);
});

await check('a long query is cancelled from the page while the other tab goes on', async () => {
  // 8·10^9 pairs to test, seconds of work on any machine, so that the
  // query is still running when the other tab has had its answer.
  await page.fill('#source',
    '\\aggr_{count(*)} σ_{a.id + b.id < 0} (ρ_{a: *} n × (ρ_{b: *} n × ρ_{c: *} σ_{id <= 20} n))');
  const answer = page.waitForResponse((r) => r.url().includes('/api/run'));
  await page.press('#source', 'Control+Enter');
  await page.waitForSelector('#cancel:not([hidden])');
  const quick = await run(other, '\\aggr_{count(*) as n} Bar');
  assert.equal(quick.fault, null);
  assert.deepEqual(await bodyRows(other), [['4']]);
  await page.click('#cancel');
  const cancelled = await (await answer).json();
  assert.equal(cancelled.fault.message, 'interrupted');
  await page.waitForSelector('#cancel', { state: 'hidden' });
  assert.match(await page.textContent('#fault'), /interrupted/);
  const after = await run(page, '\\aggr_{count(*) as n} Beer');
  assert.equal(after.fault, null);
  assert.deepEqual(await bodyRows(page), [['4']]);
});

await browser.close();
if (failures.length > 0) {
  console.log(`${failures.length} failed: ${failures.join('; ')}`);
  process.exit(1);
}
