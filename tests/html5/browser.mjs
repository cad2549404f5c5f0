// The html5 page as a reader uses it, in headless Chromium driven by
// puppeteer-core: served over HTTP from 127.0.0.1 and opened from file://,
// the fixture's page copies as plain source, highlights linked lines and
// ranges, follows the colour scheme and its forced themes, and at a phone's
// width scrolls only its code box sideways.
//
//   node browser.mjs --velltext PATH
//   node browser.mjs --velltext PATH --examples DIR --screenshots DIR
//
// With --screenshots it checks nothing and takes the README's pictures of
// one page of examples/ instead: html5-light.png and html5-dark.png.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import {
  cleanup, fixtures, launchChromium, makeTempDir, runVelltext, skipWithoutNodeModules,
} from './lib.mjs';

skipWithoutNodeModules();
const { default: puppeteer } = await import('puppeteer-core');

const { values: options } = parseArgs({
  options: {
    velltext: { type: 'string' },
    examples: { type: 'string' },
    screenshots: { type: 'string' },
  },
});
if (!options.velltext || (options.screenshots && !options.examples)) {
  console.error('usage: node browser.mjs --velltext PATH [--examples DIR --screenshots DIR]');
  process.exit(2);
}

// The page every check reads: a source with long lines, tabs, a comment
// over several lines and text beyond ASCII.
const kFixture = 'Ledger.pas';
const kPhoneWidth = 390;

// A static server of one folder on a free loopback port, for http:// pages.
async function serveFolder(root) {
  const types = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.png': 'image/png' };
  const server = http.createServer((request, response) => {
    let file;
    let body;
    try {
      file = path.join(root, path.normalize(decodeURIComponent(request.url.split(/[?#]/)[0])));
      if (!file.startsWith(root + path.sep)) throw new Error('outside the folder');
      body = readFileSync(file);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return { base: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Line numbers as ranges, for messages: [3, 4, 5, 9] as "3-5, 9".
function ranges(numbers) {
  const parts = [];
  for (let i = 0; i < numbers.length; ++i) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j] + 1) ++j;
    parts.push(i === j ? `${numbers[i]}` : `${numbers[i]}-${numbers[j]}`);
    i = j;
  }
  return parts.length ? parts.join(', ') : 'none';
}

function between(from, to) {
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

// A fresh load of url: another address first, so that a link that differs
// only in its fragment still loads the page anew instead of scrolling.
async function load(page, url) {
  await page.goto('about:blank');
  await page.goto(url, { waitUntil: 'load' });
}

// Sets the fragment from inside the page and waits for the page's own
// hashchange handlers to have run.
async function changeHash(page, hash) {
  await page.evaluate((hash) => new Promise((resolve) => {
    window.addEventListener('hashchange', () => setTimeout(resolve, 0), { once: true });
    setTimeout(resolve, 10_000);  // no event when the fragment was already hash
    location.hash = hash;
  }), hash);
}

// The numbers of the lines whose background differs from baseline, the
// background of a line nothing highlights.
async function highlightedLines(page, baseline) {
  return page.$$eval('code > span > span', (lines, baseline) => lines
    .filter((line) => getComputedStyle(line).backgroundColor !== baseline)
    .map((line) => Number(line.id.slice(1))), baseline);
}

// The colour behind the code: the first background that is not transparent
// from <code> up, else the canvas, which the colour scheme paints.
async function codeBackground(page) {
  return page.evaluate(() => {
    for (let node = document.querySelector('code'); node; node = node.parentElement) {
      const colour = getComputedStyle(node).backgroundColor;
      if (!/^rgba\(.*, 0\)$/.test(colour) && colour !== 'transparent') return colour;
    }
    return getComputedStyle(document.documentElement).colorScheme.includes('dark')
      ? 'rgb(18, 18, 18)' : 'rgb(255, 255, 255)';
  });
}

// Relative luminance (0 black to 1 white) of a computed "rgb(r, g, b)".
function luminance(colour) {
  const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((c) => {
    const s = Number(c) / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const isDark = (colour) => luminance(colour) < 0.18;

async function emulateScheme(page, scheme) {
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
}

// Every check of one page address: each returns nothing when it passes and
// throws with what it saw when it does not.
function pageChecks(browser, urls, sourceLines) {
  const { page: pageUrl, light: lightUrl, dark: darkUrl } = urls;
  const origin = new URL(pageUrl).origin;
  return [
    {
      name: 'selecting lines 3 to 5 and copying gives those source lines, without numbers',
      async run(page) {
        await copyCheck(browser, page, pageUrl, origin, 3, 5, sourceLines);
      },
    },
    {
      name: 'selecting the whole code and copying gives the whole source, without numbers',
      async run(page) {
        await copyCheck(browser, page, pageUrl, origin, 1, sourceLines.length, sourceLines);
      },
    },
    {
      name: 'the text of the code, leaving out aria-hidden elements, is the source',
      async run(page) {
        await load(page, pageUrl);
        const filled = await page.$$eval('code > span > span > a', (links) => links
          .filter((link) => link.textContent !== '').map((link) => link.getAttribute('href')));
        if (filled.length) throw new Error(`line number links that hold text: ${filled.slice(0, 5).join(' ')}`);
        const text = await page.$eval('code', (code) => {
          const copy = code.cloneNode(true);
          for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
          return copy.textContent;
        });
        const want = sourceLines.map((line) => `${line}\n`).join('');
        if (text !== want) {
          const [got, wanted] = [[...text], [...want]];
          let at = 0;
          while (at < wanted.length && got[at] === wanted[at]) ++at;
          throw new Error(`it differs from character ${at} on: ${JSON.stringify(got.slice(at, at + 60).join(''))} ` +
                          `instead of ${JSON.stringify(wanted.slice(at, at + 60).join(''))}`);
        }
      },
    },
    {
      name: '#L10-L20 highlights lines 10 to 20, #L10-20 too, #L12 line 12 alone',
      async run(page) {
        await load(page, pageUrl);
        const lines = await page.$$eval('code > span > span', (all) => all.map((line) => [
          line.id, getComputedStyle(line).backgroundColor]));
        if (lines.length !== sourceLines.length) {
          throw new Error(`the page has ${lines.length} line elements, the source ${sourceLines.length} lines`);
        }
        const baseline = lines[0][1];
        const odd = lines.filter(([, colour]) => colour !== baseline).map(([id]) => id);
        if (odd.length) throw new Error(`with no fragment, ${odd.join(' ')} differ from L1's background ${baseline}`);
        const cases = [
          { hash: '#L10-L20', how: 'loaded with', want: between(10, 20) },
          { hash: '#L10-20', how: 'changed to', want: between(10, 20) },
          { hash: '#L12', how: 'changed to', want: [12] },
          { hash: '#L12', how: 'loaded with', want: [12] },
          { hash: '#L10-L20', how: 'changed to', want: between(10, 20) },
          { hash: '', how: 'changed to', want: [] },
        ];
        for (const { hash, how, want } of cases) {
          if (how === 'loaded with') await load(page, pageUrl + hash);
          else await changeHash(page, hash);
          const got = await highlightedLines(page, baseline);
          if (ranges(got) !== ranges(want)) {
            throw new Error(`${how} "${hash}": lines ${ranges(want)} should differ from ${baseline}, ` +
                            `these do: ${ranges(got)}`);
          }
        }
      },
    },
    {
      name: 'a range in the address scrolls its first line into view',
      async run(page) {
        await page.setViewport({ width: 800, height: 300 });
        try {
          await load(page, `${pageUrl}#L50-L55`);
          const top = await page.$eval('#L50', (line) => line.getBoundingClientRect().top);
          const height = await page.evaluate(() => innerHeight);
          if (!(top > -1 && top < height)) {
            throw new Error(`line 50 is at ${top}px, outside the ${height}px high window`);
          }
        } finally {
          await page.setViewport({ width: 800, height: 600 });
        }
      },
    },
    {
      name: 'a click on a line number and a shift-click on another set and highlight the range',
      async run(page) {
        await load(page, pageUrl);
        const baseline = await page.$eval('#L1', (line) => getComputedStyle(line).backgroundColor);
        // A shift-click on a link opens it in a new window unless the page
        // takes the click over.
        const opened = [];
        const countWindow = (target) => { if (target.type() === 'page') opened.push(target); };
        browser.on('targetcreated', countWindow);
        let hash;
        try {
          await page.click('#L3 > a');
          hash = await page.evaluate(() => location.hash);
          if (hash !== '#L3') throw new Error(`a click on line 3's number set the address to "${hash}", not "#L3"`);
          await page.keyboard.down('Shift');
          try {
            await page.click('#L7 > a');
          } finally {
            await page.keyboard.up('Shift');
          }
          await page.waitForFunction(() => location.hash !== '#L3', { timeout: 2000 }).catch(() => {});
          await new Promise((resolve) => setTimeout(resolve, 300));
        } finally {
          browser.off('targetcreated', countWindow);
          for (const target of opened) await (await target.page())?.close();
        }
        hash = await page.evaluate(() => location.hash);
        if (hash !== '#L3-L7') {
          throw new Error(`a shift-click on line 7's number after a click on line 3's set the address to "${hash}", ` +
                          'not "#L3-L7"');
        }
        if (opened.length) throw new Error(`the shift-click also opened the link in ${opened.length} new window(s)`);
        const got = await highlightedLines(page, baseline);
        if (ranges(got) !== '3-7') throw new Error(`after the shift-click, highlighted: ${ranges(got)}, not 3-7`);
      },
    },
    {
      name: 'the code follows the colour scheme; --theme light and --theme dark force theirs',
      async run(page) {
        const cases = [
          { url: pageUrl, page: 'the default page', scheme: 'light', dark: false },
          { url: pageUrl, page: 'the default page', scheme: 'dark', dark: true },
          { url: lightUrl, page: 'the --theme light page', scheme: 'dark', dark: false },
          { url: lightUrl, page: 'the --theme light page', scheme: 'light', dark: false },
          { url: darkUrl, page: 'the --theme dark page', scheme: 'light', dark: true },
          { url: darkUrl, page: 'the --theme dark page', scheme: 'dark', dark: true },
        ];
        const seen = {};
        try {
          for (const { url, page: what, scheme, dark } of cases) {
            await emulateScheme(page, scheme);
            await load(page, url);
            const colour = await codeBackground(page);
            seen[`${what} ${scheme}`] = colour;
            if (isDark(colour) !== dark) {
              throw new Error(`${what} under the ${scheme} scheme has a ${isDark(colour) ? 'dark' : 'light'} ` +
                              `code background ${colour}, not a ${dark ? 'dark' : 'light'} one`);
            }
          }
        } finally {
          await emulateScheme(page, 'light');
        }
        if (seen['the default page light'] === seen['the default page dark']) {
          throw new Error(`the code background is ${seen['the default page light']} under both schemes`);
        }
      },
    },
    {
      name: `at ${kPhoneWidth} px only the code box scrolls sideways, not the page`,
      async run(page) {
        await page.setViewport({ width: kPhoneWidth, height: 844 });
        try {
          await load(page, pageUrl);
          // Blocks of lines in view are laid out at the first frames, not at
          // the load event: on a busy machine the load comes first.
          await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
          const sizes = await page.evaluate(() => {
            const box = document.querySelector('.highlight');
            const root = document.scrollingElement;
            const heading = document.querySelector('h1');
            return {
              page: [root.scrollWidth, root.clientWidth],
              box: box && [box.scrollWidth, box.clientWidth],
              heading: heading && [heading.scrollWidth, heading.clientWidth],
            };
          });
          if (sizes.page[0] > sizes.page[1]) {
            throw new Error(`the page is ${sizes.page[0]} px wide and the window shows ${sizes.page[1]} px ` +
                            'of it: it scrolls sideways');
          }
          // The heading is the fixture's absolute path, wider than the window
          // on one line: it has to wrap, not overflow.
          if (sizes.heading && sizes.heading[0] > sizes.heading[1]) {
            throw new Error(`the heading is ${sizes.heading[0]} px wide in a ${sizes.heading[1]} px box: it does not wrap`);
          }
          if (!sizes.box) throw new Error('the page has no .highlight element');
          if (!(sizes.box[0] > sizes.box[1])) {
            throw new Error(`the code box shows ${sizes.box[1]} px of ${sizes.box[0]} px: the long lines do not scroll in it`);
          }
        } finally {
          await page.setViewport({ width: 800, height: 600 });
        }
      },
    },
  ];
}

// Selects lines from to to (a DOM range from the start of the first line
// element to the end of the last), copies with Ctrl+C and reads the clipboard.
async function copyCheck(browser, page, url, origin, from, to, sourceLines) {
  // A file:// page's origin is opaque; the browser grants it as "file://".
  await browser.defaultBrowserContext().overridePermissions(
    origin === 'null' ? 'file://' : origin, ['clipboard-read', 'clipboard-sanitized-write']);
  await load(page, url);
  await page.bringToFront();
  const sentinel = `nothing was copied from ${url}`;
  await page.evaluate((text) => navigator.clipboard.writeText(text), sentinel);
  const selected = await page.evaluate((from, to) => {
    const first = document.getElementById(`L${from}`);
    const last = document.getElementById(`L${to}`);
    if (!first || !last) return false;
    const range = document.createRange();
    range.setStartBefore(first);
    range.setEndAfter(last);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }, from, to);
  if (!selected) throw new Error(`the page has no element L${from} or L${to}`);
  await page.keyboard.down('Control');
  try {
    await page.keyboard.press('KeyC');
  } finally {
    await page.keyboard.up('Control');
  }
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const want = sourceLines.slice(from - 1, to).map((line) => `${line}\n`).join('');
  // The browser copies what it shows, and it shows no empty line after the
  // line end that closes the last line of a <pre>: that one may be missing.
  const last = to === sourceLines.length;
  if (copied !== want && !(last && `${copied}\n` === want)) {
    throw new Error(`copying lines ${from} to ${to} gave\n${JSON.stringify(copied)}\ninstead of\n${JSON.stringify(want)}`);
  }
}

// Converts the fixture three times (default, --theme light, --theme dark).
function writeFixturePages(velltext, work) {
  const source = path.join(fixtures, kFixture);
  const urls = {};
  for (const [key, args] of [['page', []], ['light', ['--theme', 'light']], ['dark', ['--theme', 'dark']]]) {
    runVelltext(velltext, [...args, '-o', path.join(work, key), source]);
    urls[key] = `${key}/${kFixture}.html`;
  }
  return urls;
}

async function runChecks() {
  const work = makeTempDir('velltext-browser-');
  const text = readFileSync(path.join(fixtures, kFixture), 'utf8');
  const sourceLines = text.replace(/\n$/, '').split('\n');
  let passed = 0;
  let failed = 0;
  let server;
  let chromium;
  try {
    const pages = writeFixturePages(options.velltext, work);
    server = await serveFolder(work);
    chromium = await launchChromium(puppeteer);
    const page = await chromium.browser.newPage();
    await page.setViewport({ width: 800, height: 600 });
    const bases = [['http', server.base], ['file', pathToFileURL(work + path.sep).href]];
    for (const [scheme, base] of bases) {
      const urls = Object.fromEntries(Object.entries(pages).map(([key, page]) => [key, base + page]));
      for (const check of pageChecks(chromium.browser, urls, sourceLines)) {
        try {
          await check.run(page);
          console.log(`ok - ${scheme}: ${check.name}`);
          ++passed;
        } catch (error) {
          console.log(`not ok - ${scheme}: ${check.name}\n  ${error.message.replaceAll('\n', '\n  ')}`);
          ++failed;
        }
      }
    }
  } catch (error) {
    console.log(`not ok - ${error.message}`);
    ++failed;
  } finally {
    await chromium?.close();
    server?.close();
    cleanup(work);
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

// The README's pictures: of the view of an example page that shows the most
// token kinds, about 1000x700, under each colour scheme. A view starts at the top
// of the page or at a line; on a tie the earlier view wins, so the page's
// top is kept unless scrolling shows more. The examples written in code page
// 437 say so with {$codepage cp437}, as a DOS-era project would.
async function takeScreenshots() {
  const work = makeTempDir('velltext-screenshots-');
  let chromium;
  try {
    runVelltext(options.velltext, ['-o', work, options.examples]);
    const names = readdirSync(work).filter((name) => name.endsWith('.html')).sort();
    if (names.length === 0) throw new Error(`velltext wrote no page for ${options.examples}`);
    chromium = await launchChromium(puppeteer, { hideScrollbars: true });
    const page = await chromium.browser.newPage();
    await page.setViewport({ width: 1000, height: 700 });
    // As many whole lines as fit in about 700 px, so that none is cut off
    // at the bottom of a view that starts at a line.
    await load(page, pathToFileURL(path.join(work, names[0])).href);
    const lineHeight = await page.$eval('#L1', (line) => line.getBoundingClientRect().height);
    await page.setViewport({ width: 1000, height: Math.round(Math.floor(700 / lineHeight) * lineHeight) });
    let best = { name: '', kinds: [], top: 0 };
    for (const name of names) {
      await load(page, pathToFileURL(path.join(work, name)).href);
      const { lines, height, maxTop } = await page.evaluate(() => ({
        lines: [...document.querySelectorAll('code > span > span')].map((line) => {
          const box = line.getBoundingClientRect();
          return {
            top: box.top + scrollY,
            bottom: box.bottom + scrollY,
            kinds: [...new Set([...line.querySelectorAll('span[class]')].map((span) => span.className))],
          };
        }),
        height: innerHeight,
        maxTop: document.scrollingElement.scrollHeight - innerHeight,
      }));
      const tops = [0, ...lines.map((line) => Math.max(0, Math.min(maxTop, Math.floor(line.top))))];
      for (const top of tops) {
        const kinds = [...new Set(lines
          .filter((line) => line.top >= top && line.bottom <= top + height)
          .flatMap((line) => line.kinds))].sort();
        if (kinds.length > best.kinds.length) best = { name, kinds, top };
      }
    }
    console.log(`${best.name} from ${best.top} px down: ${best.kinds.length} token kinds (${best.kinds.join(' ')})`);
    const url = pathToFileURL(path.join(work, best.name)).href;
    for (const scheme of ['light', 'dark']) {
      await emulateScheme(page, scheme);
      await load(page, url);
      await page.evaluate((top) => window.scrollTo(0, top), best.top);
      const file = path.join(options.screenshots, `html5-${scheme}.png`);
      writeFileSync(file, await page.screenshot({ type: 'png', captureBeyondViewport: false }));
      console.log(`${file}: ${best.name}, ${scheme}`);
    }
    return true;
  } finally {
    await chromium?.close();
    cleanup(work);
  }
}

const ok = options.screenshots ? await takeScreenshots() : await runChecks();
process.exit(ok ? 0 : 1);
