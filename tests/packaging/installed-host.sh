#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed
# host as a user would, without LD_LIBRARY_PATH: its help, then a short
# start on a fresh profile, which must install the five certificate
# authorities shipped with the installed extension; then with the console.
#   installed-host.sh BUILD USERS_DOMAIN HUBS_DOMAIN
set -euo pipefail
build=$1; users=${2:-users.ovelandi.org}; hubs=${3:-hubs.ovelandi.org}
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
prefix=$dir/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH
certificates=$prefix/share/ovelandi/extension/certificates

# The authorities come without their keys.
if find "$prefix" -name '*.key' -o -name '*.pem' | grep -q .; then
  echo "private keys were installed:"; find "$prefix" -name '*.key' -o -name '*.pem'; exit 1
fi

# libgomp, which FreeImage pulls in through libraw, allocates in its
# initialiser; unloaded with the module before any start-up, those bytes
# read as leaked to a sanitized host.
if ! help=$(ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/ovhost" --help 2>&1); then
  echo "ovhost --help failed: $help"; exit 1
fi
for want in "usage: ovhost" "-ovlogseverity"; do
  grep -q -- "$want" <<<"$help" || { echo "ovhost --help does not mention $want:"; echo "$help"; exit 1; }
done

profile=$dir/profile
if ! run=$("$prefix/bin/ovhost" --profile "$profile" --exit-after 500 </dev/null 2>&1); then
  echo "the installed host did not run:"; echo "$run"; exit 1
fi
extension=$(realpath "$prefix/share/ovelandi/extension")
grep -qxF "ovhost: extension $extension" <<<"$run" ||
  { echo "the installed host did not take the installed extension:"; echo "$run"; exit 1; }

# Each nickname holds exactly the certificate that was installed.
for pair in "root.ovelandi.org:Root" "$users:Users" "groups.ovelandi.org:Groups" \
            "registrators.ovelandi.org:Registrators" "$hubs:Hubs"; do
  nickname=${pair%%:*}; file=$certificates/Ovelandi${pair#*:}CA.crt
  [ -f "$file" ] || { echo "not installed: $file"; exit 1; }
  if ! certutil -L -d "sql:$profile" -n "$nickname" -r >"$dir/found.der" 2>"$dir/certutil.err"; then
    echo "the profile has no authority $nickname:"; cat "$dir/certutil.err"; certutil -L -d "sql:$profile"; exit 1
  fi
  cmp -s "$dir/found.der" "$file" || { echo "$nickname is not the installed $file"; exit 1; }
done
# The console front end loads from beside the module, without a library
# path, and reports a profile that is not signed up.
module=$(find "$prefix" -name libovelandi.so | head -1)
console=$(find "$prefix" -name libovconsole.so | head -1)
[ -n "$console" ] || { echo "the console module was not installed"; exit 1; }
if ! run=$(ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/ovhost" --profile "$dir/console" --module "$module" \
      --module "$console" --exit-after 2000 </dev/null 2>&1); then
  echo "the installed host did not run with the console:"; echo "$run"; exit 1
fi
grep -qxF "not registered: sign up with --sign-up NAME EMAIL" <<<"$run" ||
  { echo "the installed console did not report the profile:"; echo "$run"; exit 1; }
echo "the installed host runs and installs its five authorities"
