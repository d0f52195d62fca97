// The page's modules imported in Node where they are in web/, with the libraries that the site
// takes from npm (web/CMakeLists.txt copies them into its lib/) found where npm installed the
// tests' packages: lib/fflate.js, lib/hash-wasm.js and lib/exceljs.js stand for the very files
// the site holds under those names, read as ES modules, as the page reads them.
//
//   useSiteLibraries(npm)   npm: the folder where `npm ci` installed web/package.json's
//     packages; from then on, imports of web/lib/fflate.js ... find them (queries and all)
import { register } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const libraries = {
  'fflate.js': 'fflate/esm/browser.js',
  'hash-wasm.js': 'hash-wasm/dist/index.esm.min.js',
  'exceljs.js': 'exceljs/dist/exceljs.min.js',
};
const lib = new URL('../../web/lib/', import.meta.url);

export function useSiteLibraries(npm) {
  register(import.meta.url, { data: { npm: path.resolve(npm) } });
}

// Node's module hooks, which run in a thread of their own: each library's name in web/lib/ and
// the file it stands for.
let targets = null;

export function initialize({ npm }) {
  targets = new Map(Object.entries(libraries).map(([name, file]) =>
    [new URL(name, lib).href, pathToFileURL(path.join(npm, 'node_modules', file)).href]));
}

export async function resolve(specifier, context, nextResolve) {
  if (targets !== null && context.parentURL !== undefined && /^\.\.?\//.test(specifier)) {
    const url = new URL(specifier, context.parentURL);
    const { search } = url;
    url.search = '';
    const target = targets.get(url.href);
    if (target !== undefined) return { url: target + search, format: 'module', shortCircuit: true };
  }
  return nextResolve(specifier, context);
}
