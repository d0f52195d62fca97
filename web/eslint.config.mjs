// ESLint, with its recommended rules, over the page's scripts (modules in the page and in its
// workers) and the Node.js scripts: the site's precache writer, the browser tests and the page's
// benchmark, whose functions that run in the page see the browser's globals too. From the top
// folder, with the packages of package-lock.json installed beside a copy of this file (as CI
// does it):
//   eslint -c NPM_FOLDER/eslint.config.mjs web tests/web bench/web
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.worker },
    },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser },
    },
  },
];
