// A page of the site whose process kept ending: why, in words from the app's own short list,
// and a way back that only the user takes.
'use strict';
(() => {
  const SITE = '__KESA_SITE_ORIGIN__';
  const REASONS = {
    crashed: 'The page closed unexpectedly, several times in a row.',
    memory: 'The page used more memory than Kesa allows, several times in a row.',
  };
  const query = new URLSearchParams(location.search);
  const reason = REASONS[query.get('reason')];
  if (reason) document.getElementById('reason').textContent = reason;
  // Only a page of the site itself is ever followed.
  const to = query.get('to') || '';
  const target = to.startsWith(SITE + '/') ? to : SITE + '/';
  // Replacing keeps this page out of the view's history.
  document.getElementById('reload').addEventListener('click', () => location.replace(target));
})();
