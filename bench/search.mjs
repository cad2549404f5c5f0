// bench/search's measuring half: serves a site over HTTP on loopback (no
// compression, the cache of the browser off) and, for each query, opens a
// fresh page of the site in Chromium (puppeteer-core from tests/html5),
// types the query into the search box and records the bytes of search data
// fetched, the time to the first shown results and to the text matches,
// the script heap, and the first results. Prints a table, and whether the
// result each query names is in the top 3.
//
//   node bench/search.mjs --site DIR --tree DIR --page PATH [--file] QUERY=EXPECTED ...
// EXPECTED is part of "path:line" of the declaration meant; "*" for a
// quoted phrase, which the page of all results must find in every source
// of --tree that holds it; "" for neither.
import http from 'node:http';
import { createReadStream, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

const html5Tests = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'tests', 'html5');
const { launchChromium } = await import(path.join(html5Tests, 'lib.mjs'));
const { default: puppeteer } = await import(
  path.join(html5Tests, 'node_modules', 'puppeteer-core', 'lib', 'esm', 'puppeteer', 'puppeteer-core.js'));

const { values, positionals } = parseArgs({
  options: {
    site: { type: 'string' }, tree: { type: 'string' }, page: { type: 'string' },
    file: { type: 'boolean', default: false },
    timeout: { type: 'string', default: '20000' },
  },
  allowPositionals: true,
});
const site = path.resolve(values.site);
const queries = positionals.map((arg) => {
  const at = arg.lastIndexOf('=');
  return { text: arg.slice(0, at), expected: arg.slice(at + 1) };
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://localhost');
  const file = path.join(site, decodeURIComponent(url.pathname));
  if (!file.startsWith(site)) {
    response.writeHead(403).end();
    return;
  }
  let size;
  try {
    size = statSync(file).size;
  } catch {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                            'Content-Length': size, 'Cache-Control': 'no-store' });
  createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = values.file ? pathToFileURL(site).href : `http://127.0.0.1:${server.address().port}`;

// The sources of the tree that hold phrase, its words one after another
// whatever the case and the blanks between them, as paths of the tree.
function filesHolding(tree, phrase) {
  const words = phrase.toLowerCase().match(/[a-z0-9_]+/g) || [];
  const pattern = new RegExp(`(^|[^a-z0-9_])${words.join('[^a-z0-9_]+')}($|[^a-z0-9_])`);
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(pas|pp|inc|dpr|lpr|dpk|p)$/i.test(entry.name)) {
        if (readFileSync(full, 'latin1').toLowerCase().split(/\r?\n|\r/).some((line) => pattern.test(line))) {
          found.push(path.relative(tree, full).split(path.sep).join('/'));
        }
      }
    }
  };
  walk(tree);
  return found.sort();
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
}

const { browser, close } = await launchChromium(puppeteer, {});
const rows = [];
try {
  for (const query of queries) {
    const tab = await browser.newPage();
    await tab.setCacheEnabled(false);
    const client = await tab.target().createCDPSession();
    await client.send('Network.enable');
    let bytes = 0;
    client.on('Network.loadingFinished', (event) => { bytes += event.encodedDataLength; });
    const searchBytes = {};
    client.on('Network.responseReceived', (event) => {
      if (event.response.url.includes('/_velltext/search/')) searchBytes[event.requestId] = true;
    });
    let dataBytes = 0;
    client.on('Network.loadingFinished', (event) => {
      if (searchBytes[event.requestId]) dataBytes += event.encodedDataLength;
    });
    await tab.goto(`${base}/${values.page}`, { waitUntil: 'load' });
    await tab.evaluate(() => {
      window.vtxBench = { declarations: 0, text: 0 };
      document.addEventListener('vtxsearchshown', (event) => {
        const now = performance.now();
        if (event.detail.phase === 'declarations' && !window.vtxBench.declarations) window.vtxBench.declarations = now;
        if (event.detail.phase === 'text') window.vtxBench.text = now;
      });
    });
    await tab.focus('#vt-q');
    const typed = await tab.evaluate(() => performance.now());
    await tab.keyboard.type(query.text);
    const typedEnd = await tab.evaluate(() => performance.now());
    await tab.waitForFunction(() => window.vtxBench.text > 0 ||
      /could not|failed/.test(document.querySelector('.vt-status').textContent),
      { timeout: Number(values.timeout) }).catch(() => {});
    const found = await tab.evaluate(() => ({
      bench: window.vtxBench,
      status: document.querySelector('.vt-status').textContent,
      hits: [...document.querySelectorAll('#vt-results [role="row"] a')].map((a) => ({
        text: a.textContent, href: a.getAttribute('href') })),
    }));
    const heap = await tab.metrics();
    const places = found.hits.map((h) => decodeURIComponent(h.href.replace(/^.*?\/(?=[^.])/, ''))
      .replace(/^(\.\.\/)+|^\.\//, '').replace(/\.html#L/, ':').replace(/\.html$/, ''));
    let rank = -1;
    if (query.expected && query.expected !== '*') {
      rank = places.findIndex((p) => p.includes(query.expected));
    }
    const queryBytes = dataBytes;
    const pageBytes = bytes;
    let missing = null;
    if (query.expected === '*' && values.tree) {
      // Every file that holds the phrase, on the page of all results.
      const want = filesHolding(path.resolve(values.tree), query.text.replace(/"/g, ''));
      await tab.evaluateOnNewDocument(() => {
        document.addEventListener('vtxsearchshown', (event) => {
          if (event.detail.phase === 'text') window.vtxTextShown = true;
        });
      });
      await tab.goto(`${base}/_velltext/search.html?q=${encodeURIComponent(query.text)}`, { waitUntil: 'load' });
      await tab.waitForFunction(() => window.vtxTextShown === true, { timeout: 60_000 }).catch(() => {});
      const got = new Set(await tab.$$eval('.vt-all-results .vt-hit-text .vt-hit-path',
        (spans) => spans.map((s) => s.textContent.replace(/:\d+$/, ''))));
      missing = { want: want.length, missing: want.filter((f) => !got.has(f)), got: [...got] };
    }
    rows.push({
      query: query.text, expected: query.expected, rank, status: found.status,
      first: found.bench.declarations ? Math.round(found.bench.declarations - typedEnd) : -1,
      text: found.bench.text ? Math.round(found.bench.text - typedEnd) : -1,
      typing: Math.round(typedEnd - typed),
      dataKB: Math.round(queryBytes / 1024), allKB: Math.round(pageBytes / 1024),
      heapMB: +(heap.JSHeapUsedSize / 1048576).toFixed(1), top: places.slice(0, 3), missing,
    });
    await tab.close();
  }
} finally {
  await close();
  server.close();
}

for (const row of rows) {
  const verdict = row.missing ? (row.missing.missing.length === 0 ? `every one of ${row.missing.want} files`
      : `MISSING ${row.missing.missing.length} of ${row.missing.want} files: ${row.missing.missing.join(' ')}`)
    : row.expected === '' || row.expected === '*' ? '' : row.rank >= 0 && row.rank < 3 ? `top 3 (#${row.rank + 1})` : `NOT in top 3 (${row.rank < 0 ? 'absent' : '#' + (row.rank + 1)})`;
  console.log(`${row.query.padEnd(28)} data ${String(row.dataKB).padStart(5)} KB  page ${String(row.allKB).padStart(5)} KB  ` +
              `first ${String(row.first).padStart(5)} ms  text ${String(row.text).padStart(5)} ms  heap ${row.heapMB} MB  ${verdict}`);
  console.log(`    ${row.status}`);
  if (row.missing && row.missing.missing.length) console.log(`    the page of all results: ${row.missing.got.join(' ')}`);
  for (const top of row.top) console.log(`      ${top}`);
}
console.log(`median: data ${median(rows.map((r) => r.dataKB))} KB, max ${Math.max(...rows.map((r) => r.dataKB))} KB; ` +
            `first results ${median(rows.map((r) => r.first))} ms; heap ${median(rows.map((r) => r.heapMB))} MB`);
