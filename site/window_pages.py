"""Demo-site pages about the game window itself: pop-ups a moment after a click, downloads,
drag and drop, timers in the background. Each reports what it saw by asking for
/window/report?..., which the request record keeps."""

import html

import pages

REPORT = """<script>
function report(fields) {
  fetch('/window/report?' + new URLSearchParams(fields), {cache: 'no-store'}).catch(() => {});
}
</script>"""


def popups(signed_in):
    return pages.layout("Invite friends", REPORT + """
<style>.big { position: absolute; width: 180px; height: 90px; }</style>
<h1>Invite friends</h1>
<button class="big" id="after-timer" style="left:20px;top:120px">Invite after a moment</button>
<button class="big" id="after-await" style="left:220px;top:120px">Invite after asking the server</button>
<script>
document.getElementById('after-timer').onclick = () => {
  setTimeout(() => window.open('https://example.localhost/invite?after=timer'), 300);
};
document.getElementById('after-await').onclick = async () => {
  await fetch('/robots.txt', {cache: 'no-store'});
  await new Promise(r => setTimeout(r, 1200));
  window.open('https://example.localhost/invite?after=await');
};
</script>""", signed_in)


def unasked(signed_in):
    # Opens a window with no user action at all: at load, and a second later.
    return pages.layout("Unasked", REPORT + """
<h1>Nothing to click</h1>
<script>
window.open('https://example.localhost/unasked?at=load');
setTimeout(() => { window.open('https://example.localhost/unasked?at=timer'); report({unasked: 'tried'}); }, 1000);
</script>""", signed_in)


def leave(signed_in):
    # Asks before the page is left, and says so: a card's button must never get here.
    return pages.layout("Unsaved game", """
<h1>A game in progress</h1>
<p><a class="button" href="/app/signin">Sign in</a></p>
<script>
addEventListener('beforeunload', (event) => {
  navigator.sendBeacon('/window/report?beforeunload=1');
  event.preventDefault();
  event.returnValue = '';
});
</script>""", signed_in)


def full(signed_in):
    # A game's own full-screen button, and what the page saw of it.
    return pages.layout("Full-screen game", REPORT + """
<h1>A game</h1>
<div id="stage" style="width:320px;height:180px;background:#234"></div>
<button class="button" id="full">Play full screen</button>
<script>
document.getElementById('full').onclick = () => document.getElementById('stage').requestFullscreen();
document.addEventListener('fullscreenchange', () => report({full: document.fullscreenElement ? 'on' : 'off'}));
</script>""", signed_in)


def downloads(signed_in, names):
    links = "".join('<a class="button" id="file-%d" style="position:absolute;left:20px;top:%dpx;width:300px"'
                    ' href="/window/file?name=%s">Save %s</a>' % (
                        i, 120 + 60 * i, html.escape(pages_quote(n)), html.escape(n)) for i, n in enumerate(names))
    return pages.layout("Saves", "<h1>Your saved games</h1>" + links, signed_in)


def pages_quote(text):
    import urllib.parse
    return urllib.parse.quote(text, safe="")


def dnd(signed_in):
    return pages.layout("Sort the cards", REPORT + """
<style>
#item { position: absolute; left: 20px; top: 120px; width: 160px; height: 80px; background: #5b6cff; color: #fff; display: grid; place-items: center;
  border-radius: 10px; cursor: grab; }
#zone { position: absolute; left: 420px; top: 120px; width: 400px; height: 240px; border: 3px dashed #8ab4ff; border-radius: 12px;
  display: grid; place-items: center; color: #9aa0ad; }
</style>
<h1>Sort the cards</h1>
<div id="item" draggable="true">Card</div>
<div id="zone">Drop the card or a file here</div>
<script>
const item = document.getElementById('item'), zone = document.getElementById('zone');
item.addEventListener('dragstart', e => { e.dataTransfer.setData('text/plain', 'card'); report({dragstart: 1}); });
zone.addEventListener('dragover', e => e.preventDefault());
zone.addEventListener('drop', e => {
  e.preventDefault();
  const files = [...e.dataTransfer.files].map(f => f.name);
  if (files.length) report({dropped_file: files.join(',')});
  else report({dropped: e.dataTransfer.getData('text/plain')});
  zone.textContent = 'Dropped';
});
</script>""", signed_in)


def ticks(signed_in):
    # A 10 ms interval; every second the page says how many ticks that second had.
    return pages.layout("Ticks", REPORT + """
<h1 id="rate">Ticking</h1>
<script>
let n = 0, second = 0;
setInterval(() => { n++; }, 10);
setInterval(() => {
  second++;
  report({second: second, ticks: n, hidden: document.hidden ? 1 : 0});
  document.getElementById('rate').textContent = n + ' ticks a second';
  n = 0;
}, 1000);
</script>""", signed_in)


def notify(signed_in):
    return pages.layout("Your turn", REPORT + """
<style>
#ask { position: absolute; left: 20px; top: 100px; width: 240px; height: 60px; border: 0; border-radius: 10px;
  background: #5b6cff; color: #fff; font: 600 16px system-ui; cursor: pointer; }
</style>
<h1>Know when it's your turn</h1>
<button id="ask">Turn on notifications</button>
<script>
report({permission: Notification.permission});
document.getElementById('ask').addEventListener('click', async () => {
  const answer = await Notification.requestPermission();
  report({asked: answer});
  if (answer !== 'granted') return;
  const note = new Notification('Your turn', {body: 'Mia played the queen of hearts.'});
  note.addEventListener('show', () => report({shown: 1}));
  note.addEventListener('click', () => report({clicked: 1}));
});
</script>""", signed_in)
