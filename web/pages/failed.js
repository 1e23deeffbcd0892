// A page that failed for a reason other than the network: which one, and why. Only the app opens
// this page; the reason is worded here from the status the app gives, never taken as text from
// the address, and the address is only ever shown as text.
'use strict';
(() => {
  const SITE = '__KESA_SITE_ORIGIN__';
  const REASONS = new Map([
    ['1', "The page's certificate is for another site."],
    ['2', "The page's certificate has expired."],
    ['4', "The page's certificate was revoked."],
    ['5', "The page's certificate isn't trusted."],
    ['6', "The server can't be reached."],
    ['7', "The server didn't answer in time."],
    ['8', "The server's answer couldn't be read."],
    ['10', 'The connection was reset.'],
    ['11', 'The connection was lost.'],
    ['12', "Kesa couldn't connect to the server."],
    ['13', "The server's name couldn't be found."],
    ['15', 'The page redirected too often.'],
    ['18', 'The proxy asks for a sign-in.'],
  ]);
  const query = new URLSearchParams(location.search);
  document.getElementById('address').textContent = query.get('address') || '';
  document.getElementById('reason').textContent = REASONS.get(query.get('status') || '') || 'Something went wrong while loading it.';
  // Replacing keeps this page out of the view's history.
  document.getElementById('home').addEventListener('click', () => location.replace(SITE + '/'));
})();
