// ESLint for the settings page (ui/src, ui/demo) and its build script: the recommended rules, no
// unused variable (caught errors too) and no implicit global. Run by scripts/lint.
import js from '@eslint/js';
import globals from 'globals';

const house = {
  ...js.configs.recommended.rules,
  'no-unused-vars': ['error', { caughtErrors: 'all' }],
  'no-implicit-globals': 'error',
};

export default [
  {
    files: ['ui/src/**/*.js', 'ui/demo/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules: house,
  },
  {
    files: ['scripts/page-build', 'eslint.config.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: globals.node },
    rules: house,
  },
  { files: ['eslint.config.mjs'], languageOptions: { sourceType: 'module' } },
];
