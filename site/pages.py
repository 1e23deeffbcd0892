"""The demo site's pages: small, dark, self-contained (no external resources)."""

import html

STYLE = """
:root { color-scheme: dark; }
body { margin: 0; background: #0b0c0f; color: #e8e9ee; font: 16px/1.5 system-ui, sans-serif; }
header { display: flex; gap: 20px; align-items: center; padding: 14px 24px; background: #13151b; }
header .brand { font-weight: 700; font-size: 20px; color: #fff; text-decoration: none; }
header nav { display: flex; gap: 16px; flex: 1; }
a { color: #8ab4ff; }
main { max-width: 860px; margin: 0 auto; padding: 24px; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 16px; }
.card { display: block; background: #181b23; border-radius: 10px; padding: 16px; text-decoration: none; color: inherit; }
.card b { display: block; color: #fff; }
button, .button { background: #5b6cff; color: #fff; border: 0; border-radius: 8px; padding: 10px 18px;
  font: inherit; cursor: pointer; text-decoration: none; display: inline-block; }
iframe { width: 100%; height: 420px; border: 0; border-radius: 10px; background: #000; }
.muted { color: #9aa0ad; }
"""


def layout(title, body, signed_in=False):
    account = ('<span class="muted">Signed in</span>' if signed_in
               else '<a class="button" href="/app/signin">Sign in</a>')
    return ("""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>%s · Kesa</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,"><style>%s</style></head>
<body><header><a class="brand" href="/">Kesa</a>
<nav><a href="/games/orbit">Orbit</a><a href="/popups">Play together</a><a href="/links">Community</a>
<a href="/long">News</a><a href="/download">Download</a></nav>%s</header>
<main>%s</main></body></html>
""" % (html.escape(title), STYLE, account, body)).encode("utf-8")


def home(signed_in):
    return layout("Games", """
<h1>Every Kesa game in its own window</h1>
<div class="cards">
  <a class="card" href="/games/orbit"><b>Orbit</b>A game in a frame</a>
  <a class="card" href="/popups"><b>Play together</b>Links that open new windows</a>
  <a class="card" href="/links"><b>Community</b>Links to another site and to mail</a>
  <a class="card" href="/long"><b>News</b>A long page</a>
  <a class="card" href="/download"><b>Download</b>Get the Kesa app</a>
</div>""", signed_in)


def game(signed_in, games_origin, slug):
    return layout(slug.capitalize(), """
<h1>%s</h1>
<iframe id="game" src="%s/play/%s" title="%s"></iframe>
<p class="muted">The game runs in a frame of its own.</p>""" % (
        html.escape(slug.capitalize()), html.escape(games_origin), html.escape(slug), html.escape(slug)), signed_in)


def popups(signed_in):
    return layout("Play together", """
<h1>Play together</h1>
<p><button id="open-site" onclick="window.open('/games/orbit')">Open Orbit in a new window</button></p>
<p><button id="open-other" onclick="window.open('https://example.localhost/party')">Open the party host</button></p>
<p><a id="blank" href="/long" target="_blank">News in a new tab</a></p>""", signed_in)


def links(signed_in):
    return layout("Community", """
<h1>Community</h1>
<p><a id="other-host" href="https://example.localhost/forum">Visit the forum</a> on another site.</p>
<p><a id="mail" href="mailto:support@kesa.localhost?subject=Hello">Write to support</a></p>""", signed_in)


def long_page(signed_in):
    parts = []
    for i in range(1, 61):
        parts.append('<h2 id="s%d">Update %d</h2><p>%s</p>' % (
            i, i, "New levels, fixes and faster loading for every game. " * 6))
    return layout("News", "<h1>News</h1>" + "".join(parts) + '<p id="end">The end.</p>', signed_in)


def download(signed_in, failed):
    intro = ("<h1>Kesa couldn't start</h1><p>Kesa couldn't start on this computer. "
             "Download it again, or play right here in your browser.</p>" if failed
             else "<h1>Get Kesa</h1><p>Every Kesa game in its own window.</p>")
    return layout("Download", intro + """
<p><a class="button" id="linux" href="/download/linux/KesaSetup.run">Download for Linux</a>
<a class="button" id="windows" href="/download/KesaSetup.exe">Download for Windows</a></p>""", signed_in)


def signin(signed_in, challenge, state):
    c = html.escape(challenge or "")
    if state == "pending":
        body = """<h1>Sign in to Kesa</h1><p>Signing in the Kesa app on this computer.</p>
<form method="post" action="/app/signin?c=%s"><button id="signin" type="submit">Sign in</button></form>""" % c
    elif state == "done":
        body = """<h1>You're signed in</h1><p>Go back to the app to keep playing.</p>
<p><a class="button" id="open-app" href="kesa://open/">Open Kesa app</a></p>"""
    else:
        body = "<h1>This sign-in has ended</h1><p>Start signing in again from the Kesa app.</p>"
    return layout("Sign in", body, signed_in)


def finish_failed(signed_in):
    return layout("Sign in", "<h1>This sign-in link has expired</h1><p>Sign in again from the Kesa app.</p>",
                  signed_in)


def not_found(signed_in):
    return layout("Not found", "<h1>Not found</h1><p><a href=\"/\">Back to the games</a></p>", signed_in)


def play(slug):
    """The game itself, served by the other host into the game page's frame."""
    return ("""<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>
<style>html,body{margin:0;height:100%%;background:#000}canvas{display:block;width:100%%;height:100%%}</style>
</head><body><canvas id="c"></canvas><script>
const c = document.getElementById('c'), g = c.getContext('2d');
function frame(t) {
  c.width = c.clientWidth; c.height = c.clientHeight;
  g.fillStyle = '#05060a'; g.fillRect(0, 0, c.width, c.height);
  for (let i = 0; i < 6; i++) {
    const a = t / 900 + i * Math.PI / 3, r = Math.min(c.width, c.height) / 3;
    g.fillStyle = 'hsl(' + (i * 60) + ',80%%,60%%)';
    g.beginPath(); g.arc(c.width / 2 + Math.cos(a) * r, c.height / 2 + Math.sin(a) * r, 14, 0, 7); g.fill();
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body></html>
""" % html.escape(slug)).encode("utf-8")


def trap():
    """Another host's page that must never load in the app's view: if its script runs, it asks
    its own host for /trap/ran, which the request record shows."""
    return b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Elsewhere</title></head>
<body><p>Another host.</p><script>fetch("/trap/ran?" + encodeURIComponent(location.search));</script></body></html>
"""


ROBOTS = b"User-agent: *\nAllow: /\n"
