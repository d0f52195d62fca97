// The set at a glance, once its catalogue is made: how its files and the DATs' games stand
// against the DATs kept and those of the pick (#set-summary: the files looked up by status, the
// games complete, incomplete and missing; the missing games as durk-missing.txt, the games not
// complete with the roms they lack as durk-fixdat.dat), the files to look at (#set-problems,
// views/problems.js), the intros it holds (#intros: one row per distinct intro, most carried
// first, with a Play button for the first image that carries it), and the DATs of what DURK made
// (durk-intros.dat, durk-images.dat), which ROM managers read.
//
//   const set = setView({ section, summary, missingLink, fixdatLink, problems, table, introsLink, imagesLink })
//     problems: views/problems.js's
//   set.show(set, files, dats)
//     set: lib/record.js setOf's, of the pick's records; files: lib/record.js setFilesOf's, the
//     texts of the files to download; dats: how many DATs the records were looked up in
//   set.clear()
import { playButton } from '../player/play-buttons.js';
import { bytes } from './map.js';

const statuses = ['verified', 'bad', 'unknown'];
const gameStatuses = ['complete', 'incomplete', 'missing'];
const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

export function setView({ section, summary, missingLink, fixdatLink, problems, table, introsLink, imagesLink }) {
  const body = table.tBodies[0];
  let urls = [];

  function link(element, text, type) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    urls.push(url);
    element.href = url;
    element.hidden = false;
  }

  // The files looked up, by status, and the games by what the files make of them.
  function summarize({ statuses: counts, games, gameCounts }, dats, files) {
    if (games === null) {
      summary.textContent = 'No DAT: pick or drop one, alone or with the images, to check them against it; ' +
        'it is kept for the picks that follow.';
      return;
    }
    for (const status of statuses) summary.dataset[status] = String(counts[status]);
    for (const status of gameStatuses) summary.dataset[status] = String(gameCounts[status]);
    summary.dataset.games = String(games.length);
    summary.dataset.looked = String(counts.looked);
    summary.textContent = `Against the DAT${dats === 1 ? '' : 's'} (${plural(games.length, 'game', 'games')}): ` +
      `${plural(counts.looked, 'file', 'files')} looked up, ${counts.verified} verified, ${counts.bad} bad, ` +
      `${counts.unknown} unknown; games ${gameCounts.complete} complete, ${gameCounts.incomplete} incomplete, ` +
      `${gameCounts.missing} missing.`;
    link(missingLink, files.missing, 'text/plain;charset=utf-8');
    link(fixdatLink, files.fixdat, 'application/xml;charset=utf-8');
  }

  function tabulate(intros) {
    for (const intro of intros) {
      const row = document.createElement('tr');
      row.dataset.introSha1 = intro.sha1;
      row.dataset.count = String(intro.images.length);
      const cell = (content) => {
        const td = document.createElement('td');
        td.append(content);
        row.append(td);
        return td;
      };
      cell(intro.sha1.slice(0, 12)).title = intro.sha1;
      cell(bytes(intro.size));
      cell(String(intro.images.length));
      const names = document.createElement('ul');
      for (const { name, datGame } of intro.images) {
        const item = document.createElement('li');
        item.textContent = datGame ? `${name} [${datGame}]` : name;
        names.append(item);
      }
      cell(names);
      cell(intro.first === undefined ? '' : playButton('Play', intro.first));
      body.append(row);
    }
  }

  return {
    show(found, files, dats) {
      summarize(found, dats, files);
      problems.show(found.problems);
      tabulate(found.intros);
      link(introsLink, files.intros, 'application/xml;charset=utf-8');
      link(imagesLink, files.images, 'application/xml;charset=utf-8');
      table.dataset.ready = 'true';
      section.hidden = false;
    },
    clear() {
      for (const url of urls) URL.revokeObjectURL(url);
      urls = [];
      for (const element of [missingLink, fixdatLink, introsLink, imagesLink]) {
        element.removeAttribute('href');
        element.hidden = true;
      }
      summary.textContent = '';
      for (const key of [...statuses, ...gameStatuses, 'games', 'looked']) delete summary.dataset[key];
      problems.clear();
      body.textContent = '';
      delete table.dataset.ready;
      section.hidden = true;
    },
  };
}
