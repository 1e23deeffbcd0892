# The two KesaSetup.exe the Windows installer tests use, and the build's application id and
# site origin; sourced, with `src` set. KESA_SETUP_034 and KESA_SETUP_035 may name installers
# built before; otherwise scripts/package.sh builds them from the win-dev preset, whose stand-in
# views need its test hooks.
setup34=${KESA_SETUP_034:-$("$src/scripts/package.sh" --target windows --preset win-dev --version 0.3.4 | tail -n 1)} || exit 1
setup35=${KESA_SETUP_035:-$("$src/scripts/package.sh" --target windows --preset win-dev --version 0.3.5 | tail -n 1)} || exit 1
config="$src/build/package-win-dev-0.3.4/generated/build_config.h"
app_id=$(sed -n 's/.*APP_ID = "\(.*\)";/\1/p' "$config")
site=$(sed -n 's/.*SITE_ORIGIN = "\(.*\)";/\1/p' "$config")
[ -n "$app_id" ] && [ -n "$site" ] || { echo "no app id or site origin in $config"; exit 1; }
