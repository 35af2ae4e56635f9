// The explorer page: the menu tree, a page per menu, edits and method dialogs, all through the
// server's JSON endpoints. Checks here are a convenience; the server checks every value itself.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const state = { lang: 'en', menu: null, job: null, info: null };
const $ = (id) => document.getElementById(id);

// The page's own texts, one table per language (the device's texts come from the server in the
// chosen language). {name} marks where a value goes.
const texts = {
  en: {
    history: 'History', historySnapshots: 'Snapshots', historyChanges: 'Changes',
    historyDiff: 'Differences between two snapshots', historySnapshot: 'Snapshot', historyTime: 'Time (UTC)',
    historyWho: 'Who', historySource: 'Source', historyCount: 'Changes', historyHealth: 'Health',
    historyUnchanged: 'unchanged', historyParameter: 'Parameter', historyOld: 'Old value', historyNew: 'New value',
    historyThrough: 'Through', historyCompare: 'Show the differences', historyNoChange: 'No change recorded.',
    historyDifferOne: '1 parameter differs ({a} | {b}):', historyDiffer: '{n} parameters differ ({a} | {b}):',
    health: 'Device health', healthNone: 'No condition is active.', healthNotRead: 'not read yet',
    healthCategory: 'Category', healthCondition: 'Condition', healthSource: 'Source', healthHelp: 'Help',
    healthDetails: 'details',
    title: 'Device explorer', language: 'Language', methods: 'Methods',
    edit: 'Edit', save: 'Save', cancel: 'Cancel', run: 'Run', continue: 'Continue', abort: 'Abort', ok: 'OK',
    keep: 'Keep', close: 'Close', help: 'help', noHelp: '(no help text)',
    notAvailable: 'not available in this configuration', methodNotAvailable: '{label} (not available)',
    takesNumber: '{label} takes a number', outsideRange: '{label} is outside its range: {range}',
    tooLong: '{label} takes up to {n} characters', upToChars: 'up to {n} characters',
    fromTo: '{min} to {max}', atLeast: '{min} or more', or: ' or ', refused: 'refused',
    editEnded: 'Edit of {label} ended.', editAborted: 'Edit of {label} aborted.', editFailed: 'Edit of {label}: {error}',
    methodEnded: 'Method {label} ended.', methodAborted: 'Method {label} aborted.',
    methodFailed: 'Method {label}: {error}', noChange: 'No value changed.',
    loopFixed: 'The loop current is still fixed (device status 0x08): the current output does not follow the process; set the trim or simulation of the output back to OFF to return it to automatic control.',
    connected: 'connected', deviceLost: 'device lost', serverLost: 'server not reachable',
    deviceLine: '{url}, device {address} — manufacturer {manufacturer}, device type {type}, revision {revision}',
    upload: 'Upload from the device', download: 'Download to the device', compareWith: 'Compare with a file:',
    compare: 'Compare', chooseFile: 'choose a configuration file first',
    uploading: 'Upload: {done}/{total} parameters', downloading: 'Download: {done}/{total} parameters',
    comparing: 'Comparison: {done}/{total} parameters', uploadFailed: 'Upload failed: {error}',
    downloadFailed: 'Download failed: {error}', compareFailed: 'Comparison failed: {error}',
    uploadEnded: 'Upload ended: {values} values', uploadUnread: 'Upload ended: {values} values, {failures} not read',
    downloadWritten: 'Download: {written} of {total} parameters written',
    downloadStopped: 'Stopped: {stop}; not tried: {names}', none: 'none',
    differOne: '1 parameter differs (file | device):', differ: '{n} parameters differ (file | device):',
    noDifference: 'No parameter differs.', trendNote: 'Times in local time ({zone}).',
    internalMethods: 'Internal methods (run by other methods and edits)',
    plant: 'Plant', plantTag: 'Tag', plantPath: 'Path', plantIdentity: 'Identity', plantHealth: 'Health',
    plantConnection: 'Connection', plantReached: 'reached', plantLost: 'lost', plantOpen: 'Open', plantIsOpen: 'open',
    plantNoFit: 'not this description', plantRefreshed: 'Refreshed {time}, again every {n} s.', plantScanning: 'Scanning…',
    plantNotYet: 'The first scan has not ended yet.', plantOpenNow: 'Open in the device view: {path}',
    plantNoneOpen: 'No device is open: open one below.', plantNone: 'No device found.', plantUnreached: 'Not reached: {url}: {why}',
    plantIdentityText: 'manufacturer {manufacturer}, device type {type}, HART {universal} revision {revision}, device id {id}',
  },
  de: {
    history: 'Verlauf', historySnapshots: 'Konfigurationsstände', historyChanges: 'Änderungen',
    historyDiff: 'Unterschiede zwischen zwei Ständen', historySnapshot: 'Stand', historyTime: 'Zeit (UTC)',
    historyWho: 'Wer', historySource: 'Quelle', historyCount: 'Änderungen', historyHealth: 'Zustand',
    historyUnchanged: 'unverändert', historyParameter: 'Parameter', historyOld: 'Alter Wert', historyNew: 'Neuer Wert',
    historyThrough: 'Durch', historyCompare: 'Unterschiede zeigen', historyNoChange: 'Keine Änderung aufgezeichnet.',
    historyDifferOne: '1 Parameter unterscheidet sich ({a} | {b}):',
    historyDiffer: '{n} Parameter unterscheiden sich ({a} | {b}):',
    health: 'Gerätezustand', healthNone: 'Keine Meldung aktiv.', healthNotRead: 'noch nicht gelesen',
    healthCategory: 'Kategorie', healthCondition: 'Meldung', healthSource: 'Quelle', healthHelp: 'Hilfe',
    healthDetails: 'Einzelheiten',
    title: 'Geräte-Explorer', language: 'Sprache', methods: 'Methoden',
    edit: 'Ändern', save: 'Speichern', cancel: 'Abbrechen', run: 'Ausführen', continue: 'Weiter', abort: 'Abbruch',
    ok: 'OK', keep: 'Beibehalten', close: 'Schließen', help: 'Hilfe', noHelp: '(kein Hilfetext)',
    notAvailable: 'in dieser Konfiguration nicht verfügbar', methodNotAvailable: '{label} (nicht verfügbar)',
    takesNumber: '{label} erwartet eine Zahl', outsideRange: '{label} liegt außerhalb des Bereichs: {range}',
    tooLong: '{label} erlaubt höchstens {n} Zeichen', upToChars: 'höchstens {n} Zeichen',
    fromTo: '{min} bis {max}', atLeast: 'ab {min}', or: ' oder ', refused: 'abgelehnt',
    editEnded: 'Änderung von {label} beendet.', editAborted: 'Änderung von {label} abgebrochen.',
    editFailed: 'Änderung von {label}: {error}', methodEnded: 'Methode {label} beendet.',
    methodAborted: 'Methode {label} abgebrochen.', methodFailed: 'Methode {label}: {error}',
    noChange: 'Kein Wert geändert.',
    loopFixed: 'Der Schleifenstrom ist noch fest eingestellt (Gerätestatus 0x08): der Stromausgang folgt nicht dem Prozess; Abgleich oder Simulation des Ausgangs wieder auf AUS stellen, um ihn der automatischen Regelung zurückzugeben.',
    connected: 'verbunden', deviceLost: 'Gerät nicht erreichbar', serverLost: 'Server nicht erreichbar',
    deviceLine: '{url}, Gerät {address} — Hersteller {manufacturer}, Gerätetyp {type}, Revision {revision}',
    upload: 'Vom Gerät laden', download: 'Zum Gerät schreiben', compareWith: 'Mit einer Datei vergleichen:',
    compare: 'Vergleichen', chooseFile: 'zuerst eine Konfigurationsdatei wählen',
    uploading: 'Laden: {done}/{total} Parameter', downloading: 'Schreiben: {done}/{total} Parameter',
    comparing: 'Vergleich: {done}/{total} Parameter', uploadFailed: 'Laden fehlgeschlagen: {error}',
    downloadFailed: 'Schreiben fehlgeschlagen: {error}', compareFailed: 'Vergleich fehlgeschlagen: {error}',
    uploadEnded: 'Laden beendet: {values} Werte', uploadUnread: 'Laden beendet: {values} Werte, {failures} nicht gelesen',
    downloadWritten: 'Schreiben: {written} von {total} Parametern geschrieben',
    downloadStopped: 'Angehalten: {stop}; nicht versucht: {names}', none: 'keine',
    differOne: '1 Parameter unterscheidet sich (Datei | Gerät):',
    differ: '{n} Parameter unterscheiden sich (Datei | Gerät):',
    noDifference: 'Kein Parameter unterscheidet sich.', trendNote: 'Zeiten in Ortszeit ({zone}).',
    internalMethods: 'Interne Methoden (von anderen Methoden und Änderungen ausgeführt)',
    plant: 'Anlage', plantTag: 'Messstellenname', plantPath: 'Pfad', plantIdentity: 'Identität', plantHealth: 'Zustand',
    plantConnection: 'Verbindung', plantReached: 'erreicht', plantLost: 'verloren', plantOpen: 'Öffnen', plantIsOpen: 'geöffnet',
    plantNoFit: 'nicht diese Beschreibung', plantRefreshed: 'Aktualisiert {time}, wieder alle {n} s.', plantScanning: 'Suche läuft…',
    plantNotYet: 'Die erste Suche ist noch nicht beendet.', plantOpenNow: 'In der Geräteansicht geöffnet: {path}',
    plantNoneOpen: 'Kein Gerät geöffnet: unten eines öffnen.', plantNone: 'Kein Gerät gefunden.', plantUnreached: 'Nicht erreicht: {url}: {why}',
    plantIdentityText: 'Hersteller {manufacturer}, Gerätetyp {type}, HART {universal} Revision {revision}, Geräte-ID {id}',
  },
  fr: {
    history: 'Historique', historySnapshots: 'Instantanés', historyChanges: 'Modifications',
    historyDiff: 'Différences entre deux instantanés', historySnapshot: 'Instantané', historyTime: 'Heure (UTC)',
    historyWho: 'Qui', historySource: 'Origine', historyCount: 'Modifications', historyHealth: 'État',
    historyUnchanged: 'inchangé', historyParameter: 'Paramètre', historyOld: 'Ancienne valeur',
    historyNew: 'Nouvelle valeur', historyThrough: 'Par', historyCompare: 'Afficher les différences',
    historyNoChange: 'Aucune modification enregistrée.',
    historyDifferOne: '1 paramètre diffère ({a} | {b}) :', historyDiffer: '{n} paramètres diffèrent ({a} | {b}) :',
    health: "État de l'appareil", healthNone: 'Aucune condition active.', healthNotRead: 'pas encore lu',
    healthCategory: 'Catégorie', healthCondition: 'Condition', healthSource: 'Source', healthHelp: 'Aide',
    healthDetails: 'détails',
    title: "Explorateur d'appareil", language: 'Langue', methods: 'Méthodes',
    edit: 'Modifier', save: 'Enregistrer', cancel: 'Annuler', run: 'Exécuter', continue: 'Continuer',
    abort: 'Interrompre', ok: 'OK', keep: 'Conserver', close: 'Fermer', help: 'aide', noHelp: "(pas de texte d'aide)",
    notAvailable: 'non disponible dans cette configuration', methodNotAvailable: '{label} (non disponible)',
    takesNumber: '{label} attend un nombre', outsideRange: '{label} est hors de sa plage : {range}',
    tooLong: '{label} accepte au plus {n} caractères', upToChars: 'au plus {n} caractères',
    fromTo: '{min} à {max}', atLeast: '{min} ou plus', or: ' ou ', refused: 'refusé',
    editEnded: 'Modification de {label} terminée.', editAborted: 'Modification de {label} interrompue.',
    editFailed: 'Modification de {label} : {error}', methodEnded: 'Méthode {label} terminée.',
    methodAborted: 'Méthode {label} interrompue.', methodFailed: 'Méthode {label} : {error}',
    noChange: 'Aucune valeur modifiée.',
    loopFixed: 'Le courant de boucle est toujours fixe (état de l\'appareil 0x08) : la sortie courant ne suit pas le procédé ; remettre l\'ajustement ou la simulation de la sortie sur OFF pour la rendre à la régulation automatique.',
    connected: 'connecté', deviceLost: 'appareil injoignable', serverLost: 'serveur injoignable',
    deviceLine: "{url}, appareil {address} — fabricant {manufacturer}, type d'appareil {type}, révision {revision}",
    upload: "Lire l'appareil", download: "Écrire dans l'appareil", compareWith: 'Comparer avec un fichier :',
    compare: 'Comparer', chooseFile: "choisissez d'abord un fichier de configuration",
    uploading: 'Lecture : {done}/{total} paramètres', downloading: 'Écriture : {done}/{total} paramètres',
    comparing: 'Comparaison : {done}/{total} paramètres', uploadFailed: 'Échec de la lecture : {error}',
    downloadFailed: "Échec de l'écriture : {error}", compareFailed: 'Échec de la comparaison : {error}',
    uploadEnded: 'Lecture terminée : {values} valeurs',
    uploadUnread: 'Lecture terminée : {values} valeurs, {failures} non lues',
    downloadWritten: 'Écriture : {written} paramètres écrits sur {total}',
    downloadStopped: 'Arrêt : {stop} ; non tentés : {names}', none: 'aucun',
    differOne: '1 paramètre diffère (fichier | appareil) :',
    differ: '{n} paramètres diffèrent (fichier | appareil) :',
    noDifference: 'Aucun paramètre ne diffère.', trendNote: 'Heures en heure locale ({zone}).',
    internalMethods: "Méthodes internes (exécutées par d'autres méthodes et modifications)",
    plant: 'Installation', plantTag: 'Repère', plantPath: 'Chemin', plantIdentity: 'Identité', plantHealth: 'État',
    plantConnection: 'Connexion', plantReached: 'atteint', plantLost: 'perdu', plantOpen: 'Ouvrir', plantIsOpen: 'ouvert',
    plantNoFit: 'pas cette description', plantRefreshed: 'Actualisé {time}, de nouveau toutes les {n} s.', plantScanning: 'Recherche en cours…',
    plantNotYet: "La première recherche n'est pas encore terminée.", plantOpenNow: "Ouvert dans la vue de l'appareil : {path}",
    plantNoneOpen: "Aucun appareil n'est ouvert : ouvrez-en un ci-dessous.", plantNone: 'Aucun appareil trouvé.', plantUnreached: 'Non atteint : {url} : {why}',
    plantIdentityText: "fabricant {manufacturer}, type d'appareil {type}, HART {universal} révision {revision}, identifiant {id}",
  },
  it: {
    history: 'Cronologia', historySnapshots: 'Istantanee', historyChanges: 'Modifiche',
    historyDiff: 'Differenze tra due istantanee', historySnapshot: 'Istantanea', historyTime: 'Ora (UTC)',
    historyWho: 'Chi', historySource: 'Origine', historyCount: 'Modifiche', historyHealth: 'Stato',
    historyUnchanged: 'invariata', historyParameter: 'Parametro', historyOld: 'Valore precedente',
    historyNew: 'Nuovo valore', historyThrough: 'Tramite', historyCompare: 'Mostra le differenze',
    historyNoChange: 'Nessuna modifica registrata.',
    historyDifferOne: '1 parametro differisce ({a} | {b}):', historyDiffer: '{n} parametri differiscono ({a} | {b}):',
    health: 'Stato del dispositivo', healthNone: 'Nessuna condizione attiva.', healthNotRead: 'non ancora letto',
    healthCategory: 'Categoria', healthCondition: 'Condizione', healthSource: 'Origine', healthHelp: 'Aiuto',
    healthDetails: 'dettagli',
    title: 'Esplora dispositivo', language: 'Lingua', methods: 'Metodi',
    edit: 'Modifica', save: 'Salva', cancel: 'Annulla', run: 'Esegui', continue: 'Continua', abort: 'Interrompi',
    ok: 'OK', keep: 'Mantieni', close: 'Chiudi', help: 'aiuto', noHelp: '(nessun testo di aiuto)',
    notAvailable: 'non disponibile in questa configurazione', methodNotAvailable: '{label} (non disponibile)',
    takesNumber: '{label} richiede un numero', outsideRange: '{label} è fuori dal suo campo: {range}',
    tooLong: '{label} accetta al massimo {n} caratteri', upToChars: 'al massimo {n} caratteri',
    fromTo: 'da {min} a {max}', atLeast: 'da {min} in su', or: ' o ', refused: 'rifiutato',
    editEnded: 'Modifica di {label} terminata.', editAborted: 'Modifica di {label} interrotta.',
    editFailed: 'Modifica di {label}: {error}', methodEnded: 'Metodo {label} terminato.',
    methodAborted: 'Metodo {label} interrotto.', methodFailed: 'Metodo {label}: {error}',
    noChange: 'Nessun valore modificato.',
    loopFixed: 'La corrente di loop è ancora fissa (stato del dispositivo 0x08): l\'uscita in corrente non segue il processo; riportare la regolazione o la simulazione dell\'uscita su OFF per restituirla al controllo automatico.',
    connected: 'connesso', deviceLost: 'dispositivo non raggiungibile', serverLost: 'server non raggiungibile',
    deviceLine: '{url}, dispositivo {address} — produttore {manufacturer}, tipo di dispositivo {type}, revisione {revision}',
    upload: 'Leggi dal dispositivo', download: 'Scrivi nel dispositivo', compareWith: 'Confronta con un file:',
    compare: 'Confronta', chooseFile: 'scegliere prima un file di configurazione',
    uploading: 'Lettura: {done}/{total} parametri', downloading: 'Scrittura: {done}/{total} parametri',
    comparing: 'Confronto: {done}/{total} parametri', uploadFailed: 'Lettura non riuscita: {error}',
    downloadFailed: 'Scrittura non riuscita: {error}', compareFailed: 'Confronto non riuscito: {error}',
    uploadEnded: 'Lettura terminata: {values} valori', uploadUnread: 'Lettura terminata: {values} valori, {failures} non letti',
    downloadWritten: 'Scrittura: {written} di {total} parametri scritti',
    downloadStopped: 'Interrotta: {stop}; non tentati: {names}', none: 'nessuno',
    differOne: '1 parametro differisce (file | dispositivo):',
    differ: '{n} parametri differiscono (file | dispositivo):',
    noDifference: 'Nessun parametro differisce.', trendNote: 'Orari in ora locale ({zone}).',
    internalMethods: 'Metodi interni (eseguiti da altri metodi e modifiche)',
    plant: 'Impianto', plantTag: 'Tag', plantPath: 'Percorso', plantIdentity: 'Identità', plantHealth: 'Stato',
    plantConnection: 'Connessione', plantReached: 'raggiunto', plantLost: 'perso', plantOpen: 'Apri', plantIsOpen: 'aperto',
    plantNoFit: 'non questa descrizione', plantRefreshed: 'Aggiornato {time}, di nuovo ogni {n} s.', plantScanning: 'Ricerca in corso…',
    plantNotYet: 'La prima ricerca non è ancora terminata.', plantOpenNow: 'Aperto nella vista del dispositivo: {path}',
    plantNoneOpen: 'Nessun dispositivo aperto: aprirne uno qui sotto.', plantNone: 'Nessun dispositivo trovato.', plantUnreached: 'Non raggiunto: {url}: {why}',
    plantIdentityText: 'produttore {manufacturer}, tipo di dispositivo {type}, HART {universal} revisione {revision}, ID dispositivo {id}',
  },
};

// The page's text `key` in the chosen language, with `values` put in.
function t(key, values) {
  const text = (texts[state.lang] || texts.en)[key] ?? texts.en[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (values && name in values ? String(values[name]) : whole));
}

// Numbers as the chosen language writes them: its decimal mark, no grouping.
const locales = { en: 'en-GB', de: 'de-DE', fr: 'fr-FR', it: 'it-IT' };
const locale = () => locales[state.lang] || 'en-GB';
const decimalMark = () =>
  new Intl.NumberFormat(locale()).formatToParts(1.5).find((p) => p.type === 'decimal').value;
const numberTypes = new Set(['float', 'integer', 'unsigned', 'index']);

// A number as the server writes it ("0.01") in the chosen language ("0,01").
function localNumber(n) {
  return String(n).replace('.', decimalMark());
}

// A value text from the server ("12.5 s", a number with its unit) with the language's decimal mark.
// Only a text that starts with a number is changed: a text value comes quoted, an entry with its
// code first or as its text alone (`type` says which kinds of value are numbers).
function localValue(text, type) {
  if (typeof text !== 'string' || (type && !numberTypes.has(type))) return text;
  return text.replace(/^(-?\d+)\.(\d+(?:[eE][-+]?\d+)?)(?=$|\s)/, `$1${decimalMark()}$2`);
}

// A number typed with the language's decimal mark ("2,5"), as the server reads it ("2.5").
function typedValue(text, type) {
  const mark = decimalMark();
  if (mark === '.' || !numberTypes.has(type) || text.includes('.') || text.split(mark).length !== 2) return text;
  return text.replace(mark, '.');
}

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
  const entry = (m) => el('li', {},
    m.valid ? el('a', { 'data-method': m.name, onclick: () => startMethod(m.name) }, m.label)
            : el('span', { title: t('notAvailable') }, t('methodNotAvailable', { label: m.label })));
  // Methods no menu offers, which the description runs from other methods and edits, apart and folded.
  const internal = methods.filter((m) => m.internal);
  $('methods').replaceChildren(...methods.filter((m) => !m.internal).map(entry));
  $('internal-methods-title').textContent = `${t('internalMethods')} (${internal.length})`;
  $('internal-methods').replaceChildren(...internal.map(entry));
  $('internal').hidden = internal.length === 0;
}

async function openMenu(name) {
  state.menu = name;
  state.view = 'menu';
  $('health-link').classList.remove('open');
  leaveHistory();
  leavePlant();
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

// What a value may be, in the chosen language: its ranges with the unit, a text's length.
function rangeText(v) {
  if (v.type === 'text') return v.length ? t('upToChars', { n: v.length }) : '';
  if (!numberTypes.has(v.type)) return '';
  if (!v.ranges || !v.ranges.length) return v.limits || '';
  const ranges = v.ranges.map((r) => r.max === null ? t('atLeast', { min: localNumber(r.min) })
                                                    : t('fromTo', { min: localNumber(r.min), max: localNumber(r.max) }));
  return ranges.join(t('or')) + (v.unit ? ' ' + v.unit : '');
}

function renderPage(page) {
  $('page-title').textContent = page.label;
  // Values the device did not give now: the ones last known are shown, marked.
  const unread = new Map((page.unread || []).map((u) => [u.slice(0, u.indexOf(':')), u.slice(u.indexOf(':') + 2)]));
  const rows = page.rows.map((r) => {
    const tr = el('tr', { 'data-name': r.name, 'data-kind': r.kind, 'data-type': r.type || '' });
    if (!r.valid) tr.classList.add('invalid');
    if (unread.has(r.name)) {
      tr.classList.add('unread');
      tr.title = unread.get(r.name);
    }
    if (r.dynamic) tr.classList.add('dynamic');
    const help = el('button', { class: 'help-button', title: t('help'), onclick: () => showHelp(r.name) }, '?');
    if (r.kind === 'variable') {
      const edit = r.valid && r.writable && !r.secret
        ? el('button', { class: 'edit', onclick: () => openEditor(tr, r) }, t('edit')) : '';
      tr.append(el('td', { class: 'label' }, r.label), el('td', { class: 'value' }, localValue(r.value, r.type)),
        el('td', { class: 'access' }, r.access), el('td', {}, edit, help),
        el('td', { class: 'why' }, r.why));
    } else if (r.kind === 'menu' || r.kind === 'loop') {
      tr.append(el('td', { class: 'label' }, el('a', { onclick: () => openMenu(r.name) }, '▸ ' + r.label)),
        el('td'), el('td'), el('td'), el('td'));
    } else if (r.kind === 'method') {
      const run = r.valid ? el('button', { class: 'run', onclick: () => startMethod(r.name) }, t('run')) : '';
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
    $('help').textContent = `${item.label}: ${item.help || t('noHelp')}`;
  } catch (e) {
    showError(e.message);
  }
}

// The browser's own check of a value as the server will read it: a convenience, the server decides.
function localRefusal(v, text) {
  if (v.type === 'text')
    return v.length && text.length > v.length ? t('tooLong', { label: v.label, n: v.length }) : '';
  if (!numberTypes.has(v.type)) return '';
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return t('takesNumber', { label: v.label });
  if (v.ranges.length && !v.ranges.some((r) => n >= r.min && (r.max === null || n <= r.max)))
    return t('outsideRange', { label: v.label, range: rangeText(v) });
  return '';
}

function valueInput(v, cls) {
  if (v.type === 'enum') {
    const select = el('select', { class: cls }, ...v.entries.map((e) => el('option', { value: String(e.code) }, e.text)));
    select.value = v.raw;
    return select;
  }
  const input = el('input', { class: cls, type: 'text', value: localValue(v.raw || '', v.type) });
  if (v.type === 'text' && v.length) input.maxLength = v.length;
  return input;
}

function openEditor(tr, v) {
  const cell = tr.querySelector('td.value');
  const input = valueInput(v, 'editor');
  const note = el('span', { class: 'limits' }, rangeText(v));
  const error = el('p', { class: 'error edit-error' });
  const save = el('button', { class: 'save' }, t('save'));
  const cancel = el('button', { class: 'cancel', onclick: () => openMenu(state.menu) }, t('cancel'));
  const submit = async () => {
    const value = typedValue(input.value, v.type);
    const why = localRefusal(v, value);
    error.textContent = why;
    if (why) return;
    const [status, job] = await post('/api/edit', { name: v.name, value, lang: state.lang });
    // An edit the device refused ran: its outcome shows with the device's value on the page.
    if (status !== 200 && !(job.result && job.result.changes)) {
      error.textContent = job.error || (job.result && job.result.error) || t('refused');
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
    showError(job.error || t('refused'));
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
  const abort = el('button', { 'data-action': 'abort', onclick: () => answer('abort') }, t('abort'));
  if (p.kind === 'acknowledge') {
    $('dialog-input').replaceChildren();
    $('dialog-buttons').replaceChildren(
      el('button', { 'data-action': 'continue', onclick: () => answer('continue') }, t('continue')), abort);
    return;
  }
  const detail = p.detail || { type: 'other', ranges: [], entries: [], raw: '' };
  detail.label = p.label || p.variable;
  const input = valueInput(detail, 'dialog-value');
  input.id = 'dialog-value';
  const ok = () => {
    const value = typedValue(input.value, detail.type);
    const why = localRefusal(detail, value);
    if (why) $('dialog-error').textContent = why;
    else answer('value', value);
  };
  $('dialog-input').replaceChildren(
    el('div', {}, `${detail.label}: ${localValue(p.current || '', detail.type)}`),
    el('div', { class: 'limits' }, p.detail ? rangeText(detail) || detail.unit || '' : p.hint || ''), input);
  $('dialog-buttons').replaceChildren(
    el('button', { 'data-action': 'ok', onclick: ok }, t('ok')),
    el('button', { 'data-action': 'keep', onclick: () => answer('keep') }, t('keep')), abort);
  input.focus();
}

function finished(job) {
  const r = job.result || {};
  const lines = [];
  const kind = job.kind === 'edit' ? 'edit' : 'method';
  if (r.error) lines.push(el('p', { class: 'error' }, t(`${kind}Failed`, { label: job.label, error: r.error })));
  else lines.push(el('p', { class: 'outcome' }, t(kind + (r.aborted ? 'Aborted' : 'Ended'), { label: job.label })));
  if (r.loop_current_fixed) lines.push(el('p', { class: 'error', 'data-note': 'loop-fixed' }, t('loopFixed')));
  if (r.note) lines.push(el('p', { class: 'note' }, r.note));
  if (r.changes) {
    if (!r.changes.length) lines.push(el('p', {}, t('noChange')));
    else lines.push(el('ul', {}, ...r.changes.map((c) =>
      el('li', { 'data-name': c.name }, `${c.label}: ${localValue(c.before)} → ${localValue(c.after)}`))));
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
    $('dialog-buttons').replaceChildren(el('button', { 'data-action': 'close', onclick: closeDialog }, t('close')));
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
  document.title = t('title');
  $('title').textContent = t('title');
  $('methods-title').textContent = t('methods');
  $('health-link').textContent = t('health');
  $('history-link').textContent = t('history');
  $('plant-link').textContent = t('plant');
  $('lang-label').textContent = t('language');
  if (state.live) state.live.language();
  await loadTree();
  if (state.menu) await openMenu(state.menu);
  if (state.view === 'history') await openHistory();
  if (state.view === 'plant') renderPlant();
}

async function start() {
  try {
    state.info = await get('/api/info');
    $('lang').value = state.info.lang || 'en';
    $('lang').addEventListener('change', () => setLanguage($('lang').value));
    await setLanguage($('lang').value);
    // With a plant and no device open yet, the plant's list first.
    const plant = state.info.plant ? await get('/api/plant') : null;
    if (plant) {
      $('plant-link').hidden = false;
      $('plant-link').addEventListener('click', openPlant);
    }
    if (plant && !plant.open) await openPlant();
    else await openMenu(state.info.root);
    if (window.startLive) window.startLive(state);
  } catch (e) {
    showError(e.message);
  }
}

start();

// ---- a live device: connection, identity, upload, dynamic values and their trend ----

// The trend: one chart per measured quantity, its value axis labelled with the unit; above each,
// the quantity's label with the latest value in its display format (or the one under the cursor)
// and the time it was read. Labels, units and values come with each event, in every language.
const trendNames = ['MEASVARMASSFLOW', 'MEASVARVOLFLOW', 'MEASVARDENSITY', 'MEASVARTEMPERATURE'];
const trendColors = ['#1a4f8a', '#b35c00', '#2e7d32', '#8e24aa'];
const trendPoints = 120;

// A time (seconds since the epoch) as the browser's clock shows it, in its own time zone.
function clock(seconds) {
  return new Date(seconds * 1000).toLocaleTimeString(locale(), { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// The value axis' numbers: as many decimals as the steps between them need, the language's decimal mark.
function axisNumbers(splits) {
  const decimals = Math.min(6, Math.max(0, ...splits.map((v) => (String(+v.toFixed(6)).split('.')[1] || '').length)));
  const format = new Intl.NumberFormat(locale(), { useGrouping: false, minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  return splits.map((v) => format.format(v));
}

// The texts of a value in the chosen language: label, value as shown, unit.
function valueTexts(name, v) {
  return (v.texts && (v.texts[state.lang] || v.texts.en)) || { label: name, value: v.value, unit: '' };
}

class TrendChart {
  constructor(name, color) {
    this.name = name;
    this.color = color;
    this.data = [[], []];  // times, numbers
    this.values = [];  // each point's value as the event gave it
    this.label = el('span', { class: 'chart-label' }, name);
    this.value = el('span', { class: 'chart-value' });
    this.time = el('span', { class: 'chart-time' });
    this.area = el('div');
    this.box = el('div', { class: 'chart', 'data-name': name },
      el('div', { class: 'chart-head' }, this.label, ' ', this.value, ' ', this.time), this.area);
  }

  add(time, v) {
    this.data[0].push(time);
    this.data[1].push(v && typeof v.number === 'number' ? v.number : null);
    this.values.push(v || null);
    if (this.data[0].length > trendPoints) {
      for (const column of this.data) column.shift();
      this.values.shift();
    }
    this.show();
  }

  // The label and the axis as the latest value gives them, in the chosen language.
  show() {
    const latest = this.values.findLast((v) => v !== null);
    const texts = latest ? valueTexts(this.name, latest) : { label: this.name, unit: '' };
    this.label.textContent = texts.label;
    this.draw(texts.unit);
    this.plot.setData(this.data);
    this.head(this.plot.cursor.idx);
  }

  // A new plot when the axis' unit or the language changed.
  draw(unit) {
    if (this.plot && unit === this.unit && state.lang === this.lang) return;
    if (this.plot) this.plot.destroy();
    this.unit = unit;
    this.lang = state.lang;
    this.box.dataset.axis = unit;
    this.plot = new uPlot({
      width: 430,
      height: 160,
      legend: { show: false },
      scales: { x: { time: true } },
      series: [{}, { stroke: this.color, width: 1.5, points: { show: false } }],
      axes: [
        { values: (u, splits) => splits.map(clock), space: 80 },
        { label: unit, values: (u, splits) => axisNumbers(splits), size: 70 },
      ],
      hooks: { setCursor: [(u) => this.head(u.cursor.idx)] },
    }, this.data, this.area);
  }

  // The point under the cursor, else the latest.
  head(idx) {
    const at = idx === null || idx === undefined ? this.values.length - 1 : idx;
    const v = this.values[at];
    this.value.textContent = v ? localValue(valueTexts(this.name, v).value) : '—';
    this.time.textContent = at >= 0 ? clock(this.data[0][at]) : '';
  }
}

function makeTrend() {
  const charts = trendNames.map((n, i) => new TrendChart(n, trendColors[i]));
  const note = el('p', { class: 'trend-note' });
  $('trend').replaceChildren(el('div', { class: 'charts' }, ...charts.map((c) => c.box)), note);
  return {
    // Each reading once (an event for another reason carries the last one again).
    add(event) {
      if (!event.connected || !event.values_time || event.values_time === this.last) return;
      this.last = event.values_time;
      for (const c of charts) c.add(event.values_time / 1000, event.values[c.name]);
    },
    language() {
      note.textContent = t('trendNote', { zone: Intl.DateTimeFormat().resolvedOptions().timeZone });
      for (const c of charts) if (c.plot) c.show();
    },
  };
}

function showDeviceState(event) {
  const c = $('connection');
  c.hidden = false;
  c.classList.toggle('up', event.connected);
  c.classList.toggle('down', !event.connected);
  c.dataset.state = event.connected ? 'connected' : 'lost';
  c.textContent = t(event.connected ? 'connected' : 'deviceLost');
  c.title = event.status || '';
  const id = event.identity;
  $('device').textContent = !event.connected ? event.status
    : id ? t('deviceLine', { url: event.url || event.device, address: id.long_address, manufacturer: id.manufacturer_id,
                              type: id.device_type, revision: id.transmitter_revision })
         : event.device;
  showOperation(event.operation || {});
  showValues(event);
  showHealth(event);
  offerHistory();
}

// ---- the device's health: a banner on every page, and a page of its own ----

// The NAMUR NE 107 categories as they are conventionally shown: letter, colour and shape.
const ne107 = {
  good: { letter: '✓', shape: 'circle' },
  failure: { letter: 'F', shape: 'circle' },
  function_check: { letter: 'C', shape: 'square' },
  out_of_specification: { letter: 'S', shape: 'triangle' },
  maintenance_required: { letter: 'M', shape: 'diamond' },
};

// The category's symbol: its letter in its shape and colour.
function healthSymbol(category) {
  const c = ne107[category] || ne107.good;
  return el('span', { class: `ne107 ne107-${category} ne107-${c.shape}` }, el('span', {}, c.letter));
}

// The health's texts in the chosen language.
function healthTexts(health) {
  return (health.texts && (health.texts[state.lang] || health.texts.en)) || { category: health.category, conditions: [] };
}

function showHealth(event) {
  const banner = $('health');
  const health = event.connected ? event.health : null;
  banner.hidden = false;
  if (!health) {
    banner.dataset.category = 'unknown';
    banner.replaceChildren(el('span', { class: 'health-category' }, `${t('health')}: ${t('healthNotRead')}`));
  } else {
    const texts = healthTexts(health);
    banner.dataset.category = health.category;
    // The conditions that make the category (notes such as "more status available" on the health page only).
    const conditions = texts.conditions.filter((c, i) => health.conditions[i].category !== 'good').map((c) => c.text).join('; ');
    banner.replaceChildren(healthSymbol(health.category),
      el('span', { class: 'health-category' }, texts.category),
      el('span', { class: 'health-conditions' }, conditions),
      el('a', { class: 'health-details', onclick: openHealth }, t('healthDetails')));
  }
  if (state.view === 'health') renderHealth();
}

// The health page: each active condition with its category, text, source and help.
function openHealth() {
  state.view = 'health';
  state.menu = null;
  state.pageRequest = (state.pageRequest || 0) + 1;
  showError('');
  $('help').hidden = true;
  for (const a of document.querySelectorAll('.tree a')) a.classList.remove('open');
  $('health-link').classList.add('open');
  leaveHistory();
  leavePlant();
  renderHealth();
}

function renderHealth() {
  const event = state.lastEvent || {};
  const health = event.connected ? event.health : null;
  $('page-title').textContent = t('health');
  const head = el('tr', {}, ...['healthCategory', 'healthCondition', 'healthSource', 'healthHelp'].map((k) => el('th', {}, t(k))));
  const rows = [head];
  if (!health) {
    rows.push(el('tr', {}, el('td', { colSpan: 4 }, t('healthNotRead'))));
  } else {
    const texts = healthTexts(health);
    rows.push(el('tr', { class: 'health-overall', 'data-category': health.category },
      el('td', { class: 'health-name' }, healthSymbol(health.category), ' ', texts.category),
      el('td', { colSpan: 3 }, health.conditions.length ? '' : t('healthNone'))));
    health.conditions.forEach((c, i) => {
      const words = texts.conditions[i] || { text: '', help: '' };
      const mask = '0x' + c.mask.toString(16).padStart(2, '0');
      rows.push(el('tr', { class: 'health-condition', 'data-category': c.category, 'data-source': c.source },
        el('td', { class: 'health-name' }, healthSymbol(c.category), ' ', c.letter),
        el('td', {}, words.text), el('td', {}, `${c.source} ${mask}`), el('td', { class: 'help-text' }, words.help)));
    });
  }
  $('page').tBodies[0].replaceChildren(...rows);
  $('page').dataset.menu = '';
  $('page').dataset.state = 'health';
}

// ---- the device's configuration history (serve --store): snapshots, changes, two snapshots' differences ----

// The device's key in the store: its long address, once the device said who it is.
function historyDevice() {
  const id = state.lastEvent && state.lastEvent.identity;
  return id ? id.long_address : '';
}

// The History link shows when the server keeps a history (it answers other than "nothing here").
async function offerHistory() {
  const device = historyDevice();
  if (!device || state.historyOffered) return;
  state.historyOffered = true;
  try {
    const r = await fetch(`/api/history?device=${encodeURIComponent(device)}&lang=${state.lang}`);
    $('history-link').hidden = r.status === 404;
  } catch (e) {
    state.historyOffered = false;
  }
}

function leaveHistory() {
  $('history').hidden = true;
  $('history-link').classList.remove('open');
}

function historyTable(id, keys, rows) {
  return el('table', { id }, el('tr', {}, ...keys.map((k) => el('th', {}, t(k)))), ...rows);
}

async function openHistory() {
  state.view = 'history';
  state.menu = null;
  const request = (state.pageRequest = (state.pageRequest || 0) + 1);
  showError('');
  $('help').hidden = true;
  for (const a of document.querySelectorAll('.tree a')) a.classList.remove('open');
  $('health-link').classList.remove('open');
  leavePlant();
  $('history-link').classList.add('open');
  $('page-title').textContent = t('history');
  $('page').tBodies[0].replaceChildren();
  $('page').dataset.menu = '';
  $('page').dataset.state = 'loading';
  let data;
  try {
    data = await get(`/api/history?device=${encodeURIComponent(historyDevice())}&lang=${state.lang}`);
  } catch (e) {
    if (request === state.pageRequest) showError(e.message);
    return;
  }
  if (request !== state.pageRequest) return;
  const snapshots = data.snapshots.map((s) => el('tr', { class: 'snapshot', 'data-snapshot': s.snapshot },
    el('td', {}, String(s.snapshot)), el('td', {}, s.time), el('td', {}, s.who), el('td', {}, s.source),
    el('td', {}, s.unchanged ? t('historyUnchanged') : String(s.changes)),
    el('td', { class: 'health-name' }, healthSymbol(s.health), ' ', s.health_shown)));
  const changes = data.changes.map((c) => el('tr', { class: 'change', 'data-parameter': c.parameter },
    el('td', {}, c.time), el('td', {}, c.who), el('td', {}, c.label), el('td', {}, c.old_shown),
    el('td', {}, c.new_shown), el('td', {}, c.through)));
  if (!changes.length) changes.push(el('tr', {}, el('td', { colSpan: 6 }, t('historyNoChange'))));
  // Two snapshots to compare: the oldest and the newest first.
  const choice = (id, chosen) => el('select', { id }, ...data.snapshots.map((s) => {
    const o = el('option', { value: String(s.snapshot) }, `${s.snapshot} — ${s.time}`);
    o.selected = s.snapshot === chosen;
    return o;
  }));
  const n = data.snapshots.length;
  const compare = el('button', { id: 'history-compare' }, t('historyCompare'));
  compare.addEventListener('click', showSnapshotDiff);
  $('history').replaceChildren(
    el('h3', {}, t('historySnapshots')),
    historyTable('history-snapshots',
      ['historySnapshot', 'historyTime', 'historyWho', 'historySource', 'historyCount', 'historyHealth'], snapshots),
    el('h3', {}, t('historyChanges')),
    historyTable('history-changes',
      ['historyTime', 'historyWho', 'historyParameter', 'historyOld', 'historyNew', 'historyThrough'], changes),
    el('h3', {}, t('historyDiff')),
    el('div', {}, choice('history-a', n ? data.snapshots[n - 1].snapshot : 0), ' ',
      choice('history-b', n ? data.snapshots[0].snapshot : 0), ' ', compare),
    el('ul', { id: 'history-diff', 'data-state': 'none' }));
  $('history').hidden = false;
  $('page').dataset.state = 'history';
}

async function showSnapshotDiff() {
  const list = $('history-diff');
  list.dataset.state = 'loading';
  try {
    const a = $('history-a').value, b = $('history-b').value;
    const diff = await get(`/api/history/diff?device=${encodeURIComponent(historyDevice())}` +
                           `&a=${encodeURIComponent(a)}&b=${encodeURIComponent(b)}&lang=${state.lang}`);
    const n = diff.differences.length;
    const names = { n, a: `${t('historySnapshot')} ${diff.a}`, b: `${t('historySnapshot')} ${diff.b}` };
    list.replaceChildren(
      el('li', { class: 'summary' }, t(n === 0 ? 'noDifference' : n === 1 ? 'historyDifferOne' : 'historyDiffer', names)),
      ...diff.differences.map((d) => el('li', { class: 'difference' }, d)));
    list.dataset.state = 'ready';
    list.scrollIntoView();
  } catch (e) {
    list.dataset.state = 'failed';
    showError(e.message);
  }
}

// ---- the plant (serve --scan): every device found, refreshed; any device that fits opened in the device view ----

function leavePlant() {
  $('plant').hidden = true;
  $('plant-link').classList.remove('open');
}

async function openPlant() {
  state.view = 'plant';
  state.menu = null;
  state.pageRequest = (state.pageRequest || 0) + 1;
  showError('');
  $('help').hidden = true;
  for (const a of document.querySelectorAll('.tree a')) a.classList.remove('open');
  $('health-link').classList.remove('open');
  leaveHistory();
  $('plant-link').classList.add('open');
  $('page-title').textContent = t('plant');
  $('page').tBodies[0].replaceChildren();
  $('page').dataset.menu = '';
  await refreshPlant();
  // The list follows the server's scans while it is shown.
  if (!state.plantTimer) state.plantTimer = setInterval(() => { if (state.view === 'plant') refreshPlant(); }, 2000);
}

async function refreshPlant() {
  try {
    state.plant = await get('/api/plant');
  } catch (e) {
    showError(e.message);
    return;
  }
  if (state.view === 'plant') renderPlant();
}

function renderPlant() {
  const plant = state.plant;
  if (!plant) return;
  // Drawn again only when something changed (a button does not move under the pointer for nothing).
  const drawn = state.lang + JSON.stringify(plant);
  if (drawn === state.plantDrawn && !$('plant').hidden) return;
  state.plantDrawn = drawn;
  $('page-title').textContent = t('plant');
  const head = el('tr', {}, ...['plantTag', 'plantPath', 'plantIdentity', 'plantHealth', 'plantConnection', 'plantOpen']
    .map((k) => el('th', {}, t(k))));
  const rows = plant.devices.map((d) => {
    const open = d.path === plant.open;
    const action = open ? el('span', { class: 'plant-open' }, t('plantIsOpen'))
      : !d.matches ? el('span', { class: 'plant-nofit' }, t('plantNoFit'))
      : d.connection !== 'reached' ? ''
      : el('button', { class: 'plant-open-button', onclick: () => openPlantDevice(d.path) }, t('plantOpen'));
    const category = (d.category_shown && (d.category_shown[state.lang] || d.category_shown.en)) || d.category;
    return el('tr', { class: 'plant-device' + (open ? ' open' : ''), 'data-path': d.path, 'data-tag': d.tag,
                      'data-connection': d.connection, 'data-category': d.category, 'data-open': String(open) },
      el('td', { class: 'plant-tag' }, d.tag),
      el('td', { class: 'plant-path' }, d.path),
      el('td', {}, t('plantIdentityText', { manufacturer: d.manufacturer_id, type: d.device_type,
                                            universal: d.universal_revision, revision: d.transmitter_revision, id: d.device_id })),
      el('td', { class: 'health-name' }, healthSymbol(d.category), ' ', category),
      el('td', { class: 'plant-connection' }, t(d.connection === 'reached' ? 'plantReached' : 'plantLost')),
      el('td', {}, action));
  });
  if (!rows.length) rows.push(el('tr', {}, el('td', { colSpan: 6 }, t(plant.refreshed ? 'plantNone' : 'plantNotYet'))));
  const notes = [el('p', { id: 'plant-open-now' }, plant.open ? t('plantOpenNow', { path: plant.open }) : t('plantNoneOpen'))];
  notes.push(el('p', { id: 'plant-refreshed' },
    plant.refreshed ? t('plantRefreshed', { time: plant.refreshed, n: plant.every_seconds }) : '',
    plant.scanning ? ' ' + t('plantScanning') : ''));
  for (const u of plant.unreached) notes.push(el('p', { class: 'error' }, t('plantUnreached', { url: u.url || '', why: u.why })));
  $('plant').replaceChildren(...notes, el('table', { id: 'plant-devices' }, head, ...rows));
  $('plant').hidden = false;
  $('page').dataset.state = 'plant';
  $('plant').dataset.refreshed = plant.refreshed || '';
}

// Opens the device at `path` in place of the one open, then shows its device view from the root menu.
async function openPlantDevice(path) {
  const [status, reply] = await post('/api/plant/open', { path });
  if (status !== 200) {
    showError(reply.error);
    return;
  }
  state.historyOffered = false;
  state.plant = null;
  if (state.live) state.live.reset();
  await openMenu(state.info.root);
  refreshPlant();
}

const operationTexts = {
  upload: ['uploading', 'uploadFailed'], download: ['downloading', 'downloadFailed'], compare: ['comparing', 'compareFailed'],
};

// The device operation's progress, then its result.
function showOperation(op) {
  const p = $('progress');
  p.dataset.state = op.state || 'none';
  p.dataset.kind = op.kind || '';
  p.dataset.number = op.number || 0;
  const [running, failed] = operationTexts[op.kind] || [];
  const lines = [];
  if (op.state === 'running' && running) lines.push(t(running, op));
  if (op.state === 'failed' && op.error && failed) lines.push(t(failed, op));
  if (op.kind === 'upload' && op.state === 'done')
    lines.push(t(op.failures.length ? 'uploadUnread' : 'uploadEnded', { values: op.values, failures: op.failures.length }));
  if (op.kind === 'download' && op.written !== undefined) {
    lines.push(t('downloadWritten', op));
    if (op.stop) lines.push(t('downloadStopped', { stop: op.stop, names: op.not_tried.join(', ') || t('none') }));
  }
  if (op.kind === 'compare' && op.differences) {
    const n = op.differences.length;
    lines.push(t(n === 0 ? 'noDifference' : n === 1 ? 'differOne' : 'differ', { n }));
    for (const d of op.differences) lines.push(`${d.label}: ${localValue(d.file)} | ${localValue(d.device)}`);
  }
  p.replaceChildren(...lines.map((l) => el('div', {}, l)));
}

// Dynamic values on the open page refresh by themselves.
function showValues(event) {
  state.lastEvent = event;
  if (!event.connected) return;
  for (const [name, v] of Object.entries(event.values || {})) {
    const row = document.querySelector(`tr[data-name="${name}"]`);
    const cell = row && row.querySelector('td.value');
    if (cell && !cell.querySelector('input, select')) cell.textContent = localValue(valueTexts(name, v).value, row.dataset.type);
  }
}

window.startLive = (state) => {
  if (state.info.mode !== 'live') return;
  // With a plant, the device's part shows once a device is open.
  $('live').hidden = !!state.info.plant;
  $('health-link').hidden = false;
  $('health-link').addEventListener('click', openHealth);
  $('history-link').addEventListener('click', openHistory);
  const action = (id, key, path, body) => {
    const b = el('button', { id, 'data-text': key }, t(key));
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
    if (!chosen) throw new Error(t('chooseFile'));
    let configuration;
    try {
      configuration = JSON.parse(await chosen.text());
    } catch (e) {
      configuration = null;
    }
    return { configuration, name: chosen.name, lang: state.lang };
  };
  const compareWith = el('span', { 'data-text': 'compareWith' }, t('compareWith'));
  $('device-actions').replaceChildren(
    action('upload', 'upload', '/api/device/upload', async () => ({})),
    action('download', 'download', '/api/device/download', async () => ({})),
    ' ', compareWith, ' ', file, action('compare', 'compare', '/api/device/compare', compare));
  let trend = makeTrend();
  let last = {};
  // The language changed: the live part's texts follow.
  state.live = {
    language() {
      for (const e of $('device-actions').querySelectorAll('[data-text]')) e.textContent = t(e.dataset.text);
      trend.language();
      if (state.lastEvent) showDeviceState(state.lastEvent);
      if ($('connection').dataset.state === 'server') $('connection').textContent = t('serverLost');
    },
    // Another device of the plant opened: a trend of its own.
    reset() {
      trend = makeTrend();
      trend.language();
    },
  };
  trend.language();
  const events = new EventSource('/api/events');
  events.onmessage = (m) => {
    const event = JSON.parse(m.data);
    $('live').hidden = false;
    showDeviceState(event);
    trend.add(event);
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
    c.textContent = t('serverLost');
  };
};
