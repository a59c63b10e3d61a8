// A small scripted backend world for the behaviour tests: hosts and settings held in memory,
// answered through the page's message channel. Tests override single commands where they need
// other replies or want to hold a reply back.
import fs from 'node:fs';
import path from 'node:path';
import { fakeBackend, ROOT } from './browser.mjs';

// The version the program is built as: project() in CMakeLists.txt is its one source.
export const VERSION = (() => {
  const found = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8').match(/project\(\s*pelsor\s+VERSION\s+([0-9.]+)/);
  if (!found) throw new Error('no project(pelsor VERSION ...) in CMakeLists.txt');
  return found[1];
})();

export function host(fields) {
  return {
    name: '', kind: 'ssh', shell: '', claude: '', workdir: '', host: '', port: '22', user: '',
    identity_file: '', claude_permissions: '', startup: '', jump: '',
    accept_new_host_key: false, run_as_root: false, desktop: false, ...fields,
  };
}

export function world(overrides = {}, data = {}) {
  const state = {
    hosts: data.hosts || [
      host({ name: 'local', kind: 'local', shell: 'bash', port: '' }),
      host({ name: 'web', host: 'web.example.com', user: 'deploy' }),
    ],
    security: data.security || { list: ['(?i)\\bmkfs'], custom: true },
    beh: { stealth: false, autostart: false, tunnel: false, tunnelVia: '', tunnelPort: 22022, hwpGuard: false, tunnelNotify: true },
    running: data.running ?? true,
  };
  const handlers = {
    'hosts.list': () => ({ hosts: state.hosts, error: null, notes: [], security: state.security }),
    'hosts.save': args => {
      const i = args.original ? state.hosts.findIndex(h => h.name === args.original) : -1;
      if (args.original && i < 0) throw new Error('호스트를 찾을 수 없습니다: ' + args.original);
      const entry = { ...(i >= 0 ? state.hosts[i] : host({})), ...args.host };
      entry.name = entry.name.trim();
      if (i >= 0) state.hosts[i] = entry;
      else state.hosts.push(entry);
      return { saved: true, name: entry.name, hosts: state.hosts };
    },
    'hosts.delete': args => {
      state.hosts = state.hosts.filter(h => h.name !== args.name);
      return { saved: true, hosts: state.hosts };
    },
    'security.get': () => state.security,
    'app.info': () => ({ version: VERSION, dataDir: '/home/test/.pelsor' }),
    'app.status': () => ({ running: state.running, hosts: state.hosts.length }),
    'behavior.get': () => state.beh,
    'logs.day': () => ({ exists: false, rows: [], total: 0, truncated: false }),
    'jobs.list': () => ({ rows: [] }),
    'jobs.log': () => ({ text: '' }),
    ...overrides,
  };
  const backend = fakeBackend(handlers);
  backend.state = state;
  return backend;
}
