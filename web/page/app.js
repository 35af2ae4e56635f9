// The explorer page: the menu tree, a page per menu, edits and method dialogs, all through the
// server's JSON endpoints. Checks here are a convenience; the server checks every value itself.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const state = { lang: 'en', menu: null, job: null, info: null };
const $ = (id) => document.getElementById(id);

// The page's own words; the device's texts come from the server in the chosen language.
const words = {
  de: {
    Edit: 'Ändern', Save: 'Speichern', Cancel: 'Abbrechen', Run: 'Ausführen', Continue: 'Weiter', Abort: 'Abbruch',
    OK: 'OK', Keep: 'Beibehalten', Close: 'Schließen', Methods: 'Methoden', Language: 'Sprache',
    'No value changed.': 'Kein Wert geändert.', ended: 'beendet', aborted: 'abgebrochen',
    connected: 'verbunden', 'device lost': 'Gerät nicht erreichbar', '(no help text)': '(kein Hilfetext)',
    'Upload from the device': 'Vom Gerät laden', 'Download to the device': 'Zum Gerät schreiben',
    'Compare with a file:': 'Mit einer Datei vergleichen:', Compare: 'Vergleichen',
  },
  fr: {
    Edit: 'Modifier', Save: 'Enregistrer', Cancel: 'Annuler', Run: 'Exécuter', Continue: 'Continuer',
    Abort: 'Interrompre', OK: 'OK', Keep: 'Conserver', Close: 'Fermer', Methods: 'Méthodes', Language: 'Langue',
    'No value changed.': 'Aucune valeur modifiée.', ended: 'terminée', aborted: 'interrompue',
    connected: 'connecté', 'device lost': 'appareil perdu', '(no help text)': "(pas de texte d'aide)",
    'Upload from the device': "Lire l'appareil", 'Download to the device': "Écrire dans l'appareil",
    'Compare with a file:': 'Comparer avec un fichier :', Compare: 'Comparer',
  },
  it: {
    Edit: 'Modifica', Save: 'Salva', Cancel: 'Annulla', Run: 'Esegui', Continue: 'Continua', Abort: 'Interrompi',
    OK: 'OK', Keep: 'Mantieni', Close: 'Chiudi', Methods: 'Metodi', Language: 'Lingua',
    'No value changed.': 'Nessun valore modificato.', ended: 'terminato', aborted: 'interrotto',
    connected: 'connesso', 'device lost': 'dispositivo perso', '(no help text)': '(nessun testo di aiuto)',
    'Upload from the device': 'Leggi dal dispositivo', 'Download to the device': 'Scrivi nel dispositivo',
    'Compare with a file:': 'Confronta con un file:', Compare: 'Confronta',
  },
};
const t = (text) => (words[state.lang] && words[state.lang][text]) || text;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
}

async function get(path) {
  const r = await fetch(path);
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || r.statusText);
  return body;
}

// A change: the start's token and a JSON body. Answers with [status, body].
async function post(path, body) {
  const r = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kvx-Token': token },
    body: JSON.stringify(body || {}),
  });
  return [r.status, await r.json()];
}

function showError(text) {
  $('error').hidden = !text;
  $('error').textContent = text || '';
}

// The tree of menus.
function treeNode(node) {
  const li = el('li', { class: 'closed' });
  const link = el('a', { 'data-menu': node.name, onclick: () => openMenu(node.name) }, node.label);
  const toggle = el('span', { class: 'toggle' }, node.children.length ? '▸' : '');
  toggle.addEventListener('click', () => {
    li.classList.toggle('closed');
    toggle.textContent = li.classList.contains('closed') ? '▸' : '▾';
  });
  li.append(toggle, link);
  if (node.children.length) li.append(el('ul', {}, ...node.children.map(treeNode)));
  return li;
}

async function loadTree() {
  const tree = await get(`/api/tree?lang=${state.lang}`);
  const root = treeNode(tree);
  root.classList.remove('closed');
  root.querySelector('.toggle').textContent = '▾';
  $('tree').replaceChildren(root);
  const methods = await get(`/api/methods?lang=${state.lang}`);
  $('methods').replaceChildren(...methods.map((m) => el('li', {},
    m.valid ? el('a', { 'data-method': m.name, onclick: () => startMethod(m.name) }, m.label)
            : el('span', { title: 'not available in this configuration' }, m.label + ' (not available)'))));
}

async function openMenu(name) {
  state.menu = name;
  const request = (state.pageRequest = (state.pageRequest || 0) + 1);
  // Tells (tests among them) when the page shows this menu.
  $('page').dataset.state = 'loading';
  showError('');
  $('help').hidden = true;
  for (const a of document.querySelectorAll('.tree a')) a.classList.toggle('open', a.dataset.menu === name);
  try {
    const page = await get(`/api/menu?name=${encodeURIComponent(name)}&lang=${state.lang}`);
    // A page asked for later wins over this one.
    if (request === state.pageRequest) renderPage(page);
  } catch (e) {
    showError(e.message);
  }
}

function rangeText(v) {
  if (v.type === 'enum') return '';
  return v.limits || '';
}

function renderPage(page) {
  $('page-title').textContent = page.label;
  // Values the device did not give now: the ones last known are shown, marked.
  const unread = new Map((page.unread || []).map((u) => [u.slice(0, u.indexOf(':')), u.slice(u.indexOf(':') + 2)]));
  const rows = page.rows.map((r) => {
    const tr = el('tr', { 'data-name': r.name, 'data-kind': r.kind });
    if (!r.valid) tr.classList.add('invalid');
    if (unread.has(r.name)) {
      tr.classList.add('unread');
      tr.title = unread.get(r.name);
    }
    if (r.dynamic) tr.classList.add('dynamic');
    const help = el('button', { class: 'help-button', title: 'help', onclick: () => showHelp(r.name) }, '?');
    if (r.kind === 'variable') {
      const edit = r.valid && r.writable && !r.secret
        ? el('button', { class: 'edit', onclick: () => openEditor(tr, r) }, t('Edit')) : '';
      tr.append(el('td', { class: 'label' }, r.label), el('td', { class: 'value' }, r.value),
        el('td', { class: 'access' }, r.access), el('td', {}, edit, help),
        el('td', { class: 'why' }, r.why));
    } else if (r.kind === 'menu' || r.kind === 'loop') {
      tr.append(el('td', { class: 'label' }, el('a', { onclick: () => openMenu(r.name) }, '▸ ' + r.label)),
        el('td'), el('td'), el('td'), el('td'));
    } else if (r.kind === 'method') {
      const run = r.valid ? el('button', { class: 'run', onclick: () => startMethod(r.name) }, t('Run')) : '';
      tr.append(el('td', { class: 'label' }, '▶ ' + r.label), el('td'), el('td'), el('td', {}, run, help),
        el('td', { class: 'why' }, r.why));
    } else {
      tr.append(el('td', { class: 'label' }, '? ' + (r.name || '') + ' ' + (r.label || '')));
    }
    return tr;
  });
  $('page').tBodies[0].replaceChildren(...rows);
  if (state.lastEvent) showValues(state.lastEvent);
  $('page').dataset.menu = page.name;
  $('page').dataset.state = 'ready';
}

async function showHelp(name) {
  try {
    const item = await get(`/api/item?name=${encodeURIComponent(name)}&lang=${state.lang}`);
    $('help').hidden = false;
    $('help').textContent = `${item.label}: ${item.help || t('(no help text)')}`;
  } catch (e) {
    showError(e.message);
  }
}

// The browser's own check: a convenience, the server decides.
function localRefusal(v, text) {
  if (v.type === 'text') return v.length && text.length > v.length ? `up to ${v.length} characters` : '';
  if (v.type === 'enum') return '';
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return 'takes a number';
  if (v.ranges.length && !v.ranges.some((r) => n >= r.min && (r.max === null || n <= r.max)))
    return `outside its range: ${v.limits}`;
  return '';
}

function valueInput(v, cls) {
  if (v.type === 'enum') {
    const select = el('select', { class: cls }, ...v.entries.map((e) => el('option', { value: String(e.code) }, e.text)));
    select.value = v.raw;
    return select;
  }
  const input = el('input', { class: cls, type: 'text', value: v.raw || '' });
  if (v.type === 'text' && v.length) input.maxLength = v.length;
  return input;
}

function openEditor(tr, v) {
  const cell = tr.querySelector('td.value');
  const input = valueInput(v, 'editor');
  const note = el('span', { class: 'limits' }, rangeText(v));
  const error = el('p', { class: 'error edit-error' });
  const save = el('button', { class: 'save' }, t('Save'));
  const cancel = el('button', { class: 'cancel', onclick: () => openMenu(state.menu) }, t('Cancel'));
  const submit = async () => {
    const why = localRefusal(v, input.value);
    if (why) error.textContent = `${v.label} ${why}`;
    if (why) return;
    error.textContent = '';
    const [status, job] = await post('/api/edit', { name: v.name, value: input.value, lang: state.lang });
    // An edit the device refused ran: its outcome shows with the device's value on the page.
    if (status !== 200 && !(job.result && job.result.changes)) {
      error.textContent = job.error || (job.result && job.result.error) || 'refused';
      return;
    }
    await follow(job);
  };
  save.addEventListener('click', submit);
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') submit(); });
  cell.replaceChildren(input, ' ', note, save, cancel, error);
  input.focus();
}

async function startMethod(name) {
  showError('');
  const [status, job] = await post('/api/method/start', { name, lang: state.lang });
  if (status !== 200) {
    showError(job.error || 'refused');
    return;
  }
  await follow(job);
}

// A job (an edit or a method run): its dialog while it asks, its changes when it ends.
async function follow(job) {
  state.job = job;
  if (job.state === 'running') {
    setTimeout(async () => follow(await get('/api/job')), 200);
    return;
  }
  if (job.state === 'waiting') {
    showDialog(job);
    return;
  }
  if (job.state === 'done') finished(job);
}

async function answer(action, value) {
  const job = state.job;
  const [status, next] = await post('/api/method/answer', { interaction: job.interaction, action, value });
  if (status !== 200 && next.error && !next.state) {
    $('dialog-error').textContent = next.error;
    return;
  }
  await follow(next);
}

function showDialog(job) {
  const p = job.prompt;
  $('dialog').hidden = false;
  $('dialog').dataset.kind = p.kind;
  $('dialog').dataset.interaction = `${job.id}.${job.interaction}`;
  $('dialog-title').textContent = job.label;
  $('dialog-log').replaceChildren(...job.log.map((l) => el('li', {}, l)));
  $('dialog-text').textContent = p.text;
  $('dialog-error').textContent = p.error || '';
  const abort = el('button', { 'data-action': 'abort', onclick: () => answer('abort') }, t('Abort'));
  if (p.kind === 'acknowledge') {
    $('dialog-input').replaceChildren();
    $('dialog-buttons').replaceChildren(
      el('button', { 'data-action': 'continue', onclick: () => answer('continue') }, t('Continue')), abort);
    return;
  }
  const detail = p.detail || { type: 'other', ranges: [], entries: [], raw: '' };
  detail.label = p.label || p.variable;
  const input = valueInput(detail, 'dialog-value');
  input.id = 'dialog-value';
  const ok = () => {
    const why = localRefusal(detail, input.value);
    if (why) $('dialog-error').textContent = `${detail.label} ${why}`;
    else answer('value', input.value);
  };
  $('dialog-input').replaceChildren(
    el('div', {}, `${detail.label}: ${p.current || ''}`),
    el('div', { class: 'limits' }, p.hint || ''), input);
  $('dialog-buttons').replaceChildren(
    el('button', { 'data-action': 'ok', onclick: ok }, t('OK')),
    el('button', { 'data-action': 'keep', onclick: () => answer('keep') }, t('Keep')), abort);
  input.focus();
}

function finished(job) {
  const r = job.result || {};
  const lines = [];
  const what = job.kind === 'edit' ? `Edit of ${job.label}` : `Method ${job.label}`;
  if (r.error) lines.push(el('p', { class: 'error' }, `${what}: ${r.error}`));
  else lines.push(el('p', { class: 'outcome' }, `${what} ${t(r.aborted ? 'aborted' : 'ended')}.`));
  if (r.changes) {
    if (!r.changes.length) lines.push(el('p', {}, t('No value changed.')));
    else lines.push(el('ul', {}, ...r.changes.map((c) =>
      el('li', { 'data-name': c.name }, `${c.label}: ${c.before} → ${c.after}`))));
  }
  if (job.kind === 'method' || $('dialog').hidden === false) {
    $('dialog').dataset.kind = 'done';
    $('dialog').dataset.interaction = `${job.id}.done`;
    $('dialog').hidden = false;
    $('dialog-title').textContent = job.label;
    $('dialog-log').replaceChildren(...job.log.map((l) => el('li', {}, l)));
    $('dialog-text').replaceChildren(...lines);
    $('dialog-input').replaceChildren();
    $('dialog-error').textContent = '';
    $('dialog-buttons').replaceChildren(el('button', { 'data-action': 'close', onclick: closeDialog }, t('Close')));
  }
  $('changes').hidden = false;
  $('changes').replaceChildren(...lines.map((l) => l.cloneNode(true)));
  if (state.menu) openMenu(state.menu);
}

function closeDialog() {
  $('dialog').hidden = true;
}

async function setLanguage(lang) {
  state.lang = lang;
  document.documentElement.lang = lang;
  $('methods-title').textContent = t('Methods');
  $('lang-label').textContent = t('Language');
  await loadTree();
  if (state.menu) await openMenu(state.menu);
}

async function start() {
  try {
    state.info = await get('/api/info');
    $('lang').value = state.info.lang || 'en';
    $('lang').addEventListener('change', () => setLanguage($('lang').value));
    await setLanguage($('lang').value);
    await openMenu(state.info.root);
    if (window.startLive) window.startLive(state);
  } catch (e) {
    showError(e.message);
  }
}

start();

// ---- a live device: connection, identity, upload, dynamic values and their trend ----

const trendNames = ['MEASVARMASSFLOW', 'MEASVARVOLFLOW', 'MEASVARDENSITY', 'MEASVARTEMPERATURE'];
const trendPoints = 120;

function makeTrend() {
  const data = [[], ...trendNames.map(() => [])];
  const colors = ['#1a4f8a', '#b35c00', '#2e7d32', '#8e24aa'];
  const series = [{}, ...trendNames.map((n, i) => ({ label: n, stroke: colors[i], scale: n }))];
  const axes = [{}, { scale: trendNames[0] }];
  const plot = new uPlot({ width: 760, height: 220, series, axes, scales: { x: { time: true } } }, data, $('trend'));
  return { data, plot };
}

function addTrendPoint(trend, event) {
  if (!trend || !event.values) return;
  trend.data[0].push(event.time / 1000);
  trendNames.forEach((n, i) => {
    const v = event.values[n];
    trend.data[i + 1].push(v && v.number !== null ? v.number : null);
  });
  if (trend.data[0].length > trendPoints) for (const column of trend.data) column.shift();
  trend.plot.setData(trend.data);
}

function showDeviceState(event, trend) {
  const c = $('connection');
  c.hidden = false;
  c.classList.toggle('up', event.connected);
  c.classList.toggle('down', !event.connected);
  c.dataset.state = event.connected ? 'connected' : 'lost';
  c.textContent = t(event.connected ? 'connected' : 'device lost');
  c.title = event.status || '';
  const id = event.identity;
  $('device').textContent = event.connected
    ? `${event.device}` + (id ? ` — manufacturer ${id.manufacturer_id}, device type ${id.device_type}, revision ${id.transmitter_revision}` : '')
    : event.status;
  showOperation(event.operation || {});
  showValues(event);
  if (event.connected) addTrendPoint(trend, event);
}

const operationNames = { upload: 'Upload', download: 'Download', compare: 'Comparison' };

// The device operation's progress, then its result.
function showOperation(op) {
  const p = $('progress');
  p.dataset.state = op.state || 'none';
  p.dataset.kind = op.kind || '';
  p.dataset.number = op.number || 0;
  const name = operationNames[op.kind] || '';
  const lines = [];
  if (op.state === 'running') lines.push(`${name}: ${op.done}/${op.total} parameters`);
  if (op.state === 'failed' && op.error) lines.push(`${name} failed: ${op.error}`);
  if (op.kind === 'upload' && op.state === 'done')
    lines.push(`Upload ended: ${op.values} values` + (op.failures.length ? `, ${op.failures.length} not read` : ''));
  if (op.kind === 'download' && op.written !== undefined) {
    lines.push(`Download: ${op.written} of ${op.total} parameters written`);
    if (op.stop) lines.push(`Stopped: ${op.stop}; not tried: ${op.not_tried.join(', ') || 'none'}`);
  }
  if (op.kind === 'compare' && op.differences) {
    lines.push(op.differences.length ? `${op.differences.length} parameters differ (file | device):`
                                     : 'No parameter differs.');
    for (const d of op.differences) lines.push(`${d.label}: ${d.file} | ${d.device}`);
  }
  p.replaceChildren(...lines.map((l) => el('div', {}, l)));
}

// Dynamic values on the open page refresh by themselves.
function showValues(event) {
  state.lastEvent = event;
  if (!event.connected) return;
  for (const [name, v] of Object.entries(event.values || {})) {
    const cell = document.querySelector(`tr[data-name="${name}"] td.value`);
    if (cell && !cell.querySelector('input, select')) cell.textContent = v.value;
  }
}

window.startLive = (state) => {
  if (state.info.mode !== 'live') return;
  $('live').hidden = false;
  const action = (id, text, path, body) => {
    const b = el('button', { id }, text);
    b.addEventListener('click', async () => {
      try {
        const [status, reply] = await post(path, await body());
        showError(status === 200 ? '' : reply.error);
      } catch (e) {
        showError(e.message);
      }
    });
    return b;
  };
  // The configuration file to compare with: read here, checked by the server.
  const file = el('input', { id: 'compare-file', type: 'file', accept: '.json,application/json' });
  const compare = async () => {
    const chosen = file.files[0];
    if (!chosen) throw new Error('choose a configuration file first');
    let configuration;
    try {
      configuration = JSON.parse(await chosen.text());
    } catch (e) {
      configuration = null;
    }
    return { configuration, name: chosen.name, lang: state.lang };
  };
  $('device-actions').replaceChildren(
    action('upload', t('Upload from the device'), '/api/device/upload', async () => ({})),
    action('download', t('Download to the device'), '/api/device/download', async () => ({})),
    ` ${t('Compare with a file:')} `, file, action('compare', t('Compare'), '/api/device/compare', compare));
  const trend = makeTrend();
  let last = {};
  const events = new EventSource('/api/events');
  events.onmessage = (m) => {
    const event = JSON.parse(m.data);
    showDeviceState(event, trend);
    const op = event.operation || {};
    // An upload that ended shows the device's values on the open page.
    if (op.kind === 'upload' && op.state === 'done' && last.state === 'running' && state.menu) openMenu(state.menu);
    last = op;
  };
  events.onerror = () => {
    const c = $('connection');
    c.classList.remove('up');
    c.classList.add('down');
    c.dataset.state = 'server';
    c.textContent = 'server not reachable';
  };
};
