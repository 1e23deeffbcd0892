// A page that failed for a reason other than the network: which one, and why, as the app's
// window reports it. The texts come from the query and are only ever shown as text.
'use strict';
(() => {
  const SITE = '__KESA_SITE_ORIGIN__';
  const query = new URLSearchParams(location.search);
  document.getElementById('address').textContent = query.get('address') || '';
  document.getElementById('reason').textContent = query.get('reason') || '';
  // Replacing keeps this page out of the view's history.
  document.getElementById('home').addEventListener('click', () => location.replace(SITE + '/'));
})();
