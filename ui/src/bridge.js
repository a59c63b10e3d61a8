// @ts-check
// The page's one way to the program: `call` posts a request through the program's message
// channel (window.ipc.postMessage) and resolves when the program answers through `reply`
// (window.__pelsor_reply).

/** @typedef {(cmd: string, args: object) => Promise<any>} Backend */

let nextId = 1;
/** @type {Map<number, { resolve: (data: any) => void, reject: (error: Error) => void }>} */
const pending = new Map();

/** @type {Backend | null} */
let standIn = null;

export function hasChannel() {
  return !!(window.ipc && typeof window.ipc.postMessage === 'function');
}

// What answers in place of the program where the page has no channel: the demo page's sample
// backend. The page the programs carry has none, and says so.
/** @param {Backend} backend */
export function answerWithoutChannel(backend) {
  standIn = backend;
}

/**
 * @param {string} cmd
 * @param {object} [args]
 * @returns {Promise<any>} the reply's data; rejected with the reply's error
 */
export function call(cmd, args = {}) {
  const ipc = window.ipc;
  if (!ipc || typeof ipc.postMessage !== 'function') {
    return standIn ? standIn(cmd, args) : Promise.reject(new Error('Pelsor 설정 프로그램과 연결되지 않았습니다'));
  }
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      ipc.postMessage(JSON.stringify({ id, cmd, args }));
    } catch (e) {
      pending.delete(id);
      reject(e);
    }
  });
}

// The program's answer to request `id`; ids with no call waiting (never sent, or answered) are
// ignored.
/**
 * @param {number} id
 * @param {{ ok?: boolean, data?: any, error?: string }} res
 */
export function reply(id, res) {
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  if (res && res.ok === true) waiting.resolve(res.data);
  else waiting.reject(new Error((res && res.error) || '알 수 없는 오류'));
}

/**
 * A file or folder chosen in the program's dialog, or null when cancelled or failed.
 * @param {'file' | 'folder'} kind
 * @param {string} title
 * @param {string} [filter]
 */
export async function pick(kind, title, filter) {
  try {
    const chosen = await call(kind === 'folder' ? 'pick.folder' : 'pick.file', { title, filter: filter || '' });
    return typeof chosen === 'string' && chosen ? chosen : null;
  } catch {
    return null;
  }
}
