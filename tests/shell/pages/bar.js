window.probe = function (url) {
  fetch(url, { mode: "no-cors" }).then(() => report({ fetched: url }), () => report({ fetch_failed: url }));
};
window.head = function (path) {
  fetch(path).then((r) => report({ path: path, status: r.status, type: r.headers.get("content-type"),
                                   csp: r.headers.get("content-security-policy") }));
};
report({ loaded: location.href, style: getComputedStyle(document.getElementById("styled")).width,
         webkit: typeof window.webkit });
