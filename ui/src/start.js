// @ts-check
// The page's start: the screens register themselves when imported, then the first data is loaded
// and the page drawn; afterwards the status (and the open screen's poll) every 4 seconds.
import { call, reply } from './bridge.js';
import { SCREENS, enter, refreshStatus, render } from './frame.js';
import { LINUX, state } from './state.js';
import { errText } from './text.js';
import { loadHosts } from './screens/hosts.js';
import { prepareLogRows, whenIdle } from './screens/history.js';
import { refreshBehavior } from './screens/settings.js';

// Marks the desktop for the style sheet, as the texts follow it.
if (LINUX) document.documentElement.classList.add('linux');

// What the program reaches: it answers each call through __pelsor_reply and, after it changed a
// behaviour setting itself, asks the page to read them again. The tests reach the state and the
// category switch, and `call` by its plain name.
window.__pelsor_reply = reply;
window.pelsor = { refreshBehavior };
window.__pelsor = { state, render, go: enter };
window.call = call;

async function start() {
  render();
  const [hosts, info, behavior] = await Promise.allSettled([loadHosts(false), call('app.info'), call('behavior.get')]);
  if (info.status === 'fulfilled') state.info = info.value;
  if (behavior.status === 'fulfilled') state.behavior = behavior.value;
  await refreshStatus();
  const failed = [hosts, info, behavior].find(r => r.status === 'rejected');
  if (failed) state.error = errText(/** @type {PromiseRejectedResult} */ (failed).reason);
  state.loaded = true;
  render();
  whenIdle(prepareLogRows);
  setInterval(() => {
    refreshStatus();
    SCREENS[state.tab].poll?.().catch(() => {});
  }, 4000);
}

start();
