// The web player in a real browser: Debian's Chromium, headless, driven through
// puppeteer-core, against the built site served from 127.0.0.1 by a small server of this
// script's own. The native program is the reference for every sample and every text.
//
//   node tests/web/browser_test.mjs SITE_DIR NATIVE_ZIRPEL OUT_DIR NODE_MODULES_DIR
//
// The README's example of embedding the player in a page is run too, as written there.
// Prints one line per check and exits non-zero when one fails. OUT_DIR receives the
// screenshots (player.png, player-phone.png), to be looked at by a person.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';

const [siteDir, nativeZirpel, outDir, nodeModules] = process.argv.slice(2).map((p) => resolve(p));
if (!nodeModules) {
  console.error('usage: browser_test.mjs SITE_DIR NATIVE_ZIRPEL OUT_DIR NODE_MODULES_DIR');
  process.exit(2);
}
const puppeteer = createRequire(join(nodeModules, 'package.json'))('puppeteer-core');
const browserPath = process.env.ZIRPEL_CHROMIUM || '/usr/bin/chromium';

const kRenderSeconds = 10;
const kRenderRate = 48000;
const kExample = 'chirp-circuit.ahx';
const kOtherExample = 'zirpel-theme.ahx';

// ---- The site, served as any static server would

const mimeTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.json': 'application/json', '.ahx': 'application/octet-stream',
  '.ico': 'image/x-icon',
};

// Extra pages by path: the README's embedding example, with a song to play.
const extraFiles = {};

function serve(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (extraFiles[path]) {
      response.writeHead(200, { 'Content-Type': mimeTypes[extname(path)] });
      response.end(extraFiles[path]);
      return;
    }
    let file = join(root, path);
    if (!file.startsWith(root)) file = root;
    try {
      if (statSync(file).isDirectory()) file = join(file, 'index.html');
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': mimeTypes[extname(file)] || 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end('not found');
    }
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// ---- The native program, the reference

function native(args) {
  return execFileSync(nativeZirpel, args, { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// ---- Checks

const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`not ok - ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The page's clock and what it shows.
async function clockAndDisplay(page) {
  return page.evaluate(() => ({
    clock: window.zirpelPlayer.context.currentTime,
    state: window.zirpelPlayer.context.state,
    shown: Number(document.getElementById('elapsed').dataset.seconds),
  }));
}

async function openPage(browser, query = '', viewport = { width: 900, height: 900 }) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setViewport(viewport);
  await page.goto(`${baseUrl}/index.html${query}`);
  await page.waitForSelector('body[data-ready=true]', { timeout: 20000 });
  return { page, errors };
}

async function waitForTitle(page, title) {
  await page.waitForFunction((text) => document.getElementById('title').textContent === text,
    { timeout: 10000 }, title);
}

async function clickExample(page, name) {
  const label = name.replace(/\.ahx$/, '');
  const buttons = await page.$$('#examples button');
  for (const button of buttons) {
    if (await button.evaluate((b) => b.textContent) === label) return button.click();
  }
  throw new Error(`no example button ${label}`);
}

const server = await serve(siteDir);
const baseUrl = `http://127.0.0.1:${server.address().port}`;
const scratch = mkdtempSync(join(tmpdir(), 'zirpel-web-'));
const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  // As root Chromium runs only without its sandbox; a container's small /dev/shm is avoided.
  args: ['--no-sandbox', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required',
         '--disable-gpu', '--no-first-run', '--mute-audio'],
});

try {
  const { page, errors } = await openPage(browser);
  const info = JSON.parse(native(['--info', '--json', join(siteDir, 'examples', kExample)]).toString());

  await check('the page loads with no console error', async () => {
    const buttons = await page.$$eval('#examples button', (all) => all.map((b) => b.textContent));
    assert(buttons.includes(kExample.replace(/\.ahx$/, '')), `examples listed: ${buttons}`);
    assert(errors.length === 0, `console errors: ${errors.join(' | ')}`);
  });

  await check('an example shows its title and instrument names', async () => {
    await clickExample(page, kExample);
    await waitForTitle(page, info.title);
    const names = await page.$$eval('#instruments li', (items) => items.map((item) => item.textContent));
    assert(JSON.stringify(names) === JSON.stringify(info.instruments.map((i) => i.name)),
      `instruments ${JSON.stringify(names)}`);
    const subsongs = await page.$$eval('#subsong option', (options) => options.length);
    assert(subsongs === info.subsongs.length + 1, `${subsongs} subsong choices`);
  });

  await check(`the first ${kRenderSeconds} s rendered in the page equal the native render`, async () => {
    const cases = [
      { song: kExample, separation: 100, interpolation: false },
      { song: kExample, separation: 35, interpolation: true },
      { song: kOtherExample, separation: 0, interpolation: false },
    ];
    for (const c of cases) {
      const inPage = await page.evaluate(async (c, seconds, rate) => {
        const { Song } = await import('./zirpel.js');
        const bytes = await (await fetch(`examples/${c.song}`)).arrayBuffer();
        const song = Song.fromBytes(bytes);
        song.sampleRate = rate;
        song.channels = 2;
        song.stereoSeparation = c.separation;
        song.interpolation = c.interpolation;
        const pcm = new Int16Array(seconds * rate * 2);
        const piece = new Int16Array(4096 * 2);
        let frames = 0;
        while (frames < seconds * rate) {
          const got = song.readInt16(piece.subarray(0, 2 * Math.min(4096, seconds * rate - frames)));
          if (got === 0) break;
          pcm.set(piece.subarray(0, 2 * got), 2 * frames);
          frames += got;
        }
        song.free();
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', pcm.buffer));
        return { frames, sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
      }, c, kRenderSeconds, kRenderRate);
      const args = ['--output=-', `--seconds=${kRenderSeconds}`, `--rate=${kRenderRate}`, `--stereo=${c.separation}`];
      if (c.interpolation) args.push('--interpolate');
      const reference = native([...args, join(siteDir, 'examples', c.song)]);
      assert(reference.length === kRenderSeconds * kRenderRate * 4, `native gave ${reference.length} bytes`);
      assert(inPage.frames === kRenderSeconds * kRenderRate, `${c.song}: the page read ${inPage.frames} frames`);
      assert(inPage.sha256 === sha256(reference), `${c.song} ${JSON.stringify(c)}: the PCM differs from the native render`);
    }
  });

  await check('playback runs with the clock, and pause stops both', async () => {
    await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-label') === 'Pause',
      { timeout: 5000 });
    await sleep(1000);  // past the start, where the first reports are on their way
    const before = await clockAndDisplay(page);
    const meterReadings = new Set();
    for (let i = 0; i < 20; ++i) {
      await sleep(100);
      for (const m of await page.$$eval('.meter .fill', (fills) => fills.map((f) => f.style.transform))) meterReadings.add(m);
    }
    const after = await clockAndDisplay(page);
    const clockRan = after.clock - before.clock;
    const shownRan = after.shown - before.shown;
    assert(before.state === 'running', `context ${before.state}`);
    assert(clockRan > 1.5, `the clock ran ${clockRan} s in 2 s`);
    assert(Math.abs(shownRan - clockRan) < 0.2, `shown time ran ${shownRan} s, the clock ${clockRan} s`);
    assert(meterReadings.size > 4, `the meters showed only ${[...meterReadings]}`);

    await page.click('#play');
    await sleep(300);
    const paused = await clockAndDisplay(page);
    await sleep(1000);
    const later = await clockAndDisplay(page);
    assert(paused.state === 'suspended', `context ${paused.state} after pause`);
    assert(later.clock === paused.clock && later.shown === paused.shown,
      `paused, yet clock ${paused.clock} -> ${later.clock}, shown ${paused.shown} -> ${later.shown}`);

    await page.click('#play');
    await sleep(1000);
    const resumed = await clockAndDisplay(page);
    assert(resumed.clock > later.clock + 0.5 && resumed.shown > later.shown + 0.5,
      `after play again: clock ${later.clock} -> ${resumed.clock}, shown ${later.shown} -> ${resumed.shown}`);
  });

  await check('the keyboard reaches every control, and space plays and pauses', async () => {
    await page.evaluate(() => document.activeElement.blur());
    const reached = new Set();
    for (let i = 0; i < 30; ++i) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
    }
    for (const id of ['file-input', 'play', 'previous', 'seek', 'subsong', 'volume', 'separation', 'interpolation', 'save-wav']) {
      assert(reached.has(id), `Tab never reaches #${id} (reached: ${[...reached]})`);
    }
    await page.evaluate(() => document.activeElement.blur());
    const label = () => page.$eval('#play', (b) => b.getAttribute('aria-label'));
    const before = await label();
    await page.keyboard.press('Space');
    await page.waitForFunction((was) => document.getElementById('play').getAttribute('aria-label') !== was, { timeout: 3000 }, before);
    await page.keyboard.press('Space');
    await page.waitForFunction((was) => document.getElementById('play').getAttribute('aria-label') === was, { timeout: 3000 }, before);
    assert(await label() === 'Pause', 'not playing after two presses of space');
  });

  await check('a seek shows the target time and plays on from there', async () => {
    await page.$eval('#seek', (seek) => {
      seek.value = '30';
      seek.dispatchEvent(new Event('change'));
    });
    await sleep(700);
    const state = await clockAndDisplay(page);
    assert(state.shown >= 30 && state.shown < 31.5, `shown ${state.shown} s after seeking to 30 s`);
  });

  await check('the end of a song plays the next one, the end of the last one stops', async () => {
    const otherTitle = JSON.parse(native(['--info', '--json', join(siteDir, 'examples', kOtherExample)]).toString()).title;
    await clickExample(page, kOtherExample);  // the playlist: the first example, then this one
    await waitForTitle(page, otherTitle);
    await page.click('#previous');            // at the start: back to the first
    await waitForTitle(page, info.title);
    const seekTo = async (seconds) => page.$eval('#seek', (seek, value) => {
      seek.value = String(value);
      seek.dispatchEvent(new Event('change'));
    }, seconds);
    await seekTo(info.length.milliseconds / 1000 - 0.5);
    await waitForTitle(page, otherTitle);
    const other = JSON.parse(native(['--info', '--json', join(siteDir, 'examples', kOtherExample)]).toString());
    await seekTo(other.length.milliseconds / 1000 - 0.5);
    await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-label') === 'Play',
      { timeout: 5000 });
    const stopped = await clockAndDisplay(page);
    assert(stopped.state === 'suspended', `context ${stopped.state} after the last song`);
    await page.click('#play');                // plays the last song again from its start
    await sleep(800);
    const again = await clockAndDisplay(page);
    assert(again.state === 'running' && again.shown < 1.5, `played again: ${JSON.stringify(again)}`);
  });

  await check('a file that is not a module shows a message and the page keeps working', async () => {
    const titleBefore = await page.$eval('#title', (t) => t.textContent);
    const broken = join(scratch, 'notes.txt');
    writeFileSync(broken, 'These are not the notes you are looking for.\n');
    const input = await page.$('#file-input');
    await input.uploadFile(broken);
    await page.waitForSelector('#message:not([hidden])', { timeout: 5000 });
    const message = await page.$eval('#message', (m) => m.textContent);
    assert(message.includes('notes.txt') && message.includes('not an AHX module (no THX signature)'),
      `message: ${message}`);
    assert(await page.$eval('#title', (t) => t.textContent) === titleBefore, 'the song playing before was replaced');
    await clickExample(page, kExample);
    await waitForTitle(page, info.title);

    // Several files at once: the module among them plays, the message about the other stays.
    await input.uploadFile(broken, join(siteDir, 'examples', kOtherExample));
    const otherTitle = JSON.parse(native(['--info', '--json', join(siteDir, 'examples', kOtherExample)]).toString()).title;
    await waitForTitle(page, otherTitle);
    assert((await page.$eval('#message', (m) => m.textContent)).includes('notes.txt'), 'the message went');
    const listed = await page.$$eval('#playlist li', (items) => items.map((item) => item.textContent));
    assert(!listed.includes('notes.txt'), `playlist ${listed}`);

    await clickExample(page, kExample);
    await waitForTitle(page, info.title);
    assert(await page.$eval('#message', (m) => m.hidden), 'the message stays after a good song');
    const start = await clockAndDisplay(page);
    await sleep(800);
    const later = await clockAndDisplay(page);
    assert(later.shown > start.shown, `shown time ${start.shown} -> ${later.shown}`);
  });

  await check('Save as WAV downloads the native render of one pass', async () => {
    const downloads = join(scratch, 'downloads');
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.$eval('#separation', (range) => {
      range.value = '60';
      range.dispatchEvent(new Event('input'));
    });
    await page.click('#save-wav');
    const file = join(downloads, kExample.replace(/\.ahx$/, '.wav'));
    for (let waited = 0; ; waited += 200) {
      let names = [];
      try { names = readdirSync(downloads); } catch { /* not made yet */ }
      if (names.includes(kExample.replace(/\.ahx$/, '.wav'))) break;
      assert(waited < 30000, `no download after 30 s (${names})`);
      await sleep(200);
    }
    const rate = await page.evaluate(() => window.zirpelPlayer.context.sampleRate);
    const wav = readFileSync(file);
    const reference = native(['--output=-', `--rate=${rate}`, '--stereo=60', join(siteDir, 'examples', kExample)]);
    assert(wav.toString('latin1', 0, 4) === 'RIFF' && wav.readUInt32LE(24) === rate, 'not a WAV of the context rate');
    assert(wav.length === 44 + reference.length && sha256(wav.subarray(44)) === sha256(reference),
      `the WAV's ${wav.length - 44} bytes of PCM differ from the native ${reference.length}`);
    await session.send('Browser.setDownloadBehavior', { behavior: 'default' });
  });

  await check('a link with ?song= plays that song', async () => {
    const linked = await openPage(browser, `?song=examples/${kExample}`);
    await waitForTitle(linked.page, info.title);
    await linked.page.waitForFunction(
      () => Number(document.getElementById('elapsed').dataset.seconds) > 0.5, { timeout: 5000 });
    assert(linked.errors.length === 0, `console errors: ${linked.errors.join(' | ')}`);
    await linked.page.close();
  });

  await check('screenshots of the player with a song loaded', async () => {
    await page.bringToFront();  // a page in the background gets no animation frames
    await clickExample(page, kExample);
    await waitForTitle(page, info.title);
    await page.$eval('#seek', (seek) => {
      seek.value = '12';
      seek.dispatchEvent(new Event('change'));
    });
    await page.evaluate(() => document.activeElement.blur());
    // A moment where several voices sound makes the better picture.
    await page.waitForFunction(() => window.zirpelPlayer.meterValues.filter((v) => v > 0.3).length >= 3,
      { timeout: 5000, polling: 20 }).catch(() => {});
    await page.screenshot({ path: join(outDir, 'player.png'), fullPage: true });

    const phone = await openPage(browser, `?song=examples/${kExample}`, { width: 390, height: 844, isMobile: true });
    await waitForTitle(phone.page, info.title);
    await sleep(1500);
    const overflow = await phone.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    await phone.page.screenshot({ path: join(outDir, 'player-phone.png'), fullPage: true });
    await phone.page.close();
    assert(overflow <= 0, `the page is ${overflow} px wider than a phone`);
  });

  await check("the README's embedding example plays a song", async () => {
    const readme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
    const html = readme.match(/```html\n([\s\S]*?)```/);
    assert(html, 'no html example in the README');
    extraFiles['/embed.html'] = `<!doctype html><meta charset="utf-8">${html[1]}`;
    extraFiles['/song.ahx'] = readFileSync(join(siteDir, 'examples', kExample));
    extraFiles['/favicon.ico'] = Buffer.alloc(0);  // asked for by a page that names no icon
    const embed = await browser.newPage();
    const embedErrors = [];
    embed.on('pageerror', (error) => embedErrors.push(String(error)));
    embed.on('console', (message) => message.type() === 'error' && embedErrors.push(message.text()));
    // Listens to the worklet's reports, which the example itself ignores.
    await embed.evaluateOnNewDocument(() => {
      window.reports = [];
      const Original = window.AudioWorkletNode;
      window.AudioWorkletNode = class extends Original {
        constructor(...args) {
          super(...args);
          this.port.onmessage = (event) => window.reports.push(event.data);
        }
      };
    });
    await embed.goto(`${baseUrl}/embed.html`);
    await embed.waitForSelector('#play');
    await sleep(500);
    await embed.click('#play');
    await embed.waitForFunction(() => window.reports.some((r) => r.type === 'state' && r.time > 1.0), { timeout: 5000 });
    const loud = await embed.evaluate(() => window.reports.some((r) => r.levels && r.levels.some((l) => l > 0)));
    assert(loud, 'no voice sounded');
    assert(embedErrors.length === 0, `console errors: ${embedErrors.join(' | ')}`);
    await embed.close();
  });

  await check('no console error along the way', async () => {
    assert(errors.length === 0, `console errors: ${errors.join(' | ')}`);
  });
} finally {
  await browser.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.log(`${failures.length} browser check(s) failed`);
  process.exit(1);
}
console.log('all browser checks passed');
