// The offline page: goes back to the failed site page once the site answers again.
'use strict';
(() => {
  const SITE = '__KESA_SITE_ORIGIN__';
  const CHECK_EVERY_MS = 5000;

  // Only a page of the site itself is ever followed. The test is on the raw text: whatever
  // follows the origin and its "/" is a path, so no other host can slip through.
  const to = new URLSearchParams(location.search).get('to') || '';
  const target = to.startsWith(SITE + '/') ? to : SITE + '/';

  const note = document.getElementById('note');
  let busy = false;

  // Replacing keeps this page out of the view's history.
  function back() {
    location.replace(target);
  }

  // Any answer at all, whatever its status, means the site is reachable again.
  async function check() {
    if (busy) return;
    busy = true;
    note.textContent = 'Checking...';
    try {
      await fetch(SITE + '/robots.txt', { mode: 'no-cors', cache: 'no-store' });
      back();
    } catch {
      note.textContent = 'Still offline. Trying again in a few seconds.';
    }
    busy = false;
  }

  document.getElementById('again').addEventListener('click', back);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    // Keeps a focused "Try again" from going back a second time.
    event.preventDefault();
    back();
  });
  window.addEventListener('online', check);
  setInterval(check, CHECK_EVERY_MS);
})();
