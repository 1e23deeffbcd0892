// Tells the test what the page saw: a request for report/<json> on the local scheme, which
// the harness prints.
function report(data) {
  fetch("kesa-ui://localhost/report/" + encodeURIComponent(JSON.stringify(data)), { mode: "no-cors" }).catch(() => {});
}
// Registered before any later script of the page: a blocked inline script's event is queued
// while the parser waits for the next script file.
document.addEventListener("securitypolicyviolation", (e) =>
  report({ violation: e.blockedURI, directive: e.effectiveDirective }));
window.call = async function (command) {
  try {
    const answer = await window.webkit.messageHandlers.kesa.postMessage(command);
    report({ call: command, answer: answer });
  } catch (e) {
    report({ call: command, refused: true });
  }
};
addEventListener("keydown", (e) => report({ page_key: e.key, ctrl: e.ctrlKey, alt: e.altKey }));
