"""Pages for the drawing benchmark (bench/game.py): each counts its own animation frames and
reports the running count once a second to /bench/fps, which the request record keeps."""

import html

import pages

# Reports frames counted so far and the page's clock; the benchmark takes the difference of two
# reports, so a late or lost report costs nothing but precision.
COUNTER = """<script>
(function () {
  const id = Math.random().toString(36).slice(2), page = %s;
  let frames = 0;
  function tick() { frames++; requestAnimationFrame(tick); }
  requestAnimationFrame(tick);
  setInterval(function () {
    fetch('/bench/fps?page=' + page + '&id=' + id + '&frames=' + frames + '&ms=' + Math.round(performance.now()),
          {cache: 'no-store'}).catch(function () {});
  }, 1000);
})();
</script>"""


def counter(page):
    return COUNTER % ("'%s'" % page)


def _bare(title, style, body):
    return ("""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>%s</title><link rel="icon" href="data:,">
<style>html,body{margin:0;height:100%%;overflow:hidden;background:#05060a}%s</style></head>
<body>%s</body></html>
""" % (html.escape(title), style, body)).encode("utf-8")


def sprites(count):
    """A full-window canvas with many moving, bouncing sprites drawn from one small image."""
    return _bare("Sprites", "canvas{display:block;width:100vw;height:100vh}", """<canvas id="c"></canvas>
<script>
const c = document.getElementById('c'), g = c.getContext('2d'), N = %d;
const sprite = document.createElement('canvas');
sprite.width = sprite.height = 32;
const s = sprite.getContext('2d');
const grad = s.createRadialGradient(12, 12, 2, 16, 16, 16);
grad.addColorStop(0, '#fff'); grad.addColorStop(0.4, '#6cf'); grad.addColorStop(1, 'rgba(0,40,120,0)');
s.fillStyle = grad; s.fillRect(0, 0, 32, 32);
let seed = 7;
function rnd() { seed = (seed * 16807) %% 2147483647; return seed / 2147483647; }
const items = [];
for (let i = 0; i < N; i++) items.push({x: rnd() * 1200, y: rnd() * 700, dx: rnd() * 6 - 3, dy: rnd() * 6 - 3});
function size() { c.width = innerWidth; c.height = innerHeight; }
addEventListener('resize', size); size();
function frame() {
  g.fillStyle = '#05060a'; g.fillRect(0, 0, c.width, c.height);
  for (const p of items) {
    p.x += p.dx; p.y += p.dy;
    if (p.x < 0 || p.x > c.width - 32) p.dx = -p.dx;
    if (p.y < 0 || p.y > c.height - 32) p.dy = -p.dy;
    g.drawImage(sprite, p.x, p.y);
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script>""" % count + counter("sprites"))


def css(count):
    """A page of CSS animations: moving, turning and fading boxes, some changing colour."""
    boxes = "".join('<div class="b" style="left:%d%%;top:%d%%;animation-delay:-%.2fs,-%.2fs"></div>' % (
        (i * 37) % 92, (i * 53) % 88, (i % 17) * 0.23, (i % 11) * 0.31) for i in range(count))
    style = """
.b{position:absolute;width:48px;height:48px;border-radius:10px;background:#5b6cff;
   animation:move 3s ease-in-out infinite alternate,tint 2.2s linear infinite alternate}
.b:nth-child(3n){border-radius:50%}
@keyframes move{from{transform:translate(0,0) rotate(0)}to{transform:translate(160px,90px) rotate(270deg)}}
@keyframes tint{from{background:#5b6cff;opacity:1}to{background:#ff6c9b;opacity:.35}}
h1{position:absolute;left:24px;top:8px;color:#e8e9ee;font:600 28px system-ui,sans-serif}
"""
    return _bare("Animations", style, "<h1>Animations</h1>" + boxes + counter("css"))


def orbit_page(signed_in):
    """The Orbit game page as the site serves it, with its frame counting frames."""
    return pages.game(signed_in, "/bench", "orbit")


def orbit_play():
    return pages.play("orbit").replace(b"</body>", counter("orbit").encode("utf-8") + b"</body>")
