// The community website as the shell page sees it, without a server: request interception in the page.

export const WEBSITE_ORIGIN = 'http://localhost:3000';

/** "down" refuses every request to the website; "up" answers with an empty page. `seen` collects the requests. */
export async function website(page, mode, seen = []) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (!request.url().startsWith(WEBSITE_ORIGIN)) return void request.continue();
    seen.push(`${request.method()} ${request.url()}`);
    if (mode === 'down') return void request.abort('connectionrefused');
    return void request.respond({ status: 200, contentType: 'text/html', body: '<!doctype html><title>site</title>' });
  });
}

/** What a refused probe of the website leaves in a page's problem list, which a test of the fallback expects. */
export function isWebsiteProbeNoise(line) {
  return line.includes(WEBSITE_ORIGIN) || /Failed to load resource: net::ERR_CONNECTION_REFUSED/.test(line);
}
