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
import { createReadStream, statSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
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
  await page.waitForSelector('#vt-results [role="row"]', { visible: true, timeout: 10_000 });
  // The list is drawn again as the typing goes on: wait until it stays the
  // same for a few looks, so that what is clicked is the final list.
  let last = '';
  let same = 0;
  for (let look = 0; look < 100 && same < 3; ++look) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = JSON.stringify(await page.$$eval('#vt-results [role="row"]',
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

// The axe-core rules' serious and critical violations on the page open
// now, as "rule: what (n places)" lines.
const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
async function seriousViolations(page) {
  await page.addScriptTag({ path: axeSource });
  return page.evaluate(async () => {
    const results = await globalThis.axe.run(document, { resultTypes: ['violations'] });
    return results.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.help} (${v.nodes.length}, first ${v.nodes[0]?.target.join(' ')})`);
  });
}


// Serves the folder top over HTTP on loopback, as a plain static server
// does; resolves to { base, close }.
async function serve(top) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((request, response) => {
    const file = path.join(top, decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
    let size = -1;
    try {
      if (file.startsWith(top)) size = statSync(file).size;
    } catch {
      // not there: 404 below
    }
    if (size < 0) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                              'Content-Length': size });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

// Types text into the search box and waits until its text matches are
// shown too; returns the status and the results, each { group, name, kind,
// where, href, marked }.
async function results(page, text) {
  await page.evaluate(() => {
    window.vtxShown = [];
    document.addEventListener('vtxsearchshown', (event) => window.vtxShown.push(event.detail));
  });
  await page.click('#vt-q', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text);
  await page.waitForFunction((text) => window.vtxShown.some((s) => s.text === text && s.phase === 'text'),
    { timeout: 10_000 }, text);
  return page.evaluate(() => ({
    status: document.querySelector('.vt-status').textContent,
    hits: [...document.querySelectorAll('#vt-results [role="row"]')].map((option) => {
      const group = option.closest('[role="rowgroup"]');
      const link = option.querySelector('a[href]');
      return {
        group: group ? group.getAttribute('aria-label') : '',
        name: option.querySelector('.vt-hit-name')?.textContent ?? link?.textContent ?? '',
        kind: option.querySelector('.vt-kind')?.textContent ?? '',
        where: option.querySelector('.vt-hit-path')?.textContent ?? '',
        href: link ? link.href : '',
        marked: [...option.querySelectorAll('mark')].map((m) => m.textContent),
      };
    }),
  }));
}

function expect(condition, what, found) {
  if (!condition) throw new Error(`${what}; found ${JSON.stringify(found)}`);
}

// The search's checks, each run on the site from disk and over HTTP:
// run(page, open) with open(file) loading a page of the site.
const searchChecks = [
  {
    name: 'a method is found once, by its heading, with its owner, and its link leads to its line',
    async run(page, open, top) {
      await open('index.html');
      const { hits } = await results(page, 'Draw');
      const draws = hits.filter((h) => h.group === 'Declarations' && h.name.endsWith('Draw'));
      expect(draws.length === 1 && draws[0].name === 'TShape.Draw' && draws[0].where === 'lib/Shapes.pas:13',
        'one Draw, the heading TShape.Draw at lib/Shapes.pas:13', draws);
      expect(draws[0].href.endsWith('lib/Shapes.pas.html#L13'), 'the link leads to lib/Shapes.pas.html#L13', draws[0]);
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#vt-results [role="row"] a')]);
      if (top) await waitForPlace(page, top, 'lib/Shapes.pas.html#L13');
      await expectHighlighted(page, 13);
    },
  },
  {
    name: 'qualified names, several terms, parts and initials find their declaration first',
    async run(page, open) {
      await open('App.dpr.html');
      for (const [query, name, where] of [
        ['TShape.Draw', 'TShape.Draw', 'lib/Shapes.pas:13'],
        ['Shapes.TShape', 'TShape', 'lib/Shapes.pas:9'],
        ['shape draw', 'TShape.Draw', 'lib/Shapes.pas:13'],
        ['cdwldai', 'CustomDrawnWSLazDeviceAPIs', 'other/customdrawnwslazdeviceapis.pas:1'],
        ['DeviceAPIs', 'CustomDrawnWSLazDeviceAPIs', 'other/customdrawnwslazdeviceapis.pas:1'],
        ['wslaz', 'CustomDrawnWSLazDeviceAPIs', 'other/customdrawnwslazdeviceapis.pas:1'],
      ]) {
        const { hits } = await results(page, query);
        expect(hits[0]?.name === name && hits[0]?.where === where, `${query}: ${name} at ${where} first`, hits[0]);
      }
    },
  },
  {
    name: 'the reader\'s own folder comes first among equals, and filters keep one kind or folder',
    async run(page, open) {
      await open('other/Palette.pas.html');
      let found = await results(page, 'Colors');
      expect(found.hits[0]?.where === 'other/Colors.pas:1', 'from other/, other/Colors first', found.hits.slice(0, 2));
      await open('lib/Shapes.pas.html');
      found = await results(page, 'Colors');
      expect(found.hits[0]?.where === 'lib/Colors.pas:1', 'from lib/, lib/Colors first', found.hits.slice(0, 2));
      found = await results(page, 'in:other/ Colors');
      expect(found.hits.length > 0 && found.hits.every((h) => h.where.startsWith('other/')), 'in:other/ keeps other/', found.hits);
      found = await results(page, 'class:Sha');
      expect(found.hits.length === 1 && found.hits[0].kind === 'class', 'class: keeps classes only', found.hits);
    },
  },
  {
    name: 'a name one edit away is found, and the list says what it shows',
    async run(page, open) {
      await open('index.html');
      const { status, hits } = await results(page, 'TShpae');
      expect(status.startsWith('Showing results for TShape'), 'the status names the correction', status);
      expect(hits[0]?.name === 'TShape' && hits[0]?.where === 'lib/Shapes.pas:9', 'TShape first', hits[0]);
    },
  },
  {
    name: 'words and quoted phrases of comments and strings are found as text matches, marked, and Enter opens one',
    async run(page, open, top) {
      await open('index.html');
      let found = await results(page, '"every case"');
      let text = found.hits.filter((h) => h.group === 'Text matches');
      expect(text.length === 1 && text[0].where === 'App.dpr:3' && text[0].marked.join(' ') === 'every case',
        'the phrase on App.dpr:3, marked', text);
      found = await results(page, '"case every"');
      expect(!found.hits.some((h) => h.group === 'Text matches'), 'the words in another order are no phrase', found.hits);
      found = await results(page, 'colors describe');
      text = found.hits.filter((h) => h.group === 'Text matches');
      expect(text.some((h) => h.where === 'lib/Colors.pas:14'), 'both words on lib/Colors.pas:14', text);
      await results(page, 'fixture');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      if (top) await waitForPlace(page, top, 'App.dpr.html#L3');
      await expectHighlighted(page, 3);
    },
  },
  {
    name: 'the page of all results lists them with their links',
    async run(page, open) {
      await open('_velltext/search.html?q=TShape');
      await page.waitForSelector('.vt-all-results [role="row"] a', { timeout: 10_000 });
      await page.waitForFunction(() => [...document.querySelectorAll('.vt-all-results .vt-group-title')]
        .some((t) => t.textContent === 'Text matches'), { timeout: 10_000 });
      const links = await page.$$eval('.vt-all-results [role="row"] a', (as) => as.map((a) => a.href));
      expect(links[0].endsWith('lib/Shapes.pas.html#L9'), 'the class first', links);
      expect(links.some((l) => l.endsWith('App.dpr.html#L14')), 'a text match of App.dpr', links);
    },
  },
  {
    name: 'axe-core finds nothing serious with the list of results open',
    async run(page, open) {
      await open('lib/Shapes.pas.html');
      await results(page, 'TShape');
      const found = await seriousViolations(page);
      if (found.length) throw new Error(found.join('; '));
    },
  },
];

// An index, a code page and a list of declarations and their uses.
const pagesToCheck = ['index.html', 'lib/Shapes.pas.html', 'lib/Shapes.pas.decls.html'];

const checks = [
  {
    name: 'axe-core finds nothing serious on an index, a code page, a where-used list and a page of all uses, in both themes',
    async run(page, top) {
      const found = [];
      // The page of all uses of a constant used more often than its list shows.
      await page.goto(pathToFileURL(path.join(top, 'other/customdrawnwslazdeviceapis.pas.decls.html')).href,
        { waitUntil: 'load' });
      const allUses = await page.$eval('.vt-all-uses a', (a) => a.getAttribute('href')).catch(() => null);
      if (!allUses) throw new Error('DefaultDevice\'s list links to no page of all its uses');
      for (const file of [...pagesToCheck, `other/${allUses}`]) {
        for (const theme of ['light', 'dark']) {
          await page.goto(pathToFileURL(path.join(top, file)).href, { waitUntil: 'load' });
          await page.evaluate((theme) => { document.documentElement.dataset.theme = theme; }, theme);
          for (const line of await seriousViolations(page)) found.push(`${file} (${theme}): ${line}`);
        }
      }
      if (found.length) throw new Error(found.join('; '));
    },
  },
  {
    name: 'a page of all uses lays its list out as a declaration\'s entry does',
    async run(page, top) {
      const look = () => page.evaluate(() => {
        const file = document.querySelector('.vt-uses > li');
        const line = document.querySelector('.vt-use-lines > li > a');
        return file && line ? [getComputedStyle(file).listStyleType, getComputedStyle(line).fontFamily,
          getComputedStyle(line).minHeight].join(' | ') : 'no list of uses';
      });
      const list = 'other/customdrawnwslazdeviceapis.pas.decls.html';
      await page.goto(pathToFileURL(path.join(top, list)).href, { waitUntil: 'load' });
      const inEntry = await look();
      const allUses = await page.$eval('.vt-all-uses a', (a) => a.getAttribute('href'));
      await page.goto(pathToFileURL(path.join(top, 'other', allUses)).href, { waitUntil: 'load' });
      const onPage = await look();
      if (onPage !== inEntry) throw new Error(`the page of all uses shows ${onPage}, the entry ${inEntry}`);
    },
  },
  {
    name: 'the first Tab reaches the skip link, which leads past the bar to the content',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'lib/Shapes.pas.html')).href, { waitUntil: 'load' });
      await page.keyboard.press('Tab');
      const first = await page.evaluate(() => document.activeElement?.className);
      if (first !== 'vt-skip') throw new Error(`the first Tab reaches ${first}`);
      await page.keyboard.press('Enter');
      await waitForPlace(page, top, 'lib/Shapes.pas.html#vt-main');
      // Line numbers stay out of the way: the next stop is a link of the code.
      await page.keyboard.press('Tab');
      const next = await page.evaluate(() => {
        const at = document.activeElement;
        return { inCode: !!at?.closest('code'), hidden: at?.getAttribute('aria-hidden'), text: at?.textContent };
      });
      if (!next.inCode || next.hidden) throw new Error(`the Tab after the skip link reaches ${JSON.stringify(next)}`);
    },
  },
  {
    name: 'the search box\'s edge and the chosen result\'s ring stand out 3:1 in both themes',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'index.html')).href, { waitUntil: 'load' });
      await search(page, 'TShape');
      await page.keyboard.press('ArrowDown');
      const low = [];
      for (const theme of ['light', 'dark']) {
        const found = await page.evaluate((theme) => {
          document.documentElement.dataset.theme = theme;
          const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
          const luminance = ([r, g, b]) => {
            const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
            return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
          };
          const ratio = (a, b) => {
            const [x, y] = [luminance(rgb(a)), luminance(rgb(b))].sort((p, q) => q - p);
            return (x + 0.05) / (y + 0.05);
          };
          const box = getComputedStyle(document.getElementById('vt-q'));
          const hit = document.querySelector('#vt-results [aria-selected="true"]');
          const list = getComputedStyle(document.getElementById('vt-results'));
          return {
            edge: ratio(box.borderTopColor, box.backgroundColor),
            ring: hit && getComputedStyle(hit).outlineStyle !== 'none'
              ? ratio(getComputedStyle(hit).outlineColor, list.backgroundColor) : 0,
          };
        }, theme);
        if (found.edge < 3) low.push(`${theme}: the box's edge ${found.edge.toFixed(2)}:1`);
        if (found.ring < 3) low.push(`${theme}: the chosen result's ring ${found.ring.toFixed(2)}:1`);
      }
      if (low.length) throw new Error(low.join('; '));
    },
  },
  {
    name: 'the theme button goes through auto, light and dark, and the next page keeps the choice',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'index.html')).href, { waitUntil: 'load' });
      await page.evaluate(() => localStorage.clear());
      await page.reload({ waitUntil: 'load' });
      const state = () => page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        label: document.querySelector('button.vt-theme')?.getAttribute('aria-label'),
        background: getComputedStyle(document.body).backgroundColor,
      }));
      const seen = [await state()];
      for (let i = 0; i < 2; ++i) {
        await page.click('button.vt-theme');
        seen.push(await state());
      }
      const themes = seen.map((s) => `${s.theme}/${s.label}`).join(' ');
      if (themes !== 'auto/Theme: auto light/Theme: light dark/Theme: dark') throw new Error(`the button went ${themes}`);
      if (seen[1].background === seen[2].background) throw new Error('light and dark look alike');
      await page.goto(pathToFileURL(path.join(top, 'lib/Shapes.pas.html')).href, { waitUntil: 'load' });
      const after = await state();
      if (after.theme !== 'dark' || after.background !== seen[2].background) {
        throw new Error(`the next page is ${JSON.stringify(after)}`);
      }
      await page.evaluate(() => localStorage.clear());
    },
  },
  {
    name: 't finds a file by its path fuzzily, ? lists the keys and Esc closes the list',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'App.dpr.html')).href, { waitUntil: 'load' });
      await page.keyboard.press('t');
      const placeholder = await page.$eval('#vt-q', (box) => box.placeholder);
      if (placeholder !== 'Find a file by its path') throw new Error(`t gives the placeholder ${placeholder}`);
      // The letters of lib/Shapes.pas, in order, not together.
      const hits = await search(page, 'lbshps');
      if (hits[0] !== 'lib/Shapes.pasfilelib/Shapes.pas') throw new Error(`the first file is ${JSON.stringify(hits[0])}`);
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      await waitForPlace(page, top, 'lib/Shapes.pas.html');
      await page.keyboard.press('?');
      const help = await page.$eval('dialog.vt-help', (d) => ({ open: d.open, text: d.textContent }));
      if (!help.open || !help.text.includes('Find a file by its path') || !help.text.includes('Esc')) {
        throw new Error(`? shows ${JSON.stringify(help)}`);
      }
      await page.keyboard.press('Escape');
      if (await page.$eval('dialog.vt-help', (d) => d.open)) throw new Error('Esc leaves the list of keys open');
    },
  },
  {
    name: 'the outline lists the page\'s declarations as a tree, leads to their lines and marks where the reader is',
    async run(page, top) {
      await page.setViewport({ width: 1200, height: 400, deviceScaleFactor: 1 });
      await page.goto(pathToFileURL(path.join(top, 'lib/Shapes.pas.html')).href, { waitUntil: 'load' });
      await page.click('button.vt-outline-button');
      await page.waitForSelector('nav[aria-label="Outline"] li a', { visible: true, timeout: 10_000 });
      const tree = await page.$$eval('nav[aria-label="Outline"] > ul > li', (items) => items.map((li) => ({
        name: li.querySelector(':scope > a .vt-outline-name').textContent,
        members: [...li.querySelectorAll(':scope > ul > li > a .vt-outline-name')].map((n) => n.textContent),
      })));
      const shape = tree.find((item) => item.name === 'TShape');
      if (!shape || shape.members.join(',') !== 'FName,Draw,Area') throw new Error(`the outline is ${JSON.stringify(tree)}`);
      if (!tree.some((item) => item.name === 'TShape.Area')) throw new Error('no method body in the outline');
      const found = await seriousViolations(page);
      if (found.length) throw new Error(`axe with the outline open: ${found.join('; ')}`);
      const links = await page.$$('nav[aria-label="Outline"] a');
      for (const link of links) {
        if ((await link.evaluate((a) => a.textContent)).startsWith('TShape.Area')) {
          await link.click();
          break;
        }
      }
      await waitForPlace(page, top, 'lib/Shapes.pas.html#L32');
      await expectHighlighted(page, 32);
      const deadline = Date.now() + 5000;
      let marked = '';
      while (Date.now() < deadline) {
        marked = await page.$eval('nav[aria-label="Outline"]', (nav) =>
          nav.querySelector('a[aria-current]')?.textContent ?? '');
        if (marked.startsWith('TShape.Area')) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      if (!marked.startsWith('TShape.Area')) throw new Error(`the outline marks ${JSON.stringify(marked)}`);
    },
  },
  {
    name: 'pointing at a name shows its declaration\'s card within 300 ms; focus shows it too and Esc hides it',
    async run(page, top) {
      await page.goto(pathToFileURL(path.join(top, 'App.dpr.html')).href, { waitUntil: 'load' });
      const links = await page.$$('#L19 a.vt-ref');
      let log = null;
      for (const link of links) if ((await link.evaluate((a) => a.textContent)) === 'Log') log = link;
      if (!log) throw new Error('line 19 has no link Log');
      const started = Date.now();
      await log.hover();
      await page.waitForSelector('#vt-card[role="tooltip"]:not([hidden])', { timeout: 5000 });
      const took = Date.now() - started;
      if (took > 300) throw new Error(`the card took ${took} ms`);
      const shown = await page.$eval('#vt-card', (card) => ({
        name: card.querySelector('.vt-card-name')?.textContent,
        code: card.querySelector('.vt-card-code')?.textContent,
        doc: card.querySelector('.vt-card-doc')?.textContent,
        where: card.querySelector('.vt-card-where')?.textContent,
      }));
      const want = { name: 'Log', code: 'procedure Log(const S: string); // Writes S to standard output.',
        doc: 'Writes S to standard output.', where: 'Utils.pas:5 \u00B7 3 uses' };
      if (JSON.stringify(shown) !== JSON.stringify(want)) throw new Error(`the card shows ${JSON.stringify(shown)}`);
      if (await log.evaluate((a) => a.getAttribute('aria-describedby')) !== 'vt-card') {
        throw new Error('the name is not described by its card');
      }
      const found = await seriousViolations(page);
      if (found.length) throw new Error(`axe with a card shown: ${found.join('; ')}`);
      await page.keyboard.press('Escape');
      if (!(await page.$eval('#vt-card', (card) => card.hidden))) throw new Error('Esc leaves the card');
      await page.mouse.move(0, 0);
      await log.focus();
      await page.waitForSelector('#vt-card:not([hidden])', { timeout: 2000 });
    },
  },
  {
    name: 'at 390 px no page scrolls sideways',
    async run(page, top) {
      await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 1 });
      const wide = [];
      // other/ holds a file whose name is as long as the LCL's longest.
      for (const file of [...pagesToCheck, 'other/index.html']) {
        await page.goto(pathToFileURL(path.join(top, file)).href, { waitUntil: 'load' });
        const { scroll, client, tables } = await page.evaluate(() => ({
          scroll: document.documentElement.scrollWidth,
          client: document.documentElement.clientWidth,
          // A table in a box of its own that scrolls is as bad to read.
          tables: [...document.querySelectorAll('table')].map((t) => Math.ceil(t.getBoundingClientRect().right)),
        }));
        if (scroll > client) wide.push(`${file}: ${scroll} px in ${client}`);
        for (const right of tables) if (right > client) wide.push(`${file}: a table ends at ${right} px of ${client}`);
      }
      if (wide.length) throw new Error(wide.join('; '));
    },
  },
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
        page.click('#vt-results [role="row"]')]);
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
  await results(page, 'shape');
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
      const server = await serve(top);
      try {
        for (const via of ['file', 'http']) {
          for (const check of searchChecks) {
            const page = await browser.newPage();
            const open = (file) => page.goto(via === 'file' ? `${pathToFileURL(path.join(top, file.split('?')[0])).href}${
              file.includes('?') ? file.slice(file.indexOf('?')) : ''}` : `${server.base}/${file}`, { waitUntil: 'load' });
            try {
              await check.run(page, open, via === 'file' ? top : null);
              console.log(`ok: ${check.name} (${via})`);
            } catch (error) {
              ++failed;
              console.log(`FAILED: ${check.name} (${via}): ${error.message}`);
            } finally {
              await page.close();
            }
          }
        }
      } finally {
        await server.close();
      }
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
