#!/usr/bin/env python3
"""The browser explorer in a real browser: ddhost serve as a real process on 127.0.0.1, driven
through headless Chromium as a person uses the page. Every wait is bounded.

    explorer_test.py --ddhost build/ddhost --ddsim build/ddsim --artifacts build/artifacts
"""
import argparse
import datetime
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None
WAIT = 15  # seconds for anything the page does
# The measured values the trend follows, each in a chart of its own.
TREND = ('MEASVARMASSFLOW', 'MEASVARVOLFLOW', 'MEASVARDENSITY', 'MEASVARTEMPERATURE')


def read_line(stream, seconds):
    """One line of a child's output within `seconds`, or None."""
    deadline = time.monotonic() + seconds
    line = b''
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        c = os.read(stream.fileno(), 1)
        if not c:
            break
        if c == b'\n':
            return line.decode()
        line += c
    return None


def open_menu(d, wait, name):
    """Opens the tree down to the menu, as a person clicks, then the menu's page."""
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, 'a[data-menu="%s"]' % name)))
    closed = d.find_elements(By.XPATH, '//a[@data-menu="%s"]/parent::li/ancestor::li[contains(@class,"closed")]' % name)
    for li in closed:
        li.find_element(By.CSS_SELECTOR, ':scope > .toggle').click()
    d.find_element(By.CSS_SELECTOR, 'a[data-menu="%s"]' % name).click()
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#page[data-menu="%s"][data-state="ready"]' % name)))


class Serve:
    """ddhost serve on a free port of 127.0.0.1; its address and token read from its first line."""

    def __init__(self, args):
        self.proc = subprocess.Popen([ARGS.ddhost, 'serve', '--listen', '127.0.0.1:0'] + args,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = read_line(self.proc.stdout, 30)
        if line is None or 'token=' not in line:
            self.proc.kill()
            raise RuntimeError('ddhost serve did not say where it listens: %r %r' %
                               (line, self.proc.stderr.read()))
        self.url = line[line.index('http://'):]
        self.base = self.url.split('/?')[0]
        self.token = self.url.split('token=')[1]

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=WAIT) as r:
            return json.loads(r.read())

    def post(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method='POST',
                                     headers={'Content-Type': 'application/json', 'X-Kvx-Token': self.token})
        try:
            with urllib.request.urlopen(req, timeout=WAIT) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for a in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1280,1000'):
        options.add_argument(a)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


class ExplorerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        config = os.path.join(cls.dir.name, 'trim.json')
        with open(config, 'w') as f:
            # The 20 mA trim point selected, so the trim method asks for the meter's reading; the
            # service level, at which the trim point can be chosen on the page.
            json.dump({'variables': {'CURROUTPADJSEL': 2, 'CURROUTPADJVAL': 0.0, 'HMISTATELOCKING': 2}}, f)
        cls.serve = Serve(['--config', config])
        cls.driver = browser()
        # The page redraws its rows as values arrive, so a row found a moment ago may be gone: look again.
        cls.wait = WebDriverWait(cls.driver, WAIT, ignored_exceptions=[StaleElementReferenceException])
        os.makedirs(ARGS.artifacts, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        status = cls.serve.stop()
        cls.dir.cleanup()
        assert status == 0, 'ddhost serve ended with %r on SIGTERM' % status

    def open_menu(self, name):
        open_menu(self.driver, self.wait, name)

    def row(self, name):
        return self.wait.until(EC.visibility_of_element_located((By.CSS_SELECTOR, 'tr[data-name="%s"]' % name)))

    def dialog_kind(self):
        self.wait.until(lambda d: not d.find_element(By.ID, 'dialog').get_attribute('hidden'))
        return self.driver.find_element(By.ID, 'dialog').get_attribute('data-kind')

    def click(self, action):
        self.driver.find_element(By.CSS_SELECTOR, '#dialog-buttons button[data-action="%s"]' % action).click()

    def run_method(self, name, answers):
        """Starts the method from the list and answers each prompt with answers(kind, step) until it ends."""
        self.driver.find_element(By.CSS_SELECTOR, 'a[data-method="%s"]' % name).click()
        return self.follow_dialog(answers)

    def follow_dialog(self, answers):
        """Answers each prompt of the dialog with answers(kind, step) until the job ends."""
        d = self.driver
        dialog = d.find_element(By.ID, 'dialog')
        seen = []
        for _ in range(20):
            kind = self.dialog_kind()
            if kind == 'done':
                break
            shown = dialog.get_attribute('data-interaction')
            seen.append((kind, d.find_element(By.ID, 'dialog-text').text))
            answers(kind, len(seen))
            self.wait.until(lambda d: dialog.get_attribute('data-interaction') != shown)
        self.assertEqual(self.dialog_kind(), 'done', seen)
        outcome = d.find_element(By.ID, 'dialog-text').text
        self.click('close')
        return seen, outcome

    def test_1_page_and_edit(self):
        d = self.driver
        d.get(self.serve.url)
        self.open_menu('currOutpBlock7_Menu')
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'page-title'), 'CURRENT OUTPUT 1'))
        row = self.row('CURROUTPTIMECONST')
        self.assertIn('TIME CONSTANT', row.text)
        self.assertIn('read/write', row.text)
        # An item not valid here says why.
        self.assertIn('not valid in this configuration', self.row('CURROUTPASSIGNEDVAL04MA').text)
        d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-page.png'))

        # A valid value is stored and the page shows what changed.
        row.find_element(By.CSS_SELECTOR, 'button.edit').click()
        field = self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'input.editor')
        self.assertIn('0.01 to 100 s', self.row('CURROUTPTIMECONST').text)
        field.clear()
        field.send_keys('7.5')
        self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.save').click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'changes'), 'TIME CONSTANT'))
        self.assertIn('7.5 s', d.find_element(By.ID, 'changes').text)
        self.wait.until(lambda d: '7.5' in self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'td.value').text)
        # The server's configuration holds it, and ddhost reads it back from there.
        saved = self.serve.get('/api/configuration')
        self.assertEqual(saved['variables']['CURROUTPTIMECONST'], {'r8': 7.5})
        path = os.path.join(self.dir.name, 'saved.json')
        with open(path, 'w') as f:
            json.dump(saved, f)
        dump = json.loads(subprocess.run([ARGS.ddhost, 'dump', '--config', path], capture_output=True, check=True,
                                         timeout=120).stdout)
        self.assertEqual(dump['values']['CURROUTPTIMECONST'], {'r8': 7.5})

        # Out of range: the page refuses it with the range, and so does the server itself.
        self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.edit').click()
        field = self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'input.editor')
        field.clear()
        field.send_keys('500')
        self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.save').click()
        self.wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, 'tr[data-name="CURROUTPTIMECONST"] .edit-error'),
                                                         '0.01 to 100 s'))
        status, reply = self.serve.post('/api/edit', {'name': 'CURROUTPTIMECONST', 'value': '500'})
        self.assertEqual(status, 400)
        self.assertIn('outside its range: 0.01 to 100 s (500 given)', reply['result']['error'])
        self.assertEqual(self.serve.get('/api/configuration')['variables']['CURROUTPTIMECONST'], {'r8': 7.5})

    def test_2_method_to_the_end(self):
        d = self.driver

        def answer(kind, step):
            if kind == 'value':
                if not os.path.exists(os.path.join(ARGS.artifacts, 'explorer-method.png')):
                    d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-method.png'))
                field = d.find_element(By.ID, 'dialog-value')
                field.clear()
                field.send_keys('20.04')
                self.click('ok')
            else:
                self.click('continue')

        seen, outcome = self.run_method('TrimmCurrOutp1', answer)
        self.assertIn('value', [k for k, _ in seen])
        self.assertIn('ended', outcome)
        self.assertIn('CURROUTPADJVAL', outcome)
        self.assertIn('20.04 mA', outcome)

    def test_3_method_aborted(self):
        def answer(kind, step):
            self.click('abort' if step == 1 else 'continue')

        seen, outcome = self.run_method('TrimmCurrOutp1', answer)
        self.assertIn('aborted', outcome)

    def test_3b_edit_runs_its_methods(self):
        """Choosing the 4 mA trim point runs its post-edit methods as a dialog; the page lists
        what they changed."""
        d = self.driver
        self.open_menu('currOutpBlock7_Menu')
        row = (By.CSS_SELECTOR, 'tr[data-name="CURROUTPADJSEL"]')
        self.wait.until(EC.visibility_of_element_located(row)).find_element(By.CSS_SELECTOR, 'button.edit').click()
        Select(d.find_element(*row).find_element(By.CSS_SELECTOR, 'select.editor')).select_by_visible_text('4 mA')
        d.find_element(*row).find_element(By.CSS_SELECTOR, 'button.save').click()

        def answer(kind, step):
            if kind == 'value':
                field = d.find_element(By.ID, 'dialog-value')
                field.clear()
                field.send_keys('4.02')
                self.click('ok')
            else:
                self.click('continue')

        seen, outcome = self.follow_dialog(answer)
        self.assertIn('value', [k for k, _ in seen])
        self.assertIn('Edit of CURROUTPADJSEL (CURRENT ADJUST) ended.', outcome)
        self.assertIn('CURROUTPADJSEL (CURRENT ADJUST): 2 (20 mA) → 1 (4 mA)', outcome)
        self.assertIn('CURROUTPADJVAL (VAL.CURR.ADJUST): 20.04 mA → 4.02 mA', outcome)

    def test_4_german(self):
        d = self.driver
        Select(d.find_element(By.ID, 'lang')).select_by_value('de')
        self.wait.until(EC.presence_of_element_located((By.XPATH, '//a[@data-menu="currOutpBlock7_Menu" and text()="STROMAUSGANG 1"]')))
        self.open_menu('currOutpBlock7_Menu')
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'page-title'), 'STROMAUSGANG 1'))
        self.wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, 'tr[data-name="CURROUTPTIMECONST"]'), 'ZEITKONSTANTE'))
        self.assertIn('lesen/schreiben', self.row('CURROUTPTIMECONST').text)
        self.assertIn('in dieser Konfiguration nicht gültig', self.row('CURROUTPASSIGNEDVAL04MA').text)
        self.assertEqual(self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.edit').text, 'Ändern')

        # The page's own texts are German; each language's table has every text of the English one.
        self.assertEqual(d.find_element(By.ID, 'title').text, 'Geräte-Explorer')
        self.assertEqual(d.find_element(By.ID, 'methods-title').text, 'Methoden')
        self.assertEqual(d.find_element(By.ID, 'lang-label').text, 'Sprache')
        keys = d.execute_script('return Object.fromEntries(Object.entries(texts).map(([l, t]) => [l, Object.keys(t).sort()]))')
        self.assertEqual(sorted(keys), ['de', 'en', 'fr', 'it'])
        for lang in ('de', 'fr', 'it'):
            self.assertEqual(keys[lang], keys['en'], lang)

        # Numbers with a decimal comma: shown so, offered so in the editor, refused and accepted so.
        value = self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'td.value')
        self.assertRegex(value.text, r'^7,50* s$')
        self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.edit').click()
        field = self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'input.editor')
        self.assertEqual(field.get_attribute('value'), '7,5')
        self.assertIn('0,01 bis 100 s', self.row('CURROUTPTIMECONST').text)
        field.clear()
        field.send_keys('500')
        self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.save').click()
        self.wait.until(EC.text_to_be_present_in_element(
            (By.CSS_SELECTOR, 'tr[data-name="CURROUTPTIMECONST"] .edit-error'),
            'ZEITKONSTANTE liegt außerhalb des Bereichs: 0,01 bis 100 s'))
        field.clear()
        field.send_keys('2,5')
        self.row('CURROUTPTIMECONST').find_element(By.CSS_SELECTOR, 'button.save').click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'changes'), '7,5 s → 2,5 s'))
        self.assertIn('Änderung von CURROUTPTIMECONST (ZEITKONSTANTE) beendet.', d.find_element(By.ID, 'changes').text)
        self.assertEqual(self.serve.get('/api/configuration')['variables']['CURROUTPTIMECONST'], {'r8': 2.5})

        # A method's dialog in German, its value prompt taking a decimal comma.
        buttons = []

        def answer(kind, step):
            buttons.append([b.text for b in d.find_elements(By.CSS_SELECTOR, '#dialog-buttons button')])
            if kind == 'value':
                field = d.find_element(By.ID, 'dialog-value')
                field.clear()
                field.send_keys('4,03')
                self.click('ok')
            else:
                self.click('continue')

        seen, outcome = self.run_method('TrimmCurrOutp1', answer)
        self.assertIn(['Weiter', 'Abbruch'], buttons)
        self.assertIn(['OK', 'Beibehalten', 'Abbruch'], buttons)
        self.assertRegex(outcome, r'Methode .* beendet\.')
        self.assertIn('→ 4,03 mA', outcome)


class Ddsim:
    """The simulated device as a real process; its port read from its listen line."""

    def __init__(self, port=0, args=()):
        self.proc = subprocess.Popen([ARGS.ddsim, '--listen', '127.0.0.1:%d' % port] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = read_line(self.proc.stdout, 30) or ''
        if '127.0.0.1:' not in line:
            self.proc.kill()
            raise RuntimeError('ddsim did not say where it listens: %r' % line)
        self.port = int(line.split('127.0.0.1:')[1].split()[0])

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


class LiveTest(unittest.TestCase):
    """A live device: identity, connection, upload, values that refresh by themselves and their
    trend, an edit written to the device, and a device that disappears and comes back on the same
    port."""

    def check_trend(self, d, wait, serve, lang, mark):
        """One chart per measured value, its axis labelled with the value's unit; above it the
        value's label in `lang` and its latest value in its display format with the unit."""
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, '#trend .chart .uplot')), len(TREND))
        for name in TREND:
            item = serve.get('/api/item?name=%s&lang=%s' % (name, lang))
            chart = '#trend .chart[data-name="%s"]' % name
            wait.until(lambda d: d.find_element(By.CSS_SELECTOR, chart + ' .chart-label').text == item['label'])
            self.assertTrue(item['unit'])
            self.assertEqual(d.find_element(By.CSS_SELECTOR, chart).get_attribute('data-axis'), item['unit'])
            self.assertRegex(d.find_element(By.CSS_SELECTOR, chart + ' .chart-value').text,
                             r'^-?\d+%s\d+ %s$' % (re.escape(mark), re.escape(item['unit'])))

    def test_live_device(self):
        sim = Ddsim()
        serve = Serve(['--device', 'hartip://127.0.0.1:%d' % sim.port])
        d = browser()
        # The browser's clock in a time zone of its own, not the machine's.
        d.execute_cdp_cmd('Emulation.setTimezoneOverride', {'timezoneId': 'Asia/Kabul'})
        wait = WebDriverWait(d, 30, ignored_exceptions=[StaleElementReferenceException])
        try:
            d.get(serve.url)
            connection = (By.CSS_SELECTOR, '#connection[data-state="connected"]')
            wait.until(EC.presence_of_element_located(connection))
            self.assertIn('device type 80', d.find_element(By.ID, 'device').text)

            # The measured values refresh on the page by themselves.
            open_menu(d, wait, 'measVarBlock5_Menu')
            cell = (By.CSS_SELECTOR, 'tr[data-name="MEASVARMASSFLOW"] td.value')
            wait.until(EC.text_to_be_present_in_element(cell, 'kg/h'))
            first = d.find_element(*cell).text
            wait.until(lambda d: d.find_element(*cell).text != first)
            self.check_trend(d, wait, serve, 'en', '.')
            # Its times are the browser's local time (the browser here in Afghanistan, UTC+04:30).
            shown = d.find_element(By.CSS_SELECTOR, '#trend .chart-time').text
            self.assertRegex(shown, r'^\d\d:\d\d:\d\d$')
            now = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=4, minutes=30)))
            apart = abs(sum(int(x) * f for x, f in zip(shown.split(':'), (3600, 60, 1))) -
                        (now.hour * 3600 + now.minute * 60 + now.second))
            self.assertLess(min(apart, 86400 - apart), 120, shown)
            self.assertIn('Asia/Kabul', d.find_element(By.CSS_SELECTOR, '#trend .trend-note').text)

            def ended(kind, number):
                wait.until(EC.presence_of_element_located(
                    (By.CSS_SELECTOR, '#progress[data-kind="%s"][data-number="%d"][data-state="done"]' % (kind, number))))
                return d.find_element(By.ID, 'progress').text

            def operation(button, kind):
                number = int(d.find_element(By.ID, 'progress').get_attribute('data-number')) + 1
                d.find_element(By.ID, button).click()
                return ended(kind, number)

            # Nothing is uploaded by itself (the pages read what they show); the button uploads.
            self.assertEqual(d.find_element(By.ID, 'progress').get_attribute('data-number'), '0')
            self.assertIn('Upload ended', operation('upload', 'upload'))
            d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-live.png'))

            # An edit on the page goes to the device at once: a download then finds nothing to
            # write; a comparison with a file shows the device's value beside the file's.
            open_menu(d, wait, 'currOutpBlock7_Menu')
            row = (By.CSS_SELECTOR, 'tr[data-name="CURROUTPTIMECONST"]')
            wait.until(EC.visibility_of_element_located(row)).find_element(By.CSS_SELECTOR, 'button.edit').click()
            field = d.find_element(*row).find_element(By.CSS_SELECTOR, 'input.editor')
            field.clear()
            field.send_keys('12.5')
            d.find_element(*row).find_element(By.CSS_SELECTOR, 'button.save').click()
            wait.until(EC.text_to_be_present_in_element((By.ID, 'changes'), '12.5 s'))
            wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, 'tr[data-name="CURROUTPTIMECONST"] td.value'),
                                                        '12.500000 s'))
            written = operation('download', 'download')
            self.assertIn('Download: 0 of 0 parameters written', written)
            other = os.path.join(tempfile.gettempdir(), 'kvx-compare-%d.json' % os.getpid())
            with open(other, 'w') as f:
                json.dump({'variables': {'CURROUTPTIMECONST': 99.0}}, f)
            try:
                d.find_element(By.ID, 'compare-file').send_keys(other)
                self.assertIn('CURROUTPTIMECONST (TIME CONSTANT): 99 s | 12.5 s', operation('compare', 'compare'))

                # In German: the page's texts, the trend's labels, numbers with a decimal comma,
                # shown and typed.
                Select(d.find_element(By.ID, 'lang')).select_by_value('de')
                wait.until(EC.text_to_be_present_in_element((By.ID, 'connection'), 'verbunden'))
                self.assertIn('Gerätetyp 80', d.find_element(By.ID, 'device').text)
                self.assertEqual(d.find_element(By.ID, 'upload').text, 'Vom Gerät laden')
                self.assertRegex(d.find_element(By.ID, 'progress').text, r'^\d+ Parameter unterscheiden sich \(Datei \| Gerät\):')
                self.assertIn('99 s | 12,5 s', d.find_element(By.ID, 'progress').text)
                self.check_trend(d, wait, serve, 'de', ',')
                wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, 'tr[data-name="CURROUTPTIMECONST"] td.value'),
                                                            '12,500000 s'))
                d.find_element(*row).find_element(By.CSS_SELECTOR, 'button.edit').click()
                field = d.find_element(*row).find_element(By.CSS_SELECTOR, 'input.editor')
                field.clear()
                field.send_keys('7,25')
                d.find_element(*row).find_element(By.CSS_SELECTOR, 'button.save').click()
                wait.until(EC.text_to_be_present_in_element((By.ID, 'changes'), '12,5 s → 7,25 s'))
                self.assertIn('CURROUTPTIMECONST (ZEITKONSTANTE): 99 s | 7,25 s', operation('compare', 'compare'))
                # The measured values refresh with a decimal comma too.
                open_menu(d, wait, 'measVarBlock5_Menu')
                wait.until(lambda d: re.match(r'^\d+,\d+ kg/h$', d.find_element(*cell).text))
                first = d.find_element(*cell).text
                wait.until(lambda d: d.find_element(*cell).text != first)
                self.assertRegex(d.find_element(*cell).text, r'^\d+,\d+ kg/h$')
                d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-live-de.png'))
            finally:
                os.remove(other)

            # The device disappears: the page says so; it comes back on the same port: it recovers.
            sim.kill()
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#connection[data-state="lost"]')))
            self.assertEqual(d.find_element(By.ID, 'connection').text, 'Gerät nicht erreichbar')
            self.assertIn('no answer', d.find_element(By.ID, 'device').text)
            d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-lost.png'))
            sim = Ddsim(sim.port)
            wait.until(EC.presence_of_element_located(connection))
        finally:
            d.quit()
            status = serve.stop()
            sim.kill()
        self.assertEqual(status, 0)


class HealthTest(unittest.TestCase):
    """The device's health on every page: a condition comes and goes in the simulated device and the
    banner follows it, good to failure and back, with the NE 107 letter, colour and the condition's
    text; the health page lists the condition with its source and help, in German too."""

    def test_banner_follows_a_condition(self):
        script = os.path.join(tempfile.gettempdir(), 'kvx-health-%d.txt' % os.getpid())
        with open(script, 'w') as f:
            # Late enough for the page to show the good state first (even on a loaded machine), long enough to be seen.
            f.write('15 xmtr_specific_status_0=0x01\n50 xmtr_specific_status_0=0\n')
        os.makedirs(ARGS.artifacts, exist_ok=True)
        sim = Ddsim(args=['--condition-script', script])
        serve = Serve(['--device', 'hartip://127.0.0.1:%d' % sim.port, '--interval', '0.5'])
        d = browser()
        wait = WebDriverWait(d, 60, ignored_exceptions=[StaleElementReferenceException])

        def banner(category):
            """The banner once it shows `category`: its text and its symbol's class, letter and
            colour, read together (the banner is redrawn with every reading of the device)."""
            def read(_):
                el = d.find_element(By.CSS_SELECTOR, '#health[data-category="%s"]' % category)
                symbol = el.find_element(By.CSS_SELECTOR, '.ne107')
                return {'text': el.text, 'class': symbol.get_attribute('class'), 'letter': symbol.text,
                        'colour': symbol.value_of_css_property('background-color')}
            return wait.until(read)

        def attribute(locator, name):
            """An element's attribute, read again when the page redrew the element meanwhile."""
            return wait.until(lambda _: d.find_element(*locator).get_attribute(name))

        def text(locator):
            return wait.until(lambda _: d.find_element(*locator).text)

        def shot(name):
            d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-health-%s.png' % name))

        try:
            d.get(serve.url)
            good = banner('good')
            self.assertIn('Good', good['text'])
            self.assertEqual(good['class'], 'ne107 ne107-good ne107-circle')
            shot('good')

            failing = banner('failure')
            self.assertIn('Failure', failing['text'])
            self.assertIn('CRITICAL FAIL', failing['text'])
            self.assertEqual(failing['letter'], 'F')
            self.assertEqual(failing['colour'], 'rgba(211, 47, 47, 1)')
            # The same from the server: the category, and the condition's words in each language.
            health = serve.get('/api/health')
            self.assertEqual(health['category'], 'failure')
            self.assertEqual(sorted(health['texts']), ['de', 'en', 'fr', 'it'])
            self.assertEqual(health['texts']['de']['category'], 'Ausfall')
            # On a menu's page too.
            open_menu(d, wait, 'measVarBlock5_Menu')
            self.assertEqual(attribute((By.ID, 'health'), 'data-category'), 'failure')
            shot('failure')

            # The health page: the condition with its category, source and help.
            d.find_element(By.ID, 'health-link').click()
            row = (By.CSS_SELECTOR, 'tr.health-condition[data-source="xmtr_specific_status_0"]')
            wait.until(EC.presence_of_element_located(row))
            self.assertEqual(attribute(row, 'data-category'), 'failure')
            self.assertIn('CRITICAL FAIL', text(row))
            self.assertIn('xmtr_specific_status_0 0x01', text(row))
            self.assertEqual(text((By.ID, 'page-title')), 'Device health')
            shot('page')
            Select(d.find_element(By.ID, 'lang')).select_by_value('de')
            wait.until(EC.text_to_be_present_in_element((By.ID, 'health'), 'Ausfall'))
            wait.until(EC.text_to_be_present_in_element((By.ID, 'page-title'), 'Gerätezustand'))
            shot('page-de')

            # The condition clears: the banner and the open health page follow.
            again = banner('good')
            self.assertIn('Gut', again['text'])
            wait.until(EC.invisibility_of_element_located(row))
            self.assertIn('Keine Meldung aktiv.', text((By.ID, 'page')))
            shot('good-again')
        finally:
            d.quit()
            status = serve.stop()
            sim.kill()
            os.remove(script)
        self.assertEqual(status, 0)


class HistoryTest(unittest.TestCase):
    """The device's configuration history kept by ddhost in a store: the History page lists its
    snapshots and changes and shows the differences between two chosen snapshots, in German too."""

    def test_history_page(self):
        os.makedirs(ARGS.artifacts, exist_ok=True)
        folder = tempfile.TemporaryDirectory()
        store = os.path.join(folder.name, 'history.db')
        sim = Ddsim(args=['--steady'])
        device = 'hartip://127.0.0.1:%d' % sim.port
        serve = None
        d = None
        try:
            for args in (['upload', '--out', os.path.join(folder.name, 'up.json'), '--user', 'alice'],
                         ['edit', 'CURROUTPTIMECONST', '4.5', '--user', 'bob']):
                done = subprocess.run([ARGS.ddhost] + args + ['--device', device, '--store', store],
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
            serve = Serve(['--device', device, '--store', store])
            d = browser()
            wait = WebDriverWait(d, WAIT, ignored_exceptions=[StaleElementReferenceException])
            d.get(serve.url)
            wait.until(EC.visibility_of_element_located((By.ID, 'history-link'))).click()
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#page[data-state="history"]')))
            self.assertEqual(d.find_element(By.ID, 'page-title').text, 'History')
            snapshots = d.find_elements(By.CSS_SELECTOR, '#history-snapshots tr.snapshot')
            self.assertEqual([s.get_attribute('data-snapshot') for s in snapshots], ['2', '1'])
            self.assertIn('bob', snapshots[0].text)
            self.assertIn('edit', snapshots[0].text)
            self.assertIn('Good', snapshots[0].text)
            change = d.find_element(By.CSS_SELECTOR, '#history-changes tr.change[data-parameter="CURROUTPTIMECONST"]')
            self.assertIn('1.0 s', change.text)
            self.assertIn('4.5 s', change.text)
            # The oldest and the newest snapshot are chosen first.
            d.find_element(By.ID, 'history-compare').click()
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#history-diff[data-state="ready"]')))
            diff = d.find_element(By.ID, 'history-diff').text
            self.assertIn('1 parameter differs (Snapshot 1 | Snapshot 2):', diff)
            self.assertIn('CURROUTPTIMECONST (TIME CONSTANT): 1.0 s | 4.5 s', diff)
            d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-history.png'))
            # The same snapshot twice: nothing differs.
            Select(d.find_element(By.ID, 'history-a')).select_by_value('2')
            d.find_element(By.ID, 'history-compare').click()
            wait.until(EC.text_to_be_present_in_element((By.ID, 'history-diff'), 'No parameter differs.'))
            Select(d.find_element(By.ID, 'lang')).select_by_value('de')
            wait.until(EC.text_to_be_present_in_element((By.ID, 'page-title'), 'Verlauf'))
            wait.until(EC.text_to_be_present_in_element(
                (By.CSS_SELECTOR, '#history-changes tr.change[data-parameter="CURROUTPTIMECONST"]'), '4,5 s'))
            self.assertIn('Konfigurationsstände', d.find_element(By.ID, 'history').text)
            self.assertIn('Gut', d.find_element(By.CSS_SELECTOR, '#history-snapshots tr.snapshot').text)
            d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-history-de.png'))
        finally:
            if d:
                d.quit()
            status = serve.stop() if serve else 0
            sim.kill()
            folder.cleanup()
        self.assertEqual(status, 0)


class PlantTest(unittest.TestCase):
    """serve --scan: the Plant page lists every device found behind an I/O system and a single
    device, with its path, tag, identity and health; a sub-device opened shows in the device view,
    and another opened after it replaces it."""

    def test_plant(self):
        os.makedirs(ARGS.artifacts, exist_ok=True)
        io = Ddsim(args=['--io-system', '2x4', '--devices', '3', '--steady'])
        single = Ddsim(args=['--steady', '--device-id', '4000001'])
        io_url = 'hartip://127.0.0.1:%d' % io.port
        single_url = 'hartip://127.0.0.1:%d' % single.port
        serve = Serve(['--scan', io_url, '--scan', single_url, '--interval', '0.5'])
        d = browser()
        wait = WebDriverWait(d, 60, ignored_exceptions=[StaleElementReferenceException])

        def rows():
            """The plant's rows once listed by a scan: path, tag, whether it is the open one, its
            connection and its health category, read together (the list is redrawn as scans end)."""
            def read(_):
                if not d.find_element(By.ID, 'plant').get_attribute('data-refreshed'):
                    return None
                return [(r.get_attribute('data-path'), r.get_attribute('data-tag'), r.get_attribute('data-open'),
                         r.get_attribute('data-connection'), r.get_attribute('data-category'))
                        for r in d.find_elements(By.CSS_SELECTOR, '#plant-devices tr.plant-device')]
            return wait.until(read)

        def open_device(path):
            def click(_):
                """The button found and clicked at once (the list is redrawn as scans end)."""
                d.find_element(By.CSS_SELECTOR, '#plant-devices tr[data-path="%s"] button.plant-open-button' % path).click()
                return True
            wait.until(click)
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#page[data-menu="root_menu"]')))
            wait.until(EC.text_to_be_present_in_element((By.ID, 'device'), path))

        def tag_shown(tag):
            open_menu(d, wait, 'DeviceData_Menu')
            wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, 'tr[data-name="tag"] td.value'), tag))

        def shot(name):
            d.save_screenshot(os.path.join(ARGS.artifacts, 'explorer-plant-%s.png' % name))

        try:
            d.get(serve.url)
            # No device open yet: the plant's list first.
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#page[data-state="plant"]')))
            self.assertEqual(d.find_element(By.ID, 'page-title').text, 'Plant')
            listed = rows()
            self.assertEqual([(p, t) for p, t, _, _, _ in listed],
                             [(io_url + ' --poll 0', 'IOS-1'), (io_url + '/0/0', 'FT-101'), (io_url + '/0/1', 'FT-102'),
                              (io_url + '/0/2', 'FT-103'), (single_url + ' --poll 0', 'FT-101')])
            self.assertTrue(all(o == 'false' and c == 'reached' and h == 'good' for _, _, o, c, h in listed), listed)
            # The I/O system itself is listed, not to be opened; every transmitter can be.
            self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, '#plant-devices button.plant-open-button')), 4)
            row = d.find_element(By.CSS_SELECTOR, '#plant-devices tr[data-path="%s/0/1"]' % io_url)
            self.assertIn('device type 80', row.text)
            self.assertIn('device id 3201622', row.text)
            self.assertIn('Good', row.text)
            self.assertIn('No device is open', d.find_element(By.ID, 'plant-open-now').text)
            shot('list')

            # A sub-device opened: the device view shows it, its values and its health.
            open_device(io_url + '/0/1')
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#connection[data-state="connected"]')))
            tag_shown('FT-102')
            wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, '#health[data-category="good"]')))
            shot('device')
            d.find_element(By.ID, 'plant-link').click()
            wait.until(lambda _: [p for p, _, o, _, _ in rows() if o == 'true'] == [io_url + '/0/1'])
            self.assertIn(io_url + '/0/1', d.find_element(By.ID, 'plant-open-now').text)

            # Another opened in its place.
            open_device(io_url + '/0/2')
            tag_shown('FT-103')
            self.assertIn('3201623', d.find_element(By.ID, 'device').text + ' ' + d.find_element(By.ID, 'page').text)
            shot('another')

            # The list in German.
            d.find_element(By.ID, 'plant-link').click()
            Select(d.find_element(By.ID, 'lang')).select_by_value('de')
            wait.until(EC.text_to_be_present_in_element((By.ID, 'page-title'), 'Anlage'))
            wait.until(EC.text_to_be_present_in_element((By.ID, 'plant-devices'), 'Messstellenname'))
            wait.until(lambda _: [p for p, _, o, _, _ in rows() if o == 'true'] == [io_url + '/0/2'])
            self.assertIn('Gut', d.find_element(By.CSS_SELECTOR, '#plant-devices tr[data-path="%s/0/2"]' % io_url).text)
            shot('de')
        finally:
            d.quit()
            status = serve.stop()
            io.kill()
            single.kill()
        self.assertEqual(status, 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--ddhost', required=True)
    parser.add_argument('--ddsim')
    parser.add_argument('--artifacts', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
