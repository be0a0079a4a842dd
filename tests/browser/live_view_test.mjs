// End-to-end checks of the live view in headless chromium, against a panelsim that run.sh
// started with --http and --trace. Every wait is bounded; the first failing check ends the
// run with a message that says what was seen.
//
//   node live_view_test.mjs --url URL --trace FILE --chromium PATH --profile DIR
//                           [--golden PNG] [--screenshot PNG] [--ended-url URL]
//                           [--console-url URL]
// --ended-url: a second panelsim, started with --seconds, held paused until its page has loaded;
// its run then ends during the test.
// --console-url: a panelsim on an image that writes markup and control bytes to its console.
import { readFileSync, existsSync, writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => {
    if (arg.startsWith('--')) pairs.push([arg.slice(2), all[i + 1]]);
    return pairs;
  }, []),
);

const WAIT = 15_000; // the longest any single step may take
const results = [];

// A hard stop for the whole script, whatever hangs.
setTimeout(() => {
  console.error('live view test: gave up after 150 s');
  process.exit(2);
}, 150_000).unref();

async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push([name, false]);
    console.log(`not ok - ${name}\n    ${String(error.message || error).split('\n').join('\n    ')}`);
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function traceRecords() {
  if (!existsSync(args.trace)) return [];
  return readFileSync(args.trace, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .flatMap((line) => {
      try {
        return [JSON.parse(line)];
      } catch {
        return []; // a line still being written
      }
    });
}

async function until(what, probe, timeout = WAIT) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Pixels of a PNG (base64) as the page decodes it, without colour conversion.
async function decodePng(page, base64) {
  return page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }), {
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
    });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return {
      width: bitmap.width,
      height: bitmap.height,
      pixels: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data),
    };
  }, base64);
}

async function screenPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    return {
      width: canvas.width,
      height: canvas.height,
      pixels: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data),
    };
  });
}

function compare(actual, expected, label) {
  assert(actual.width === expected.width && actual.height === expected.height,
    `${label}: ${actual.width}x${actual.height}, expected ${expected.width}x${expected.height}`);
  let differing = 0;
  let first = -1;
  for (let i = 0; i < actual.pixels.length; i += 4) {
    for (let c = 0; c < 3; ++c) {
      if (actual.pixels[i + c] !== expected.pixels[i + c]) {
        if (first < 0) first = i / 4;
        ++differing;
        break;
      }
    }
  }
  const where = first < 0 ? '' : ` (first at x=${first % actual.width}, y=${Math.floor(first / actual.width)})`;
  assert(differing === 0, `${label}: ${differing} pixels differ${where}`);
}

const variableCell = (page, name) =>
  page.locator(`#vars tr[data-name="${name}"] td.value`);

async function variableShows(page, name, text) {
  await until(`${name} to show ${text}`, async () =>
    (await variableCell(page, name).textContent({ timeout: WAIT })) === text);
}

async function clock(url, verb) {
  const response = await fetch(new URL(`api/clock/${verb}`, url), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{}',
  });
  assert(response.status === 200, `${verb}: ${response.status} ${await response.text()}`);
}

// The run that ends by itself stays paused until its page is there, so that however long a
// loaded machine takes to start the browser, the page sees that run end.
let endedPause = null;
if (args['ended-url']) {
  endedPause = await clock(args['ended-url'], 'pause').then(() => null, (error) => error);
}

const context = await chromium.launchPersistentContext(args.profile, {
  executablePath: args.chromium,
  headless: true,
  acceptDownloads: true,
  viewport: { width: 1400, height: 1000 },
  args: [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  timeout: 60_000,
});
const page = context.pages()[0] || (await context.newPage());
page.setDefaultTimeout(WAIT);
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(error.message));
// Opened first: the run it shows goes on from when it has loaded.
const endedPage = args['ended-url']
  ? context.newPage().then(async (p) => {
    p.on('pageerror', (error) => pageErrors.push(error.message));
    // What its event stream did, for a failure to show (the last few events only).
    await p.addInitScript(() => {
      const Original = window.EventSource;
      const log = [];
      window.eventLog = log;
      const note = (what) => {
        log.push(`${Math.round(performance.now())} ms ${what}`);
        if (log.length > 40) log.shift();
      };
      window.EventSource = class extends Original {
        constructor(...rest) {
          super(...rest);
          note('connect');
          this.addEventListener('open', () => note('open'));
          this.addEventListener('error', () => note(`error, state ${this.readyState}`));
          this.addEventListener('message', (m) => {
            const s = JSON.parse(m.data);
            note(`t=${s.t_us} ended=${s.ended}`);
          });
        }
      };
    });
    if (endedPause) throw endedPause;
    await p.goto(args['ended-url'], { waitUntil: 'load', timeout: WAIT });
    await p.waitForFunction(() => window.panelsimLive && window.panelsimLive.state &&
      window.panelsimLive.state.paused, null, { timeout: WAIT });
    await clock(args['ended-url'], 'resume');
    return p;
  })
  : null;
// Its failure belongs to the check that waits for it, not to the run as a whole.
endedPage?.catch(() => {});
const missing = [];
page.on('response', (response) => {
  if (response.status() === 404) missing.push(response.url());
});

try {
  await check('the page loads and shows the first screen', async () => {
    await page.goto(args.url, { waitUntil: 'load', timeout: WAIT });
    await page.waitForFunction(
      () => window.panelsimLive && window.panelsimLive.state &&
        window.panelsimLive.shownScreenVersion > 0 && window.panelsimLive.state.scans > 0,
      null, { timeout: WAIT });
    assert((await page.title()).includes('panelsim'), 'unexpected title');
  });

  await check('the screen equals the golden frame, on the canvas and in the download', async () => {
    const golden = args.golden && existsSync(args.golden) ? args.golden : '';
    const canvas = await screenPixels(page);
    const download = page.waitForEvent('download', { timeout: WAIT });
    await page.click('#download');
    const file = await (await download).path();
    const downloaded = await decodePng(page, readFileSync(file).toString('base64'));
    compare(downloaded, canvas, 'downloaded PNG against the canvas');
    if (!golden) {
      console.log(`    (no golden frame at ${args.golden}: canvas compared with the download only)`);
      return;
    }
    compare(canvas, await decodePng(page, readFileSync(golden).toString('base64')), 'canvas against the golden frame');
  });

  await check('a click on the screen is a touch down and up, and no beep', async () => {
    const beepsBefore = await page.evaluate(() => window.panelsimLive.state.beeps);
    const box = await page.locator('#screen').boundingBox();
    const scale = box.width / 320;
    // Panel pixel (52, 71): the middle of that pixel on the scaled canvas.
    await page.mouse.click(box.x + (52 + 0.5) * scale, box.y + (71 + 0.5) * scale);
    const touches = await until('touch down and up in the trace', () => {
      const t = traceRecords().filter((r) => r.kind === 'touch');
      return t.some((r) => r.touch === 'up') ? t : null;
    });
    const kinds = touches.map((r) => r.touch);
    assert(JSON.stringify(kinds) === JSON.stringify(['down', 'up']), `touches ${kinds}`);
    for (const r of touches) {
      assert(r.x === 52 && r.y === 71, `touch at (${r.x}, ${r.y}), expected (52, 71)`);
    }
    // Two scans later still no beep: frame 1 has no widget that takes a touch.
    const scans = await page.evaluate(() => window.panelsimLive.state.scans);
    await page.waitForFunction((s) => window.panelsimLive.state.scans >= s + 2, scans, { timeout: WAIT });
    const state = await page.evaluate(() => window.panelsimLive.state);
    assert(state.beeps === beepsBefore && state.touchBeeps === 0, `beeps ${state.beeps}, touch beeps ${state.touchBeeps}`);
    const beepEvents = traceRecords().filter((r) => r.kind === 'event' && r.event === 'beep' && r.t_us >= touches[0].t_us);
    assert(beepEvents.length === 0, 'a beep in the trace after the touch');
  });

  await check('the last press is marked on the screen and listed with the touches', async () => {
    const mark = page.locator('#touch-mark');
    await until('the mark', async () => (await mark.getAttribute('data-x')) === '52');
    assert(!(await mark.isHidden()), 'the mark is hidden');
    assert((await mark.getAttribute('data-y')) === '71', 'mark not at y 71');
    // Where it is drawn: the middle of panel pixel (52, 71) at the current zoom.
    const box = await page.locator('#screen').boundingBox();
    const at = await mark.boundingBox();
    const scale = box.width / 320;
    const cx = at.x + at.width / 2 - box.x;
    const cy = at.y + at.height / 2 - box.y;
    assert(Math.abs(cx - 52.5 * scale) <= 3 && Math.abs(cy - 71.5 * scale) <= 3,
      `mark centred at (${cx}, ${cy}), expected (${52.5 * scale}, ${71.5 * scale})`);
    const rows = await page.locator('#touches tbody tr').allTextContents();
    assert(rows.length >= 2 && rows[0].includes('up') && rows[0].includes('52, 71') &&
      rows[1].includes('down'), `touch rows ${JSON.stringify(rows)}`);
  });

  await check('channel 0 set to 12.7 shows 12 for Dev_Q_5120_1_AI0 after the next scan', async () => {
    const input = page.locator('#channels tr[data-channel="0"] input.value');
    await input.fill('12.7');
    await input.press('Enter');
    await variableShows(page, 'Dev_Q_5120_1_AI0', '12');
    await until('the module to read 12.7', async () =>
      (await page.locator('#channels tr[data-channel="0"] td.reads').textContent()) === '12.7');
  });

  await check('nan, inf and -inf are taken and shown as on the command line', async () => {
    for (const [channel, text, variable] of [[1, 'nan', '0'], [2, 'inf', '2147483647'], [3, '-inf', '-2147483648']]) {
      const input = page.locator(`#channels tr[data-channel="${channel}"] input.value`);
      await input.fill(text);
      await input.press('Enter');
      await until(`channel ${channel} to read ${text}`, async () =>
        (await page.locator(`#channels tr[data-channel="${channel}"] td.reads`).textContent()) === text);
      await variableShows(page, `Dev_Q_5120_1_AI${channel}`, variable);
    }
    const state = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
    assert(JSON.stringify(state.module.channels.slice(1, 4)) === '["nan","inf","-inf"]',
      `API channels ${JSON.stringify(state.module.channels)}`);
  });

  await check('a second module on COM2 has a panel of its own whose controls set it', async () => {
    const com2 = page.locator('#ports .port[data-port="COM2"]');
    await until('the COM2 panel', async () => (await com2.count()) === 1);
    assert((await com2.locator('h3').textContent()) === 'COM2: module model at address 02',
      `title ${await com2.locator('h3').textContent()}`);
    assert((await page.locator('#module-address').textContent()) === 'COM1, address 01',
      `COM1's module ${await page.locator('#module-address').textContent()}`);
    await com2.locator('input[aria-label="COM2 channel channel"]').fill('3');
    await com2.locator('input[aria-label="COM2 channel value"]').fill('1.5');
    await com2.locator('form.control').first().locator('button').click();
    await until('COM2 channel 3 to read 1.5', async () => {
      const state = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
      return state.ports[1].state.channels[3] === 1.5 && state.module.address === 1;
    });
    await until('its panel to show it', async () =>
      (await com2.locator('.device-state').textContent()).includes('1.5'));
  });

  await check('a digital I/O module shows its outputs as lamps and sets its inputs by switches', async () => {
    const com3 = page.locator('#ports .port[data-port="COM3"]');
    await until('the COM3 panel', async () => (await com3.count()) === 1);
    const lamps = await com3.locator('.bits.outputs .lamp').evaluateAll((l) => l.map((e) => e.dataset.on));
    assert(JSON.stringify(lamps) === JSON.stringify(['true', 'false', 'true', 'false', 'false', 'false', 'false', 'false']),
      `output lamps ${lamps}`);
    const input2 = com3.locator('button[aria-label="COM3 input 2"]');
    assert((await input2.getAttribute('aria-pressed')) === 'false', 'input 2 starts off');
    await input2.click();
    await until('input 2 on', async () => (await input2.getAttribute('aria-pressed')) === 'true');
    const state = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
    const dio = state.ports.find((p) => p.port === 'COM3').state;
    assert(dio.inputs[2] === true && dio.latched_on[2] === true && dio.counters[2] === 1,
      `COM3 state ${JSON.stringify(dio)}`);
    await input2.click();
    await until('input 2 off again', async () => (await input2.getAttribute('aria-pressed')) === 'false');
  });

  await check('a Modbus slave on COM4 shows its tables as rows, and its set form edits them', async () => {
    const com4 = page.locator('#ports .port[data-port="COM4"]');
    await until('the COM4 panel', async () => (await com4.count()) === 1);
    const holding = com4.locator('.device-rows tr', {hasText: 'holding'});
    await until('the holding registers row', async () =>
      (await holding.count()) === 1 && (await holding.textContent()).includes('2=7'));
    await com4.locator('select[aria-label="COM4 set table"]').selectOption('holding');
    await com4.locator('input[aria-label="COM4 set address"]').fill('5');
    await com4.locator('input[aria-label="COM4 set value"]').fill('99');
    await com4.locator('form.control').first().locator('button').click();
    await until('holding register 5 to hold 99', async () =>
      (await holding.textContent()).includes('2=7 5=99'));
    assert(!(await com4.locator('.device-state').textContent()).includes('"tables"'),
      'the tables are shown as rows, not again as JSON');
  });

  await check('every module fault has its button, and each switches its fault', async () => {
    const faults = await page.locator('button.fault').evaluateAll((b) => b.map((e) => e.dataset.fault));
    const expected = ['silence', 'garbage', 'late', 'wrong-address', 'truncated', 'bad-checksum'];
    assert(JSON.stringify([...faults].sort()) === JSON.stringify([...expected].sort()), `fault buttons ${faults}`);
    for (const fault of ['truncated', 'bad-checksum']) {
      const button = page.locator(`button[data-fault="${fault}"]`);
      await button.click();
      await until(`${fault} on`, async () => (await button.getAttribute('aria-pressed')) === 'true');
      await variableShows(page, 'Dev_Q_5120_1_ERROR', '1');
      await button.click();
      await until(`${fault} off`, async () => (await button.getAttribute('aria-pressed')) === 'false');
      await variableShows(page, 'Dev_Q_5120_1_ERROR', '0');
    }
  });

  await check('at 3x on a 1280-pixel window nothing is cut off', async () => {
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.click('button[data-scale="3"]');
    const overflow = await page.evaluate(() => {
      const width = document.documentElement.clientWidth;
      return [...document.querySelectorAll('main > section')]
        .map((s) => [s.className, Math.round(s.getBoundingClientRect().right)])
        .filter(([, right]) => right > width);
    });
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert(overflow.length === 0 && scroll <= 0, `cut off: ${JSON.stringify(overflow)}, scroll ${scroll}`);
    await page.click('button[data-scale="2"]');
    await page.setViewportSize({ width: 1400, height: 1000 });
  });

  await check('the silence fault shows the error variable 1, clearing it 0', async () => {
    const error = page.locator('#vars tr[data-name="Dev_Q_5120_1_ERROR"]');
    await page.click('button[data-fault="silence"]');
    await variableShows(page, 'Dev_Q_5120_1_ERROR', '1');
    assert((await error.getAttribute('class')).includes('bad'), 'error row not highlighted');
    await until('a time-out in the serial list', async () =>
      (await page.locator('#serial td.timeout').count()) > 0);
    await page.click('button[data-fault="silence"]');
    await variableShows(page, 'Dev_Q_5120_1_ERROR', '0');
  });

  await check('pause stops the tick count; single tick adds one; resume goes on', async () => {
    await page.click('#pause');
    await page.waitForFunction(() => window.panelsimLive.state.paused === true, null, { timeout: WAIT });
    const ticks = Number(await page.locator('#ticks').textContent());
    await page.waitForTimeout(700);
    const held = Number(await page.locator('#ticks').textContent());
    assert(held === ticks, `ticks went from ${ticks} to ${held} while paused`);
    await page.click('#step');
    await until('one more tick', async () => Number(await page.locator('#ticks').textContent()) === ticks + 1);
    // The key resumes too (with the focus off the buttons, whose own Space is a click).
    await page.locator('#screen').focus();
    await page.keyboard.press('Space');
    await until('ticks to go on', async () => Number(await page.locator('#ticks').textContent()) > ticks + 5);
  });

  if (args['ended-url']) {
    await check('a run that reaches --seconds says "run ended" and disables its controls', async () => {
      const ended = await endedPage;
      try {
        await ended.waitForFunction(() => window.panelsimLive.state && window.panelsimLive.state.ended,
          null, { timeout: 60_000 });
      } catch (error) {
        const log = await ended.evaluate(() => window.eventLog.join('\n'));
        throw new Error(`${error.message}\nnow ${await ended.evaluate(() => Math.round(performance.now()))} ms; its stream:\n${log}`);
      }
      // Still so after panelsim has gone away.
      await ended.waitForTimeout(1500);
      const text = await ended.locator('#connection').textContent();
      assert(text === 'run ended', `header says "${text}"`);
      for (const selector of ['#pause', '#step', 'button.fault', '#channels input']) {
        const enabled = await ended.locator(selector).evaluateAll((e) => e.filter((x) => !x.disabled).length);
        assert(enabled === 0, `${selector}: ${enabled} still enabled`);
      }
      await ended.close();
    });
  }

  await check('an image that writes nothing to its console shows no console text', async () => {
    assert(await page.locator('#console').isHidden(), 'the console pane shows');
    const hint = await page.locator('#console-count').textContent();
    assert(hint === 'nothing written yet', `the console's hint says "${hint}"`);
  });

  if (args['console-url']) {
    await check('the console shows what the image wrote as text, its controls written out', async () => {
      const other = await context.newPage();
      other.on('pageerror', (error) => pageErrors.push(error.message));
      try {
        await other.goto(args['console-url'], { waitUntil: 'load', timeout: WAIT });
        const pane = other.locator('#console');
        await pane.waitFor({ state: 'visible', timeout: WAIT });
        const text = await pane.textContent();
        const want = '<b>bold</b> & \\x1B[31mred\\x1B[0m caf\u00e9\n' +
          'bell\\x07 byte\\xFF turned\\u202Etxet\n';
        assert(text === want, `the pane holds ${JSON.stringify(text)}`);
        // Text, never markup: no element came of the guest's tags.
        assert(await other.locator('#console *').count() === 0, 'the pane holds elements');
        const hint = await other.locator('#console-count').textContent();
        assert(hint === '60 bytes, 1 record on ports 1–31', `the console's hint says "${hint}"`);
      } finally {
        await other.close();
      }
    });
  }

  await check('the flash view shows the sector chosen in hex, erased bytes in grey', async () => {
    await until('sector 0 in hex', async () =>
      ((await page.locator('#flash-hex').textContent()) || '').startsWith('00000  ff ff '));
    await page.selectOption('#flash-sector', '15');
    await until('sector 15 in hex', async () =>
      ((await page.locator('#flash-hex').textContent()) || '').startsWith('0f000  ff ff '));
    const erased = await page.locator('#flash-hex span.erased').count();
    assert(erased === 4096, `${erased} bytes shown as erased, not 4096`);
  });

  if (!args.screenshot) {
    // Last on this page: the panel runs no more after it.
    await check('power cut stops the panel, says so and disables the clock', async () => {
      await page.click('#power-cut');
      await page.waitForFunction(() => window.panelsimLive.state.poweredOff === true, null, { timeout: WAIT });
      assert(await page.locator('#power-off').isVisible(), 'no "power off" on the bezel');
      const text = await page.locator('#connection').textContent();
      assert(text.startsWith('power cut at '), `header says "${text}"`);
      for (const selector of ['#pause', '#step', '#power-cut']) {
        assert(await page.locator(selector).isDisabled(), `${selector} still enabled`);
      }
      const ticks = Number(await page.locator('#ticks').textContent());
      await page.waitForTimeout(500);
      const held = Number(await page.locator('#ticks').textContent());
      assert(held === ticks, `ticks went from ${ticks} to ${held} with the power off`);
    });
  }

  await check('the page raised no script errors and asked for nothing missing', async () => {
    assert(pageErrors.length === 0, pageErrors.join('; '));
    assert(missing.length === 0, `404 for ${missing.join(', ')}`);
  });

  if (args.screenshot) {
    const input = page.locator('#channels tr[data-channel="3"] input.value');
    await input.fill('-4.25');
    await input.press('Enter');
    await page.waitForTimeout(500);
    await page.screenshot({ path: args.screenshot, fullPage: true });
    console.log(`screenshot: ${args.screenshot}`);
  }
} finally {
  await context.close();
}

const failed = results.filter(([, ok]) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
