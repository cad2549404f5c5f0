// What the html5 page tests share: the skip when the npm packages are not
// installed, running velltext, temporary folders, and a headless Chromium of
// the system's own, started with a fresh private profile and home each time.
import { spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const fixtures = path.join(here, 'fixtures');

// CTest's SKIP_RETURN_CODE for these tests.
export const kSkipped = 77;

// Leaves with kSkipped when tests/html5/node_modules is missing: the only
// reason these tests skip. A missing package inside it is a failure.
export function skipWithoutNodeModules() {
  if (!existsSync(path.join(here, 'node_modules'))) {
    console.log(`SKIPPED: ${path.join(here, 'node_modules')} is missing; ` +
                '`scripts/install-deps browser` installs the npm packages these tests use');
    process.exit(kSkipped);
  }
}

// A fresh folder under the system's temporary folder; cleanup removes it.
export function makeTempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

export function cleanup(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Runs velltext with args and returns its standard output; throws with its
// exit status and standard error when it does not exit with 0.
export function runVelltext(velltext, args) {
  const run = spawnSync(velltext, args, { encoding: 'utf8' });
  if (run.error) throw new Error(`cannot run ${velltext}: ${run.error.message}`);
  if (run.status !== 0) {
    throw new Error(`velltext ${args.join(' ')} exited with ${run.status ?? run.signal}:\n${run.stderr}`);
  }
  return run.stdout;
}

function executable(file) {
  try {
    accessSync(file, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// The browser to drive: $CHROMIUM, else $PUPPETEER_EXECUTABLE_PATH, else
// chromium (or chromium-browser) on PATH. Throws when there is none.
export function findChromium() {
  for (const name of ['CHROMIUM', 'PUPPETEER_EXECUTABLE_PATH']) {
    const value = process.env[name];
    if (!value) continue;
    if (!executable(value)) throw new Error(`$${name} is ${value}, which is not an executable file`);
    return value;
  }
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir || '.', name);
      if (executable(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (scripts/install-deps browser installs it; ' +
                  '$CHROMIUM names another one)');
}

// Starts headless Chromium through puppeteer-core with only the switches
// this needs: kept off the network, no first-run or background work, and
// a profile and a home of its own, since the browser also writes under the
// home directory whatever --user-data-dir says. The sandbox is left on
// except for root, whom Chromium refuses to run with it. hideScrollbars
// is for pictures. Returns { browser, close }; close ends the browser and
// removes the profile.
export async function launchChromium(puppeteer, { hideScrollbars = false } = {}) {
  const executablePath = findChromium();
  const profile = makeTempDir('velltext-chromium-');
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--disable-extensions',
    '--mute-audio',
    `--user-data-dir=${profile}`,
  ];
  if (hideScrollbars) args.push('--hide-scrollbars');
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const env = {
    ...process.env,
    HOME: profile,
    XDG_CONFIG_HOME: path.join(profile, '.config'),
    XDG_CACHE_HOME: path.join(profile, '.cache'),
  };
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath,
      // Exactly the switches above: puppeteer's own defaults would add more.
      ignoreDefaultArgs: true,
      args,
      pipe: true,
      env,
      timeout: 90_000,
      protocolTimeout: 120_000,
    });
  } catch (error) {
    cleanup(profile);
    throw new Error(`cannot start ${executablePath}: ${error.message}`);
  }
  return {
    browser,
    async close() {
      try {
        await browser.close();
      } finally {
        cleanup(profile);
      }
    },
  };
}
