#!/bin/sh
# The Linux kesa-probe and the Windows one under Wine give the same answers to the same lines
# for the commands that depend on no system: probe_same.sh LINUX_PROBE WINE_RUNNER... WINDOWS_PROBE
set -eu
linux=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
site=https://kesa.localhost:8443
cat > "$dir/url" <<LINES
{"input": "https://u:p@Kesa.GG:8443/a/../b?q#f"}
{"input": "../c", "base": "kesa://open/a/b"}
{"input": "http://[::1]:80/%7e?x y#z"}
{"input": "https://xn--caf-dma.example/"}
{"input": "not a url"}
LINES
cat > "$dir/nav-site" <<LINES
{"url": "$site/app/native/update-now"}
{"url": "$site/games/x"}
{"url": "https://example.com/"}
{"url": "mailto:help@kesa.gg"}
{"url": "$site/app/signin"}
LINES
# Each system has its own local page origin: the title bar's lines name each probe's own.
cat > "$dir/nav-bar" <<LINES
{"url": "LOCAL/native/update-now"}
{"url": "https://example.com/"}
LINES
cat > "$dir/deep-link" <<LINES
{"link": "kesa://open/games/x"}
{"link": "kesa://open/%2e%2e/app/native/update-now"}
{"link": "https://example.com"}
LINES
# Release documents whose answer no profile's installer path decides.
cat > "$dir/release" <<LINES
{"doc": {"version": "x"}}
{"doc": {"version": "0.3.5", "url": "https://example.com/x", "sha256": "ab", "size": 5}}
{"doc": [1]}
LINES
cat > "$dir/staged" <<LINES
{"text": "{\"version\":\"0.3.5\",\"sha256\":\"ab\",\"size\":5,\"tried\":false}"}
{"text": "{"}
LINES
status=0
local_origin() { echo '{}' | "$@" config | python3 -c 'import json, sys; print(json.load(sys.stdin)["local_origin"])'; }
sed "s|LOCAL|$(local_origin "$linux")|" "$dir/nav-bar" > "$dir/nav-bar.in.linux"
sed "s|LOCAL|$(local_origin "$@")|" "$dir/nav-bar" > "$dir/nav-bar.in.windows"
for command in url nav-site deep-link release staged; do
  cp "$dir/$command" "$dir/$command.in.linux"
  cp "$dir/$command" "$dir/$command.in.windows"
done
for command in url nav-site nav-bar deep-link release staged; do
  "$linux" "$command" < "$dir/$command.in.linux" > "$dir/$command.linux"
  "$@" "$command" < "$dir/$command.in.windows" > "$dir/$command.windows"
  if ! cmp -s "$dir/$command.linux" "$dir/$command.windows"; then
    echo "kesa-probe $command answers differently:"
    diff "$dir/$command.linux" "$dir/$command.windows" || true
    status=1
  fi
done
exit $status
