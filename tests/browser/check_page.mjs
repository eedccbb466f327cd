// Opens the web page a simulated bridge serves, clicks "获取读卡数据" and checks what the page
// shows for one expected outcome. Usage:
//   node check_page.mjs URL CASE [SCREENSHOT.png] [EXTRA]
// CASE: success | errormsg | notjson | http500 | http500-empty | timeout
// EXTRA: the errorMsg text (errormsg) or the body the server sends (notjson, http500).
// Exits 0 when the page shows what the case expects, 1 with a reason otherwise.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [url, expected, screenshot, extra = ''] = process.argv.slice(2);
const userDataDir = mkdtempSync(join(tmpdir(), 'linkprobe-chromium-'));

function fail(reason) {
  console.error(`browser check ${expected}: ${reason}`);
  process.exitCode = 1;
}

const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(url, { timeout: 10000 });
  await page.click('#fetchBtn');
  // The status line leaves "请求中..." once the request has ended one way or another.
  await page.waitForFunction(() => {
    const s = document.getElementById('s').textContent;
    return s !== '' && s !== '请求中...';
  }, null, { timeout: 20000 });
  const status = await page.textContent('#s');
  const block = await page.textContent('#r');
  const photo = await page.evaluate(() => {
    const img = document.getElementById('p');
    return { src: img.getAttribute('src') || '', width: img.naturalWidth };
  });

  switch (expected) {
    case 'success': {
      if (status !== '✅ 成功') fail(`status ${JSON.stringify(status)}`);
      let parsed;
      try { parsed = JSON.parse(block); } catch { fail('block is not JSON'); break; }
      if (block !== JSON.stringify(parsed, null, 2)) fail('block is not indented by two spaces');
      if (!block.includes('\n  "resultContent"')) fail('block lacks resultContent');
      if (!photo.src.startsWith('data:image/jpg;base64,')) fail(`photo src ${photo.src.slice(0, 40)}`);
      if (photo.width <= 0) fail('photo did not decode');
      break;
    }
    case 'errormsg':
      if (status !== `❌ ${extra}`) fail(`status ${JSON.stringify(status)}`);
      break;
    case 'notjson':
      if (status !== '❌ 解析失败') fail(`status ${JSON.stringify(status)}`);
      if (block !== `响应非JSON: ${extra.slice(0, 200)}`) fail(`block ${JSON.stringify(block)}`);
      break;
    case 'http500':
      if (status !== '❌ HTTP 500') fail(`status ${JSON.stringify(status)}`);
      if (block !== extra) fail(`block ${JSON.stringify(block)}`);
      break;
    case 'http500-empty':
      if (status !== '❌ HTTP 500') fail(`status ${JSON.stringify(status)}`);
      if (block !== '空响应') fail(`block ${JSON.stringify(block)}`);
      break;
    case 'timeout':
      if (status !== '❌ 超时') fail(`status ${JSON.stringify(status)}`);
      if (block !== '请求超时') fail(`block ${JSON.stringify(block)}`);
      break;
    default:
      fail('unknown case');
  }
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  if (!process.exitCode) console.log(`browser check ${expected}: ok (${status})`);
} catch (e) {
  fail(e.message);
} finally {
  await context.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
