// bench/big-page's measuring half: opens each page from disk in Chromium
// (puppeteer-core from tests/html5), rounds alternating, and prints its
// figures; the medians and their ratios to the page named "pygments" last.
//
//   node bench/big-page.mjs --rounds N --jump LINES NAME=PATH ...
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

const html5Tests = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'tests', 'html5');
const { launchChromium } = await import(path.join(html5Tests, 'lib.mjs'));
const { default: puppeteer } = await import(
  path.join(html5Tests, 'node_modules', 'puppeteer-core', 'lib', 'esm', 'puppeteer', 'puppeteer-core.js'));

const { values, positionals } = parseArgs({
  options: { rounds: { type: 'string', default: '3' }, jump: { type: 'string', default: '0' } },
  allowPositionals: true,
});
const pages = positionals.map((arg) => {
  const at = arg.indexOf('=');
  return { name: arg.slice(0, at), url: pathToFileURL(arg.slice(at + 1)).href, ready: [] };
});
// A line near the end: a jump there crosses all the page.
const jumpTo = Math.max(1, Math.floor(Number(values.jump) * 0.97));

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const { browser, close } = await launchChromium(puppeteer, {});
try {
  for (let round = 1; round <= Number(values.rounds); ++round) {
    for (const page of pages) {
      const tab = await browser.newPage();
      await tab.setViewport({ width: 1200, height: 800, deviceScaleFactor: 1 });
      const start = performance.now();
      await tab.goto(page.url, { waitUntil: 'load', timeout: 300_000 });
      const loaded = performance.now() - start;
      await tab.evaluate(() => new Promise((done) => requestIdleCallback(() => done(), { timeout: 120_000 })));
      const ready = performance.now() - start;
      const elements = await tab.evaluate(() => document.getElementsByTagName('*').length);
      let jump = '';
      if (await tab.evaluate((n) => !!document.getElementById(`L${n}`), jumpTo)) {
        const from = performance.now();
        await tab.evaluate((n) => { window.location.hash = `#L${n}`; }, jumpTo);
        await tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        jump = `, jump to line ${jumpTo} ${(performance.now() - from).toFixed(0)} ms`;
      }
      page.ready.push(ready);
      console.log(`round ${round} ${page.name}: load ${loaded.toFixed(0)} ms, ready ${ready.toFixed(0)} ms, ` +
                  `${elements} elements${jump}`);
      await tab.close();
    }
  }
} finally {
  await close();
}
const reference = pages.find((page) => page.name === 'pygments');
console.log('median ready: ' + pages.map((page) => {
  const ratio = reference ? ` (${(median(page.ready) / median(reference.ready)).toFixed(2)}x)` : '';
  return `${page.name} ${median(page.ready).toFixed(0)} ms${ratio}`;
}).join(', '));
