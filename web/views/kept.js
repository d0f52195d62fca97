// The DATs the page keeps (app/kept.js), shown in #dat-loaded: each one's header, its name,
// version and description (its file name where the header has no name), with data-games the
// number of their distinct games, and button#dat-forget to forget them all.
//
//   const kept = keptView({ section, list, forgetButton })
//   kept.show(dats, games)   dats: as readDat gave them; games: how many distinct ones they hold
//   kept.onForget(action)    the button pressed
import { shownName } from './names.js';

const plural = (count, one, many) => `${count.toLocaleString('en')} ${count === 1 ? one : many}`;

export function keptView({ section, list, forgetButton }) {
  return {
    show(dats, games) {
      const items = dats.map((dat) => {
        const item = document.createElement('li');
        const { name, version, description } = dat.header ?? {};
        item.append(shownName(name || dat.name));
        if (version) item.append(`, version ${version}`);
        if (description && description !== name) item.append(': ', description);
        item.append(` (${plural(dat.games.length, 'game', 'games')})`);
        return item;
      });
      const listed = document.createElement('ul');
      listed.append(...items);
      list.replaceChildren(`The images of every pick are checked against ${dats.length === 1 ? 'this DAT' : 'these DATs'}, ` +
        `${plural(games, 'game', 'games')} in all, until they are forgotten:`, listed);
      list.dataset.games = String(games);
      list.dataset.dats = String(dats.length);
      section.hidden = dats.length === 0;
    },
    onForget(action) {
      forgetButton.addEventListener('click', action);
    },
  };
}
