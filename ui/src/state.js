// @ts-check
// The page's one state record: every screen reads and writes it, and each drawing of a screen is
// made from it alone.
import { textOf, today } from './text.js';

/**
 * @typedef {{ [member: string]: any }} Reply  a command's reply data, read leniently
 * @typedef {{ state: string, text?: string, detail?: string, msg?: string, since?: number }} Run
 *   a remote operation: `run` while it waits (since when), then `ok` or `fail` with its texts
 * @typedef {object} HostForm  the open host form
 * @property {boolean} isNew  not saved yet
 * @property {string} original  the saved host's name (empty while new)
 * @property {Set<string>} touched  fields whose error may show
 * @property {{ [field: string]: string }} errors  the last save's message per field
 * @property {{ [field: string]: string }} fields  the form's texts
 */

// Texts and defaults differ by desktop: WebKitGTK reports a Linux platform string, WebView2 a
// Windows one.
export const LINUX = (navigator.platform || '').includes('Linux');
export const DEFAULT_SHELL = LINUX ? 'bash' : 'powershell';

export const state = {
  tab: 'hosts',
  /** @type {Reply[]} */
  hosts: [],
  /** @type {string | null} */
  error: null,
  /** @type {string[]} */
  notes: [],
  loaded: false,
  /** @type {HostForm | null} */
  form: null,
  /** @type {string | null} the host chosen on the Claude Code, SSH and 인증 screens */
  selectedHost: null,
  /** @type {{ [host: string]: Run }} */
  connectionTests: Object.create(null),
  /** @type {{ [host: string]: Run }} */
  hostKeyTrust: Object.create(null),
  /** @type {{ list: string[], custom: boolean }} */
  security: { list: [], custom: false },
  addingPattern: false,
  patternError: '',
  /** @type {Reply} */
  behavior: { stealth: false, autostart: false },
  /** @type {Reply} */
  info: { version: '', dataDir: '' },
  /** @type {Reply} */
  status: { running: false },
  logs: {
    date: today(),
    query: '',
    /** @type {Reply[]} */
    rows: [],
    exists: false,
    total: 0,
    truncated: false,
    selected: 0,
    queryNumber: 0,
  },
  /** @type {{ rows: Reply[], selected: string | null, log: string }} */
  jobs: { rows: [], selected: null, log: '' },
  /** @type {{ key: string } | null} an armed two-step confirmation */
  confirm: null,
  hostMessage: '',
  /** @type {Run | null} */
  keyInstall: null,
  /** @type {Run | null} */
  startupRun: null,
  /** @type {Reply | null} the last automation.status */
  automation: null,
  /** @type {Reply | null} the last tunnel.status */
  tunnel: null,
  tunnelError: '',
};

/** @param {Reply} host */
export function isSsh(host) {
  return textOf(host.kind).trim() === 'ssh';
}

/** @param {string} shell */
export function shellName(shell) {
  return shell === 'powershell' ? 'PowerShell' : shell;
}
