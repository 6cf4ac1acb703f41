// Debian's Firefox ESR driven over WebDriver BiDi by puppeteer-core; no
// browser is ever downloaded and no media or Picture-in-Picture preference is
// changed: the viewer must work with what Firefox ships.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');

export const FIREFOX = process.env.VORN_FIREFOX || '/usr/bin/firefox-esr';

// A browser with a fresh profile (puppeteer makes it and removes it on close).
// executablePath: what starts Firefox (a wrapper may); acceptInsecureCerts:
// whether a self-signed certificate is taken; viewport: the pages' size.
export async function launchFirefox({
  executablePath = FIREFOX, acceptInsecureCerts = false, viewport = { width: 1280, height: 800 },
} = {}) {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath,
    headless: true,
    acceptInsecureCerts,
    defaultViewport: viewport,
    protocolTimeout: 60000,
  });
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
    },
  };
}

// Opens the viewer at url; errors thrown in the page are collected.
export async function openFirefoxViewer(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  return { page, errors };
}
