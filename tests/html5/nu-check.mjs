// The html5 pages pass the Nu Html Checker without an error: velltext
// converts examples/, the fixtures and the decoder's encoding fixtures (with
// the default options, and once each with the options that change the page's
// head and body), and one run of the checker reads every page.
//
//   node nu-check.mjs --velltext PATH --examples DIR
import { spawnSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { cleanup, fixtures, here, makeTempDir, runVelltext, skipWithoutNodeModules } from './lib.mjs';

skipWithoutNodeModules();

const { values: options } = parseArgs({
  options: { velltext: { type: 'string' }, examples: { type: 'string' } },
});
if (!options.velltext || !options.examples) {
  console.error('usage: node nu-check.mjs --velltext PATH --examples DIR');
  process.exit(2);
}

// The vnu-jar package is only the path of the checker's jar; it runs on the
// system's Java ($JAVA, else java on PATH).
const vnuJar = String(createRequire(import.meta.url)('vnu-jar'));
const java = process.env.JAVA || 'java';

function sourcesIn(dir) {
  return readdirSync(dir).filter((name) => /\.(pas|dpr|dpk|inc|pp|lpr)$/i.test(name)).sort();
}

function pagesIn(dir) {
  const pages = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) pages.push(...pagesIn(file));
    else if (entry.name.endsWith('.html')) pages.push(file);
  }
  return pages.sort();
}

const ledger = path.join(fixtures, 'Ledger.pas');
// The decoder's fixtures: one source per encoding. The one without a byte
// order mark that is UTF-16 is binary and gets no page, so it is left out.
const encodingsDir = path.join(fixtures, '..', '..', '..', 'engine', 'testdata', 'encodings');
const encodings = sourcesIn(encodingsDir)
  .filter((name) => name !== 'utf16le_nomark.pas')
  .map((name) => path.join(encodingsDir, name));
// Each run: its output folder, its options, its sources.
const runs = [
  { out: 'examples', args: [], sources: [options.examples] },
  { out: 'fixtures', args: [], sources: [fixtures] },
  { out: 'encodings', args: [], sources: encodings },
  { out: 'theme-dark', args: ['--theme', 'dark'], sources: [ledger] },
  { out: 'theme-light', args: ['--theme', 'light'], sources: [ledger] },
  { out: 'css', args: ['--css', '/styles/velltext.css?v=2&lang=en'], sources: [ledger] },
  { out: 'bare', args: ['--no-header', '--no-footer'], sources: [ledger] },
  { out: 'tabs', args: ['--tab-size', '4', '--theme', 'dark', '--no-footer'], sources: [ledger] },
  // Sites: their pages with links, folder indexes and declaration lists.
  { out: 'site-examples', args: ['--site'], sources: [options.examples] },
  { out: 'site-fixture', args: ['--site'], sources: [path.join(here, '..', '..', 'cli', 'testdata', 'site')] },
  // A target dims what it leaves out; without one, names it would decide
  // lead to their lists of candidates.
  { out: 'site-target', args: ['--site', '--target', 'linux-x86_64'],
    sources: [path.join(here, '..', '..', 'cli', 'testdata', 'site')] },
];

const work = makeTempDir('velltext-nu-');
let failed = false;
try {
  for (const run of runs) {
    const out = path.join(work, run.out);
    try {
      runVelltext(options.velltext, [...run.args, '-o', out, ...run.sources]);
    } catch (error) {
      console.log(`not ok - ${error.message}`);
      failed = true;
      continue;
    }
    // Every source has its page, named after the source with .html added.
    const expected = run.sources.flatMap((source) =>
      statSync(source).isDirectory() ? sourcesIn(source) : [path.basename(source)]);
    for (const name of expected) {
      const page = path.join(out, `${name}.html`);
      try {
        statSync(page);
      } catch {
        console.log(`not ok - velltext ${run.args.join(' ')}: no page ${path.relative(work, page)} ` +
                    `for ${name}; it wrote: ${pagesIn(out).map((p) => path.relative(work, p)).join(', ') || 'nothing'}`);
        failed = true;
      }
    }
  }

  const pages = pagesIn(work);
  if (pages.length === 0) throw new Error('velltext wrote no page');
  const check = spawnSync(java, ['-jar', vnuJar, '--errors-only', ...pages], {
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (check.error) {
    throw new Error(`cannot run ${java} (scripts/install-deps browser installs a Java runtime): ${check.error.message}`);
  }
  const report = (check.stdout + check.stderr).trim();
  if (check.status !== 0 || report !== '') {
    console.log(`not ok - the Nu Html Checker found errors in the pages (exit status ${check.status}):`);
    console.log(report.replaceAll(`file:${work}/`, '').replaceAll(`${work}/`, ''));
    failed = true;
  } else {
    console.log(`ok - the Nu Html Checker found no error in ${pages.length} pages:`);
    for (const page of pages) console.log(`  ${path.relative(work, page)}`);
  }
} catch (error) {
  console.log(`not ok - ${error.message}`);
  failed = true;
} finally {
  cleanup(work);
}
process.exit(failed ? 1 : 0);
