// Calls that a page script writes itself, handed to the page interface's bridge world the way the page interface
// hands its own (an event "companion-bridge-call" whose detail is "<id>:<the call's text after its id>"): what the
// program does with texts that the page interface would never write. Answers {id: {kind, id, ok, value}} once
// every call with an id was answered (the bridge world answers "<id> <the program's answer>").
export function rawCalls(page, texts) {
  return page.evaluate((texts) => new Promise((resolve) => {
    const got = {};
    const ids = new Set();
    const hear = (event) => {
      // "<id> <answer>"; an event starts with its header ("{").
      if (typeof event.detail !== 'string' || event.detail.startsWith('{')) return;
      const space = event.detail.indexOf(' ');
      const id = Number(event.detail.slice(0, space));
      if (!ids.has(id)) return;
      got[id] = { ...JSON.parse(event.detail.slice(space + 1)), id };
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
