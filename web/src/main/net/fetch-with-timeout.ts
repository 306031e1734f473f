// A request that gives up after a while: the website answering nothing must end in a failure the page can show,
// never in a page that waits for ever. (The engine predates AbortSignal.timeout.)

export const REQUEST_TIMEOUT_MS = 15_000;

type Fetch = (input: string, init: RequestInit) => Promise<Response>;

/** fetch with a time limit; past it the request is aborted and the promise rejects like a failed request. */
export function fetchWithTimeout(
  fetchImpl: Fetch,
  url: string,
  init: RequestInit = {},
  timeoutMs: number = REQUEST_TIMEOUT_MS,
): Promise<Response> {
  const controller = new AbortController();
  const outer = init.signal;
  const onOuterAbort = () => controller.abort();
  if (outer) {
    if (outer.aborted) controller.abort();
    else outer.addEventListener('abort', onOuterAbort, { once: true });
  }
  return new Promise<Response>((resolve, reject) => {
    // Rejects at the limit even when the transport does not honour the abort.
    const timer = setTimeout(() => {
      controller.abort();
      reject(new TypeError('request timed out'));
    }, timeoutMs);
    fetchImpl(url, { ...init, signal: controller.signal })
      .then(resolve, reject)
      .finally(() => {
        clearTimeout(timer);
        outer?.removeEventListener('abort', onOuterAbort);
      });
  });
}
