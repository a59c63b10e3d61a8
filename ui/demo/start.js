// @ts-check
// The demo page: the settings page with the demo backend answering in place of the program.
import './backend.js';
import '../src/start.js';
