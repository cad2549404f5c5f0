// A site made by `velltext --site` as a reader uses it, in headless Chromium
// driven by puppeteer-core, opened straight from disk (file://): typing in
// the search box lists the declaration first and Enter lands on its line;
// a uses link and an identifier link land on the declaration's line, and
// that line is highlighted; the pictures of the README come from here too.
//
//   node site.mjs --velltext PATH --fixture DIR
//   node site.mjs --velltext PATH --examples DIR --screenshots DIR
//
// With --screenshots it checks nothing and takes site-index.png and
// site-search.png of the site of examples/.
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { cleanup, launchChromium, makeTempDir, runVelltext, skipWithoutNodeModules } from './lib.mjs';

skipWithoutNodeModules();
const { default: puppeteer } = await import('puppeteer-core');

const { values: options } = parseArgs({
  options: {
    velltext: { type: 'string' },
    fixture: { type: 'string' },
    examples: { type: 'string' },
    screenshots: { type: 'string' },
  },
});
if (!options.velltext || !(options.fixture || (options.examples && options.screenshots))) {
  console.error('usage: node site.mjs --velltext PATH (--fixture DIR | --examples DIR --screenshots DIR)');
  process.exit(2);
}

// Where the page shows now: its file below the site's top and its fragment.
function whereIs(page, top) {
  const url = new URL(page.url());
  const file = path.relative(top, decodeURIComponent(url.pathname)).split(path.sep).join('/');
  return `${file}${url.hash}`;
}

// Waits for the address to be want (a file below top and a fragment).
async function waitForPlace(page, top, want) {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    if (whereIs(page, top) === want) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`expected to land on ${want}, but the address is ${whereIs(page, top)}`);
}

// Throws unless line n of the page is the :target and drawn unlike a line
// nothing highlights.
async function expectHighlighted(page, n) {
  const { target, colour, plain } = await page.evaluate((n) => {
    const line = document.getElementById(`L${n}`);
    const other = document.getElementById(n === 1 ? 'L2' : 'L1');
    return {
      target: line ? line.matches(':target') : false,
      colour: line ? getComputedStyle(line).backgroundColor : '',
      plain: other ? getComputedStyle(other).backgroundColor : '',
    };
  }, n);
  if (!target) throw new Error(`line ${n} is not the page's :target`);
  if (colour === plain) throw new Error(`line ${n} has the background of a plain line (${colour})`);
}

// Types text into the search box and waits for the list of hits; returns
// the hits' texts.
async function search(page, text) {
  await page.focus('#vt-q');
  await page.keyboard.type(text);
  await page.waitForSelector('#vt-results [role="option"]', { visible: true, timeout: 10_000 });
  // The list is drawn again as the typing goes on: wait until it stays the
  // same for a few looks, so that what is clicked is the final list.
  let last = '';
  let same = 0;
  for (let look = 0; look < 100 && same < 3; ++look) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = JSON.stringify(await page.$$eval('#vt-results [role="option"]',
      (hits) => hits.map((hit) => hit.textContent)));
    same = now === last ? same + 1 : 0;
    last = now;
  }
  return JSON.parse(last);
}

// Clicks the link with text on line n of the page.
async function clickLink(page, n, text) {
  const links = await page.$$(`#L${n} a[href]:not([aria-hidden])`);
  for (const link of links) {
    if ((await link.evaluate((a) => a.textContent)) === text) {
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }).catch(() => {}), link.click()]);
      return;
    }
  }
  throw new Error(`line ${n} has no link '${text}'`);
}

const checks = [
  {
    name: 'the search box lists the declaration first and Enter opens its line, highlighted',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'index.html')).href, { waitUntil: 'load' });
      const hits = await search(page, 'TShape');
      if (!hits[0]?.includes('TShape')) throw new Error(`the first hit is ${JSON.stringify(hits[0])}`);
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      await waitForPlace(page, top, 'lib/Shapes.pas.html#L9');
      await expectHighlighted(page, 9);
    },
  },
  {
    name: 'a click on the first hit opens it too, from a page in a subfolder',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'other/Palette.pas.html')).href, { waitUntil: 'load' });
      await search(page, 'AppTitle');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }),
        page.click('#vt-results [role="option"]')]);
      await waitForPlace(page, top, 'settings.inc.html#L3');
      await expectHighlighted(page, 3);
    },
  },
  {
    name: 'a uses link lands on the line that names the unit, highlighted',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'App.dpr.html')).href, { waitUntil: 'load' });
      await clickLink(page, 7, 'Utils');
      await waitForPlace(page, top, 'lib/Utils.pas.html#L1');
      await expectHighlighted(page, 1);
    },
  },
  {
    name: 'an identifier link lands on its declaration line, highlighted',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'App.dpr.html')).href, { waitUntil: 'load' });
      await clickLink(page, 19, 'Log');
      await waitForPlace(page, top, 'lib/Utils.pas.html#L5');
      await expectHighlighted(page, 5);
    },
  },
  {
    name: 'a link to a line of the same page lands there, highlighted',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'lib/Shapes.pas.html')).href, { waitUntil: 'load' });
      await clickLink(page, 29, 'FName');
      await waitForPlace(page, top, 'lib/Shapes.pas.html#L11');
      await expectHighlighted(page, 11);
    },
  },
];

async function takeScreenshots(browser, top, folder) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 560, deviceScaleFactor: 1 });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await page.goto(pathToFileURL(path.join(top, 'index.html')).href, { waitUntil: 'load' });
  await page.screenshot({ path: path.join(folder, 'site-index.png') });
  await page.goto(pathToFileURL(path.join(top, 'MainForm.pas.html')).href, { waitUntil: 'load' });
  await search(page, 'shape');
  await page.screenshot({ path: path.join(folder, 'site-search.png') });
  await page.close();
}

const work = makeTempDir('velltext-site-');
let failed = 0;
try {
  const top = path.join(work, 'site');
  runVelltext(options.velltext, ['--site', '-o', top, options.screenshots ? options.examples : options.fixture]);
  const { browser, close } = await launchChromium(puppeteer, { hideScrollbars: !!options.screenshots });
  try {
    if (options.screenshots) {
      await takeScreenshots(browser, top, options.screenshots);
      console.log(`pictures written to ${options.screenshots}`);
    } else {
      for (const check of checks) {
        const page = await browser.newPage();
        try {
          await check.run(page, top);
          console.log(`ok: ${check.name}`);
        } catch (error) {
          ++failed;
          console.log(`FAILED: ${check.name}: ${error.message}`);
        } finally {
          await page.close();
        }
      }
    }
  } finally {
    await close();
  }
} finally {
  cleanup(work);
}
process.exit(failed ? 1 : 0);
