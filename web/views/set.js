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
//   set.show({ files, index, dats, first, imageCount, version })
//     files: [{ row, image }] in the report's order, each row with its checksums and dat_
//       fields, image the offered image ({ name, savedName, blob, ... }) or undefined;
//     index: the DATs' (lib/dat.js datIndex), or null without a DAT; dats: their names;
//     first: the pick's first input; imageCount: the images DURK made; version: DURK's
//   set.clear()
import { imagesDat, introsDat, missingList } from '../lib/dat.js';
import { fixDat, problems as problemsOf, setGames } from '../lib/games.js';
import { playButton } from '../player/play-buttons.js';
import { bytes } from './map.js';

const statuses = ['verified', 'bad', 'unknown'];
const gameStatuses = ['complete', 'incomplete', 'missing'];
const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

// The distinct intros of the files, by the SHA-1 of their bytes, most carried first, then by
// SHA-1 (as durk-intros.dat lists them).
function introsOf(files) {
  const intros = new Map();
  for (const { row, image } of files) {
    if (!row.intro_sha1 || !row.intro_md5 || !row.intro_crc32) continue; // no image, or unread
    let intro = intros.get(row.intro_sha1);
    if (intro === undefined) {
      intro = { sha1: row.intro_sha1, md5: row.intro_md5, crc32: row.intro_crc32, size: row.intro_length,
        images: [], first: image };
      intros.set(row.intro_sha1, intro);
    }
    intro.images.push({ name: row.name, datGame: row.dat_game });
  }
  return [...intros.values()].sort((a, b) => b.images.length - a.images.length ||
    (a.sha1 < b.sha1 ? -1 : a.sha1 > b.sha1 ? 1 : 0));
}

export function setView({ section, summary, missingLink, fixdatLink, problems, table, introsLink, imagesLink }) {
  const body = table.tBodies[0];
  let urls = [];

  function link(element, text, type) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    urls.push(url);
    element.href = url;
    element.hidden = false;
  }

  // The files looked up, by status, and the games by what the files make of them; null without a
  // DAT.
  function summarize(files, index, dats, date, version) {
    if (index === null) {
      summary.textContent = 'No DAT: pick or drop one, alone or with the images, to check them against it; ' +
        'it is kept for the picks that follow.';
      return null;
    }
    const looked = files.filter(({ row }) => row.dat_status !== undefined);
    const counts = Object.fromEntries(statuses.map((status) =>
      [status, looked.filter(({ row }) => row.dat_status === status).length]));
    const { games, counts: gameCounts } = setGames(index, looked.map(({ row }) =>
      ({ name: row.name, size: row.size, crc32: row.crc32, md5: row.md5, sha1: row.sha1 })));
    for (const status of statuses) summary.dataset[status] = String(counts[status]);
    for (const status of gameStatuses) summary.dataset[status] = String(gameCounts[status]);
    summary.dataset.games = String(games.length);
    summary.dataset.looked = String(looked.length);
    summary.textContent = `Against the DAT${dats.length === 1 ? '' : 's'} (${plural(games.length, 'game', 'games')}): ` +
      `${plural(looked.length, 'file', 'files')} looked up, ${counts.verified} verified, ${counts.bad} bad, ` +
      `${counts.unknown} unknown; games ${gameCounts.complete} complete, ${gameCounts.incomplete} incomplete, ` +
      `${gameCounts.missing} missing.`;
    link(missingLink, missingList(games.filter((game) => game.status === 'missing')), 'text/plain;charset=utf-8');
    link(fixdatLink, fixDat({ dats, date, version, games }), 'application/xml;charset=utf-8');
    return games;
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
    show({ files, index, dats, first, imageCount, version }) {
      const date = new Date().toISOString().slice(0, 10);
      const games = summarize(files, index, dats, date, version);
      problems.show(problemsOf(files.filter(({ row }) => row.sha1).map(({ row }) => ({ name: row.name, size: row.size,
        sha1: row.sha1, status: row.dat_status, game: row.dat_game, rom: row.dat_rom })), games));
      const intros = introsOf(files);
      tabulate(intros);
      link(introsLink, introsDat({ first, imageCount, date, version, intros }), 'application/xml;charset=utf-8');
      const images = files.filter(({ row, image }) => image !== undefined && row.image_sha1 && row.image_md5 && row.image_crc32)
        .map(({ row, image }) => ({ savedName: image.savedName, size: image.blob.size,
          crc32: row.image_crc32, md5: row.image_md5, sha1: row.image_sha1 }));
      link(imagesLink, imagesDat({ first, imageCount, date, version, images }), 'application/xml;charset=utf-8');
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
