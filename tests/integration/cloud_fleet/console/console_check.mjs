// Drives the tevacloud console in the system's chromium, as an operator would:
//   node console_check.mjs tour BASE_URL PASSWORD MID SHELL_PATH SCREENSHOT_DIR [ROW_TEXT...]
//   node console_check.mjs mark|undo BASE_URL PASSWORD MID SHELL_PATH SCREENSHOT_DIR
// tour: a wrong password is refused; the right one opens the machines page, which lists MID
// with each ROW_TEXT in its row (host name, system, versions) and marks another machine
// overdue; sorting and filtering the machines work; the machine's page lists SHELL_PATH in
// words; the fleet's findings page lists it and filters by machine, rule and state; a finding
// is marked reviewed; a sample is marked malicious; the hash list is published; a form sent
// without its CSRF token is refused.
// mark: SHELL_PATH's finding is marked a false alarm; undo: the false alarm is undone.
// A screenshot of each page goes to SCREENSHOT_DIR. Exits 0 when every step did what it
// should, 1 with the reason otherwise.
import puppeteer from 'puppeteer-core';

const [mode, base, password, mid, shellPath, shots, ...rowTexts] = process.argv.slice(2);
if (!shots || !['tour', 'mark', 'undo'].includes(mode)) {
  console.error('usage: console_check.mjs tour|mark|undo BASE_URL PASSWORD MID SHELL_PATH SCREENSHOT_DIR [ROW_TEXT...]');
  process.exit(2);
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

async function text(page) {
  return page.evaluate(() => document.body.innerText);
}

async function logIn(page, secret) {
  await page.goto(`${base}/console/login`);
  await page.type('#password', secret);
  const [answer] = await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  return answer;
}


// Marks the shell's finding a false alarm, or undoes that, from the fleet's findings page.
async function falseAlarm(page, undo) {
  await logIn(page, password);
  const state = undo ? 'false_alarm' : 'reviewed';
  await page.goto(`${base}/console/findings?mid=${mid}&state=${state}`);
  const action = undo ? 'undo-false-alarm' : 'false-alarm';
  const row = await page.$eval('td.mono', (td) => td.closest('tr').innerText);
  expect(row.includes(shellPath), `the shell's finding is not listed as ${state}: ${row}`);
  await Promise.all([page.waitForNavigation(), page.click(`form[action="/console/finding/${action}"] button`)]);
  const shown = await text(page);
  expect(shown.includes(undo ? 'The false alarm is undone' : 'every scanner skips it'), `${action} was not confirmed`);
  await page.goto(`${base}/console/findings?mid=${mid}`);
  const after = await page.$eval('td.mono', (td) => td.closest('tr').innerText);
  expect(after.includes('false alarm (marked by operator at ') !== undo, `after ${action} the finding reads: ${after}`);
  await page.screenshot({ path: `${shots}/findings-${action}.png`, fullPage: true });
}

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  timeout: 60000,
});
let failed = null;
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);
  await page.setViewport({ width: 1280, height: 800 });

  if (mode !== 'tour') {
    await falseAlarm(page, mode === 'undo');
  } else {
    // Without a session every page leads to the login form.
    await page.goto(`${base}/console/`);
    expect(page.url().endsWith('/console/login'), `no session, yet ${page.url()} was shown`);
    await page.screenshot({ path: `${shots}/login.png`, fullPage: true });

    const wrong = await logIn(page, 'not the password');
    expect(wrong.status() === 403, `a wrong password answered ${wrong.status()}`);
    const refusal = await text(page);
    expect(refusal.includes('Wrong password'), `a wrong password was not said to be wrong: ${refusal}`);
    await page.screenshot({ path: `${shots}/login-refused.png`, fullPage: true });

    await logIn(page, password);
    expect(page.url().endsWith('/console/'), `after logging in the browser is at ${page.url()}`);
    const cookies = await page.cookies();
    const session = cookies.find((c) => c.name === 'tevaconsole');
    expect(session && session.httpOnly && session.sameSite === 'Strict', 'the session cookie is not HttpOnly and SameSite=Strict');
    expect((await text(page)).includes(mid), `the machines page does not list ${mid}`);
    const row = await page.$eval(`a[href*="mid=${mid}"]`, (a) => a.closest('tr').innerText);
    for (const wanted of rowTexts) expect(row.includes(wanted), `the machine's row lacks "${wanted}": ${row}`);
    await page.screenshot({ path: `${shots}/machines.png`, fullPage: true });

    expect(row.includes('overdue') === false, `the machine that just scanned is marked overdue: ${row}`);
    const overdueRows = await page.$$eval('tr.overdue', (rows) => rows.map((r) => r.innerText));
    expect(overdueRows.length === 1 && overdueRows[0].includes('overdue'), `overdue rows: ${overdueRows}`);

    // Sorted by host name, then only the overdue machines, then a filter on the host name.
    await Promise.all([page.waitForNavigation(), page.click('a[href*="sort=host"]')]);
    expect(page.url().includes('sort=host'), 'the host-name sort link did not sort');
    await page.click('input[name="overdue"]');
    await Promise.all([page.waitForNavigation(), page.click('form.filter button')]);
    let shown = await text(page);
    expect(!shown.includes(mid) && (await page.$$('tr.overdue')).length === 1, 'the overdue filter shows other machines');
    await page.screenshot({ path: `${shots}/machines-overdue.png`, fullPage: true });
    await page.goto(`${base}/console/?q=${encodeURIComponent(rowTexts[0])}`);
    shown = await text(page);
    expect(shown.includes(mid) && (await page.$$('tr.overdue')).length === 0, 'the filter did not keep only the machine');

    await Promise.all([page.waitForNavigation(), page.click(`a[href*="mid=${mid}"]`)]);
    const machineRow = await page.$eval('td.mono', (td) => td.closest('tr').innerText);
    expect(machineRow.includes(shellPath), `the machine's page does not list ${shellPath}`);
    for (const words of ['found by rule', 'Manual clean', 'new'])
      expect(machineRow.includes(words), `the finding is not in words ("${words}"): ${machineRow}`);
    await page.screenshot({ path: `${shots}/machine.png`, fullPage: true });

    // The fleet's findings, filtered by machine, by rule and by state; a finding marked reviewed.
    await page.goto(`${base}/console/findings`);
    expect((await text(page)).includes(shellPath), 'the fleet findings page does not list the shell');
    await page.screenshot({ path: `${shots}/findings.png`, fullPage: true });
    await page.type('input[name="mid"]', mid);
    await page.select('select[name="state"]', 'new');
    await Promise.all([page.waitForNavigation(), page.click('form.filter button')]);
    expect((await text(page)).includes(shellPath), 'filtered by machine and state, the shell is gone');
    await page.goto(`${base}/console/findings?rule=no_such_rule`);
    expect((await text(page)).includes('No finding matches'), 'a rule filter matching nothing still lists findings');
    await page.goto(`${base}/console/findings?mid=${mid}`);
    await Promise.all([page.waitForNavigation(), page.click('form[action="/console/finding/reviewed"] button')]);
    shown = await text(page);
    expect(shown.includes('Marked reviewed.'), 'marking a finding reviewed was not confirmed');
    await page.goto(`${base}/console/findings?state=reviewed`);
    expect((await text(page)).includes(shellPath), 'the reviewed finding is not listed as reviewed');
    await page.screenshot({ path: `${shots}/findings-reviewed.png`, fullPage: true });

    await page.goto(`${base}/console/samples`);
    const markButtons = await page.$$('form[action="/console/mark"] input[value="malicious"]');
    expect(markButtons.length > 0, 'no sample to mark');
    const hash = await page.$eval('form[action="/console/mark"] input[name="hash"]', (e) => e.value);
    await Promise.all([
      page.waitForNavigation(),
      page.$eval('form[action="/console/mark"]', (form) => form.requestSubmit()),
    ]);
    shown = await text(page);
    expect(shown.includes(`Marked ${hash}`), `marking ${hash} was not confirmed`);
    expect(shown.includes('operator mark'), 'the mark does not show as the deciding verdict');
    await page.screenshot({ path: `${shots}/samples-marked.png`, fullPage: true });

    await Promise.all([page.waitForNavigation(), page.click('form[action="/console/publish"] button')]);
    shown = await text(page);
    expect(shown.includes('Published the hash list: 1 known-bad'), 'publishing the hash list was not confirmed');
    await page.screenshot({ path: `${shots}/samples-published.png`, fullPage: true });

    await page.goto(`${base}/console/tasks`);
    expect((await text(page)).includes('done'), 'the task queue shows no finished task');
    await page.screenshot({ path: `${shots}/tasks.png`, fullPage: true });

    // The same mark form without its CSRF token changes nothing.
    await page.goto(`${base}/console/samples`);
    const [refused] = await Promise.all([
      page.waitForNavigation(),
      page.$eval('form[action="/console/mark"]', (form) => {
        form.querySelector('input[name="csrf"]').remove();
        form.querySelector('input[name="verdict"]').value = 'clean';
        form.requestSubmit();
      }),
    ]);
    expect(refused.status() === 403, `a form without its CSRF token answered ${refused.status()}`);
    await page.screenshot({ path: `${shots}/csrf-refused.png`, fullPage: true });
    await page.goto(`${base}/console/samples`);
    expect(!(await text(page)).includes('clean\toperator mark'), 'the form without a CSRF token changed the mark');
  }
} catch (error) {
  failed = error;
} finally {
  await browser.close();
}
if (failed) {
  console.log(`console check failed: ${failed.message}`);
  process.exit(1);
}
console.log('console check passed');
