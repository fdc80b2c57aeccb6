// Drives the tevacloud console in the system's chromium, as an operator would:
//   node console_check.mjs BASE_URL PASSWORD MID SHELL_PATH SCREENSHOT_DIR [ROW_TEXT...]
// A wrong password is refused; the right one opens the machines page, which lists MID with each
// ROW_TEXT in its row (the rule and hash-list versions the machine scanned with); the
// machine's page lists SHELL_PATH; a sample is marked malicious; the hash list is published;
// a form sent without its CSRF token is refused. A screenshot of each page goes to
// SCREENSHOT_DIR. Exits 0 when every step did what it should, 1 with the reason otherwise.
import puppeteer from 'puppeteer-core';

const [base, password, mid, shellPath, shots, ...rowTexts] = process.argv.slice(2);
if (!shots) {
  console.error('usage: console_check.mjs BASE_URL PASSWORD MID SHELL_PATH SCREENSHOT_DIR [ROW_TEXT...]');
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

  await Promise.all([page.waitForNavigation(), page.click(`a[href*="mid=${mid}"]`)]);
  expect((await text(page)).includes(shellPath), `the machine's page does not list ${shellPath}`);
  await page.screenshot({ path: `${shots}/machine.png`, fullPage: true });

  await page.goto(`${base}/console/samples`);
  const markButtons = await page.$$('form[action="/console/mark"] input[value="malicious"]');
  expect(markButtons.length > 0, 'no sample to mark');
  const hash = await page.$eval('form[action="/console/mark"] input[name="hash"]', (e) => e.value);
  await Promise.all([
    page.waitForNavigation(),
    page.$eval('form[action="/console/mark"]', (form) => form.requestSubmit()),
  ]);
  let shown = await text(page);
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
