// The live view's page: renders the states that panelsim pushes, sends touches, channel
// settings, faults, the other ports' device controls and clock requests back. No framework;
// one state object at a time.
'use strict';

const WIDTH = 320;
const HEIGHT = 240;

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const context = canvas.getContext('2d');

// What the tests and a curious user can look at from the console.
const live = (window.panelsimLive = {
  state: null,
  shownScreenVersion: 0,
  connected: false,
});

// ---- requests -------------------------------------------------------------------------

function showMessage(text) {
  $('message').textContent = text || '';
}

async function post(path, body) {
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
    });
    if (!response.ok) {
      showMessage(`${path}: ${(await response.text()).trim()}`);
      return false;
    }
    showMessage('');
    return true;
  } catch (error) {
    showMessage(`${path}: panelsim does not answer (${error.message})`);
    return false;
  }
}

// Touches must reach panelsim in the order they happened; a move that is overtaken by a
// newer one before it is sent is dropped.
const touchQueue = [];
let touchSending = false;

function queueTouch(kind, x, y) {
  const last = touchQueue[touchQueue.length - 1];
  if (kind === 'move' && last && last.kind === 'move') {
    touchQueue[touchQueue.length - 1] = { kind, x, y };
  } else {
    touchQueue.push({ kind, x, y });
  }
  if (!touchSending) {
    sendTouches();
  }
}

async function sendTouches() {
  touchSending = true;
  while (touchQueue.length > 0) {
    await post('/api/touch', touchQueue.shift());
  }
  touchSending = false;
}

// Slider drags send many values; only the newest one of each channel waits its turn.
const channelPending = new Map();
const channelSending = new Set();

// What a channel field holds, as the API takes it: a number, or "nan", "inf", "-inf" as on
// the command line; undefined when it is neither.
function channelValue(text) {
  const word = String(text).trim().toLowerCase();
  if (word === 'nan' || word === 'inf' || word === '-inf') {
    return word;
  }
  if (word === '+inf') {
    return 'inf';
  }
  const number = word === '' ? NaN : Number(word);
  return Number.isFinite(number) ? number : undefined;
}

function setChannel(channel, value) {
  if (value === undefined) {
    showMessage(`channel ${channel}: not a number (or nan, inf, -inf)`);
    return;
  }
  channelPending.set(channel, value);
  if (channelSending.has(channel)) {
    return;
  }
  channelSending.add(channel);
  (async () => {
    while (channelPending.has(channel)) {
      const next = channelPending.get(channel);
      channelPending.delete(channel);
      await post('/api/channel', { channel, value: next });
    }
    channelSending.delete(channel);
  })();
}

// ---- the screen -------------------------------------------------------------------------

let screenFetching = false;

async function refreshScreen(version) {
  if (screenFetching || version === live.shownScreenVersion) {
    return;
  }
  screenFetching = true;
  try {
    const response = await fetch('/api/screen', { cache: 'no-store' });
    const bytes = new Uint8ClampedArray(await response.arrayBuffer());
    if (response.ok && bytes.length === WIDTH * HEIGHT * 4) {
      context.putImageData(new ImageData(bytes, WIDTH, HEIGHT), 0, 0);
      live.shownScreenVersion = Number(response.headers.get('X-Screen-Version'));
      canvas.dataset.version = String(live.shownScreenVersion);
    }
  } catch (error) {
    showMessage(`screen: ${error.message}`);
  } finally {
    screenFetching = false;
  }
  // A newer screen may have been announced while this one was on its way.
  if (live.state && live.state.screenVersion !== live.shownScreenVersion) {
    setTimeout(() => refreshScreen(live.state.screenVersion), 0);
  }
}

function setScale(scale) {
  canvas.style.width = `${WIDTH * scale}px`;
  canvas.style.height = `${HEIGHT * scale}px`;
  if (live.state) {
    renderTouches(live.state);
  }
  for (const button of document.querySelectorAll('[data-scale]')) {
    button.classList.toggle('on', Number(button.dataset.scale) === scale);
  }
}

// ---- beeps ------------------------------------------------------------------------------

let audio = null;

function beep() {
  const frame = $('screen-frame');
  frame.classList.remove('beep');
  void frame.offsetWidth; // restarts the fade when beeps come close together
  frame.classList.add('beep');
  setTimeout(() => frame.classList.remove('beep'), 120);
  if ($('sound').checked) {
    audio = audio || new AudioContext();
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.frequency.value = 2700;
    gain.gain.value = 0.08;
    tone.connect(gain).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.08);
  }
}

// ---- rendering a state ------------------------------------------------------------------

function formatNumber(value) {
  if (typeof value === 'string') {
    return value; // nan, inf, -inf
  }
  if (value === null || value === undefined) {
    return '–';
  }
  return Math.abs(value) >= 1e6 || (value !== 0 && Math.abs(value) < 1e-3)
    ? value.toExponential(3)
    : String(Math.round(value * 1000) / 1000);
}

function visible(text) {
  return (text || '').replace(/\r/g, '⏎').replace(/\n/g, '␊');
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) {
    td.className = className;
  }
  return td;
}

const varRows = new Map();

function renderVariables(state) {
  const body = $('vars').tBodies[0];
  for (const v of state.variables) {
    let row = varRows.get(v.name);
    if (!row) {
      row = body.insertRow();
      row.dataset.name = v.name;
      cell(row, v.name, 'name').title = v.name;
      cell(row, '', 'num value');
      cell(row, '', 'mark');
      varRows.set(v.name, row);
    }
    const valueCell = row.cells[1];
    const text = String(v.value);
    if (valueCell.textContent !== text) {
      if (valueCell.textContent !== '') {
        row.classList.remove('changed');
        void row.offsetWidth;
        row.classList.add('changed');
      }
      valueCell.textContent = text;
    }
    row.cells[2].textContent = v.dirty ? 'dirty' : '';
    row.classList.toggle('dirty', v.dirty);
    const isError = state.errorVariables.includes(v.name);
    row.classList.toggle('error', isError);
    row.classList.toggle('bad', isError && v.value !== 0);
  }
}

let selectedChannel = 0;
const channelRows = [];

function buildChannels() {
  const body = $('channels').tBodies[0];
  for (let k = 0; k < 8; ++k) {
    const row = body.insertRow();
    row.dataset.channel = String(k);
    cell(row, `AI${k}`);
    cell(row, '–', 'num reads');
    const number = document.createElement('input');
    number.type = 'text';
    number.inputMode = 'decimal';
    number.className = 'value';
    number.spellcheck = false;
    number.value = '0';
    number.setAttribute('aria-label', `channel ${k} value`);
    row.insertCell().append(number);
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = '-100';
    slider.max = '100';
    slider.step = '0.1';
    slider.value = '0';
    slider.setAttribute('aria-label', `channel ${k} slider`);
    row.insertCell().append(slider);
    number.addEventListener('change', () => {
      const value = channelValue(number.value);
      if (typeof value === 'number') {
        slider.value = String(value);
      }
      setChannel(k, value);
    });
    number.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        number.dispatchEvent(new Event('change'));
      }
    });
    slider.addEventListener('input', () => {
      number.value = slider.value;
      setChannel(k, Number(slider.value));
    });
    row.addEventListener('focusin', () => selectChannel(k));
    row.addEventListener('click', () => selectChannel(k));
    channelRows.push({ row, number, slider, edited: false });
  }
  selectChannel(0);
}

function selectChannel(k) {
  selectedChannel = (k + 8) % 8;
  channelRows.forEach((c, i) => c.row.classList.toggle('selected', i === selectedChannel));
}

function nudgeChannel(delta) {
  const c = channelRows[selectedChannel];
  const now = channelValue(c.number.value);
  const value = Math.round(((typeof now === 'number' ? now : 0) + delta) * 1000) / 1000;
  c.number.value = String(value);
  c.slider.value = String(value);
  setChannel(selectedChannel, value);
}

function renderModule(state) {
  const module = state.module;
  $('channels').classList.toggle('absent', !module);
  // Without the built-in module, or once the run is over, there is nothing to set.
  for (const element of document.querySelectorAll('#channels input, .fault')) {
    element.disabled = !module || state.ended;
  }
  if (!module) {
    $('module-address').textContent = 'COM1 is not wired to the built-in module';
    return;
  }
  const address = `address ${module.address.toString(16).toUpperCase().padStart(2, '0')}`;
  $('module-address').textContent = severalPorts(state) ? `COM1, ${address}` : address;
  module.channels.forEach((value, k) => {
    const c = channelRows[k];
    c.row.cells[1].textContent = formatNumber(value);
    // What the user is typing is left alone; otherwise the inputs follow the module.
    if (document.activeElement !== c.number && document.activeElement !== c.slider &&
        value !== null && !channelSending.has(k)) {
      const text = typeof value === 'string' ? value : String(Math.round(value * 1000) / 1000);
      if (c.number.value !== text) {
        c.number.value = text;
        if (typeof value === 'number') {
          c.slider.value = text;
        }
      }
    }
  });
  for (const button of document.querySelectorAll('.fault')) {
    button.setAttribute('aria-pressed', String(module.faults.includes(button.dataset.fault)));
  }
}

// ---- the other ports: any built-in device, from the controls it describes ----------------

function severalPorts(state) { return (state.ports || []).length > 1; }

const portPanels = new Map();

// What an argument's field holds, as /api/control takes it; undefined when an optional one
// is left empty.
function argumentValue(argument, input) {
    if (argument.form === 'switch') {
        return input.checked;
    }
    const text = input.value.trim();
    if (text === '' && argument.optional) {
        return undefined;
    }
    if (argument.form === 'choice') {
        return text;
    }
    if (argument.form === 'reading') {
        return channelValue(text);
    }
    const number = Number(text);
    return argument.form === 'time' ? Math.round(number * 1e6) : number;
}

function controlForm(port, control) {
    const form = document.createElement('form');
    form.className = 'control';
    const name = document.createElement('span');
    name.className = 'label';
    name.textContent = control.name;
    name.title = control.help;
    form.append(name);
    const fields = [];
    for (const argument of control.arguments) {
        let input;
        if (argument.form === 'choice') {
            input = document.createElement('select');
            for (const choice of argument.choices) {
                input.add(new Option(choice, choice));
            }
        } else if (argument.form === 'switch') {
            input = document.createElement('input');
            input.type = 'checkbox';
            input.checked = true;
        } else {
            input = document.createElement('input');
            input.type = 'text';
            input.className = 'value';
            input.spellcheck = false;
            input.placeholder = argument.name + (argument.form === 'time' ? ' (s)' : '') +
                                (argument.optional ? ' (optional)' : '');
        }
        input.setAttribute('aria-label', `${port} ${control.name} ${argument.name}`);
        fields.push({argument, input});
        form.append(input);
    }
    const send = document.createElement('button');
    send.type = 'submit';
    send.textContent = 'set';
    form.append(send);
    form.addEventListener('submit', (event) => {
        event.preventDefault();
        const body = {port, control : control.name};
        for (const {argument, input} of fields) {
            const value = argumentValue(argument, input);
            if (value !== undefined) {
                body[argument.name] = value;
            }
        }
        post('/api/control', body);
    });
    return form;
}

// A digital device's outputs as lamps, its inputs as switches that set them (when it has an
// "input" control): any state entry of that name that is a list of on/off values.
function renderBits(p, panel) {
    const hasInputControl = p.controls.some((c) => c.name === 'input');
    for (const [key, noun] of [[ 'outputs', 'output' ], [ 'inputs', 'input' ]]) {
        const values = p.state && p.state[key];
        if (!Array.isArray(values) || !values.every((v) => typeof v === 'boolean')) {
            continue;
        }
        panel.bits = panel.bits || {};
        if (!panel.bits[key]) {
            const row = document.createElement('div');
            row.className = `bits ${key}`;
            const label = document.createElement('span');
            label.className = 'label';
            label.textContent = key;
            row.append(label);
            const items = values.map((_, k) => {
                const switchable = key === 'inputs' && hasInputControl;
                const item = document.createElement(switchable ? 'button' : 'span');
                item.className = switchable ? 'switch' : 'lamp';
                item.textContent = String(k);
                item.setAttribute('aria-label', `${p.port} ${noun} ${k}`);
                if (switchable) {
                    item.type = 'button';
                    item.addEventListener('click', () => {
                        const on = item.getAttribute('aria-pressed') !== 'true';
                        post('/api/control', {port : p.port, control : 'input', channel : k, on});
                    });
                } else {
                    item.setAttribute('role', 'img');
                }
                row.append(item);
                return item;
            });
            panel.box.insertBefore(row, panel.shown);
            panel.bits[key] = items;
        }
        panel.bits[key].forEach((item, k) => {
            item.classList.toggle('on', values[k]);
            if (item.tagName === 'BUTTON') {
                item.setAttribute('aria-pressed', String(values[k]));
            } else {
                item.title = values[k] ? 'on' : 'off';
                item.dataset.on = String(values[k]);
            }
        });
    }
}

// A Modbus slave's tables (its state's "tables": the values that are not 0, by address) and
// a Modbus master's polls, as rows; the device's set or write form below edits them.
function renderModbusRows(element, state) {
    element.textContent = '';
    const row = (cells) => {
        const tr = element.insertRow();
        for (const text of cells) {
            tr.insertCell().textContent = text;
        }
    };
    if (state.tables) {
        row([ 'table', 'size', 'values (address=value, the rest 0)' ]);
        for (const [name, values] of Object.entries(state.tables)) {
            const shown = Object.entries(values).map(([ a, v ]) => `${a}=${v}`).join(' ');
            row([ name, String(state.sizes[name]), shown || '(all 0)' ]);
        }
    }
    if (state.polls) {
        row([ 'poll', 'status', 'values' ]);
        for (const poll of state.polls) {
            row([
                `${poll.table} ${poll.start}+${poll.count}`, poll.status, poll.values.join(' ')
            ]);
        }
    }
    element.classList.toggle('absent', !state.tables && !state.polls);
}

function renderPorts(state) {
    // COM1's analog-input module has its own panel above.
    const others = (state.ports || []).filter((p) => !(p.port === 'COM1' && p.device === 'ai'));
    $('ports').classList.toggle('absent', others.length === 0);
    for (const p of others) {
        if (!portPanels.has(p.port)) {
            const box = document.createElement('div');
            box.className = 'port';
            box.dataset.port = p.port;
            const title = document.createElement('h3');
            title.textContent = `${p.port}: ${p.wiring}`;
            const rows = document.createElement('table');
            rows.className = 'device-rows absent';
            const shown = document.createElement('pre');
            shown.className = 'device-state';
            box.append(title, rows, shown);
            for (const control of p.controls) {
                box.append(controlForm(p.port, control));
            }
            $('port-list').append(box);
            portPanels.set(p.port, {box, rows, shown});
        }
        const panel = portPanels.get(p.port);
        if (p.state && (p.state.tables || p.state.polls)) {
            renderModbusRows(panel.rows, p.state);
            const {tables, polls, ...rest} = p.state;
            panel.shown.textContent = JSON.stringify(rest);
        } else {
            panel.shown.textContent = p.state ? JSON.stringify(p.state) : 'a peer outside panelsim';
        }
        renderBits(p, panel);
        for (const element of panel.box.querySelectorAll('input, select, button')) {
            element.disabled = state.ended;
        }
    }
}

function renderSerial(state) {
  const body = $('serial').tBodies[0];
  body.textContent = '';
  $('serial-ports').textContent =
      severalPorts(state) ? 'every port, newest first' : 'COM1, newest first';
  for (const s of state.serial.slice().reverse()) {
    const row = body.insertRow();
    cell(row, (s.start_us / 1e6).toFixed(3) + ' s', 'num');
    cell(row, severalPorts(state) ? `${s.port}: ${s.command}` : s.command);
    row.insertCell().append(code(visible(s.request)));
    if (s.timed_out) {
      cell(row, s.reply ? `${visible(s.reply)} (incomplete)` : '(none)', 'timeout');
    } else {
      row.insertCell().append(code(visible(s.reply)));
    }
    let result = s.result;
    if (s.readings && s.readings.length) {
      result = s.readings.map(formatNumber).join(', ');
    }
    cell(row, result, s.timed_out ? 'timeout' : s.accepted ? 'ok' : 'bad');
  }
}

function renderTouches(state) {
  const touches = state.touches || [];
  const body = $('touches').tBodies[0];
  body.textContent = '';
  for (const t of touches.slice().reverse()) {
    const row = body.insertRow();
    row.dataset.touch = t.touch;
    cell(row, (t.t_us / 1e6).toFixed(3) + ' s', 'num');
    cell(row, t.touch);
    cell(row, `${t.x}, ${t.y}`, 'num');
  }
  // The mark sits on the last press (or drag) and stays, dashed, after the release.
  const mark = $('touch-mark');
  const last = touches[touches.length - 1];
  mark.hidden = !last;
  if (last) {
    const scale = canvas.clientWidth / WIDTH;
    mark.style.left = `${(last.x + 0.5) * scale}px`;
    mark.style.top = `${(last.y + 0.5) * scale}px`;
    mark.classList.toggle('up', last.touch === 'up');
    mark.dataset.x = String(last.x);
    mark.dataset.y = String(last.y);
  }
}

// The console's text comes made safe to show (control bytes written out); it still goes in
// as text only, never as markup. A reader scrolled to the end stays at the end.
function renderConsole(state) {
    const view = $('console');
    const kept = state.console || {text : '', bytes : 0, records : 0};
    if (view.dataset.bytes === String(kept.bytes))
        return;
    view.dataset.bytes = String(kept.bytes);
    const atEnd = view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
    view.textContent = kept.bytes === 0 ? '' : kept.text;
    view.classList.toggle('empty', kept.bytes === 0);
    let hint = kept.bytes === 0 ? 'nothing written yet' : `${kept.bytes} bytes`;
    if (kept.records > 0) {
        hint += `, ${kept.records} record${kept.records === 1 ? '' : 's'} on ports 1–31`;
    }
    $('console-count').textContent = hint;
    if (atEnd)
        view.scrollTop = view.scrollHeight;
}

function code(text) {
  const element = document.createElement('code');
  element.textContent = text;
  return element;
}

let lastBeeps = null;

function render(state) {
  live.state = state;
  $('time').textContent = (state.t_us / 1e6).toFixed(3) + ' s';
  $('ticks').textContent = String(state.ticks);
  $('scans').textContent = String(state.scans);
  $('beeps').textContent = String(state.beeps);
  $('led').classList.toggle('on', state.led !== 0);
  $('led').parentElement.title = `panel LED ${state.led}`;
  $('backlight').textContent = `backlight ${state.backlight}`;
  // Level 0 to 255; even an unlit panel stays faintly readable here.
  const level = Math.min(Math.max(state.backlight, 0), 255) / 255;
  canvas.style.filter = `brightness(${(0.35 + 0.65 * level).toFixed(3)})`;
  $('pause').textContent = state.paused ? 'Resume' : 'Pause';
  $('pause').classList.toggle('on', state.paused);
  const connection = $('connection');
  if (state.ended) {
    connection.textContent = 'run ended';
    connection.className = 'connection ended';
  } else {
    connection.textContent = state.halted ? 'halted by the debugger'
      : state.paused ? 'paused' : 'running';
    connection.className = 'connection ' + (state.paused ? 'paused' : 'online');
  }
  for (const id of ['pause', 'step', 'power-cut']) {
      $(id).disabled = state.ended || state.poweredOff;
  }
  $('idle').hidden = !state.idle;
  $('power-off').hidden = !state.poweredOff;
  if (state.poweredOff) {
      connection.textContent = `power cut at ${(state.powerCutUs / 1e6).toFixed(6)} s`;
      connection.className = 'connection ended';
  }
  canvas.classList.toggle('ended', state.ended);
  if (lastBeeps !== null && state.beeps > lastBeeps) {
    beep();
  }
  lastBeeps = state.beeps;
  renderVariables(state);
  renderModule(state);
  renderPorts(state);
  renderSerial(state);
  renderTouches(state);
  renderConsole(state);
  renderFlash(state);
  refreshScreen(state.screenVersion);
}

// ---- the user flash -------------------------------------------------------------------------

let flashShownCount = -1;
let flashShownSector = -1;
let flashFetching = false;

function hexByte(value) { return value.toString(16).padStart(2, '0'); }

// One sector as 16 bytes a line: offset, hex, the bytes as text; erased bytes in grey.
function renderSector(bytes, sector, sectorBytes) {
    const pre = $('flash-hex');
    pre.textContent = '';
    const base = sector * sectorBytes;
    for (let line = 0; line < sectorBytes; line += 16) {
        const row = document.createElement('div');
        row.append(document.createTextNode((base + line).toString(16).padStart(5, '0') + '  '));
        let text = '';
        for (let i = 0; i < 16; ++i) {
            const b = bytes[base + line + i];
            const span = document.createElement('span');
            span.textContent = hexByte(b) + ' ';
            if (b === 0xff) {
                span.className = 'erased';
            }
            row.append(span);
            text += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.';
        }
        row.append(document.createTextNode(' ' + text));
        pre.append(row);
    }
}

async function refreshFlash(flash) {
    const sector = Number($('flash-sector').value || 0);
    if (flashFetching ||
        (flash.operationCount === flashShownCount && sector === flashShownSector)) {
        return;
    }
    flashFetching = true;
    try {
        const response = await fetch('/api/flash', {cache : 'no-store'});
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (response.ok && bytes.length === flash.bytes) {
            renderSector(bytes, sector, flash.sectorBytes);
            flashShownCount = flash.operationCount;
            flashShownSector = sector;
        }
    } catch (error) {
        // The next state tries again.
    } finally {
        flashFetching = false;
    }
}

function renderFlash(state) {
    const flash = state.flash;
    if (!flash) {
        return;
    }
    const select = $('flash-sector');
    if (select.options.length === 0) {
        for (let k = 0; k < flash.bytes / flash.sectorBytes; ++k) {
            const option = document.createElement('option');
            option.value = String(k);
            option.textContent =
                `${k} (0x${(k * flash.sectorBytes).toString(16).padStart(5, '0')})`;
            select.append(option);
        }
    }
    $('flash-store').textContent = `${flash.store}, ${flash.operationCount} operations`;
    const body = $('flash-ops').tBodies[0];
    body.textContent = '';
    for (const op of [...flash.operations].reverse()) {
        const row = body.insertRow();
        row.classList.toggle('cut', op.cut);
        cell(row, (op.start_us / 1e6).toFixed(6), 'num');
        cell(row, op.kind);
        cell(row, '0x' + op.offset.toString(16).padStart(5, '0'), 'num');
        cell(row, String(op.length), 'num');
        cell(row, op.cut ? 'cut' : `${op.end_us - op.start_us} us`);
    }
    refreshFlash(flash);
}

// ---- input --------------------------------------------------------------------------------

function panelPoint(event) {
  const rect = canvas.getBoundingClientRect();
  const x = Math.floor(((event.clientX - rect.left) * WIDTH) / rect.width);
  const y = Math.floor(((event.clientY - rect.top) * HEIGHT) / rect.height);
  return {
    x: Math.min(WIDTH - 1, Math.max(0, x)),
    y: Math.min(HEIGHT - 1, Math.max(0, y)),
  };
}

let pressed = null;

const runEnded = () => Boolean(live.state && live.state.ended);

canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0 || pressed || runEnded()) {
    return;
  }
  canvas.setPointerCapture(event.pointerId);
  pressed = panelPoint(event);
  queueTouch('down', pressed.x, pressed.y);
  $('touch-pos').textContent = `touch ${pressed.x}, ${pressed.y}`;
  event.preventDefault();
});

canvas.addEventListener('pointermove', (event) => {
  const p = panelPoint(event);
  if (!pressed) {
    $('touch-pos').textContent = `${p.x}, ${p.y}`;
    return;
  }
  if (p.x !== pressed.x || p.y !== pressed.y) {
    pressed = p;
    queueTouch('move', p.x, p.y);
    $('touch-pos').textContent = `touch ${p.x}, ${p.y}`;
  }
});

function release(event) {
  if (!pressed) {
    return;
  }
  const p = event.type === 'pointerup' ? panelPoint(event) : pressed;
  if (p.x !== pressed.x || p.y !== pressed.y) {
    queueTouch('move', p.x, p.y);
  }
  queueTouch('up', p.x, p.y);
  pressed = null;
  $('touch-pos').textContent = '';
}
canvas.addEventListener('pointerup', release);
canvas.addEventListener('pointercancel', release);
canvas.addEventListener('pointerleave', () => {
  if (!pressed) {
    $('touch-pos').textContent = '';
  }
});

function togglePause() {
  if (live.state && !live.state.ended) {
    post(live.state.paused ? '/api/clock/resume' : '/api/clock/pause');
  }
}

document.addEventListener('keydown', (event) => {
  const target = event.target;
  const typing = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
                 target instanceof HTMLSelectElement;
  if (typing || event.ctrlKey || event.altKey || event.metaKey) {
    return;
  }
  const step = event.shiftKey ? 1 : 0.1;
  const actions = {
    ' ': togglePause,
    ArrowUp: () => nudgeChannel(step),
    ArrowDown: () => nudgeChannel(-step),
    ArrowLeft: () => selectChannel(selectedChannel - 1),
    ArrowRight: () => selectChannel(selectedChannel + 1),
  };
  const action = actions[event.key];
  if (action && !(event.key === ' ' && target instanceof HTMLButtonElement)) {
    action();
    event.preventDefault();
  }
});

$('pause').addEventListener('click', togglePause);
$('step').addEventListener('click', () => post('/api/clock/step'));
$('power-cut').addEventListener('click', () => post('/api/clock/power-cut'));
$('flash-sector').addEventListener('change', () => live.state && refreshFlash(live.state.flash));
for (const button of document.querySelectorAll('[data-scale]')) {
  button.addEventListener('click', () => setScale(Number(button.dataset.scale)));
}
for (const button of document.querySelectorAll('.fault')) {
  button.addEventListener('click', () =>
    post('/api/fault', {
      fault: button.dataset.fault,
      on: button.getAttribute('aria-pressed') !== 'true',
    }));
}

// ---- the link to panelsim -------------------------------------------------------------------

function connect() {
  const events = new EventSource('/api/events');
  events.onopen = () => {
    live.connected = true;
  };
  events.onmessage = (message) => {
    live.connected = true;
    render(JSON.parse(message.data));
  };
  events.onerror = () => {
    live.connected = false;
    if (runEnded()) {
      // The run is over and panelsim has gone: nothing to reconnect to.
      events.close();
      return;
    }
    // EventSource reconnects by itself; until then the page says so.
    const connection = $('connection');
    connection.textContent = 'no link to panelsim';
    connection.className = 'connection offline';
  };
}

buildChannels();
setScale(2);
fetch('/api/state', { cache: 'no-store' })
  .then((response) => response.json())
  .then(render)
  .catch(() => {});
connect();
