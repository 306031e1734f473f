// Calls that a page script writes itself, handed to the page interface's bridge world the way the page interface
// hands its own (an event "companion-bridge-call" whose detail is "<id>:<the call's text after its id>"): what the
// program does with texts that the page interface would never write. Answers {id: {kind, id, ok, value}} once
// every call with an id was answered.
export function rawCalls(page, texts) {
  return page.evaluate((texts) => new Promise((resolve) => {
    const got = {};
    const ids = new Set();
    const hear = (event) => {
      if (typeof event.detail !== 'string' || event.detail.includes('\n')) return;  // an event, not an answer
      const message = JSON.parse(event.detail);
      if (message.kind !== 'answer' || !ids.has(message.id)) return;
      got[message.id] = message;
      if (Object.keys(got).length === ids.size) {
        removeEventListener('companion-bridge-page', hear);
        resolve(got);
      }
    };
    addEventListener('companion-bridge-page', hear);
    for (const text of texts) {
      const start = /^\{"id":(\d+),/.exec(text);
      ids.add(Number(start[1]));
      dispatchEvent(new CustomEvent('companion-bridge-call', { detail: `${start[1]}:${text.slice(start[0].length)}` }));
    }
  }), texts);
}
