#!/usr/bin/env bash
# Runs the README's folder-sharing demo as it is written, in a mount
# namespace of its own (run under `unshare -m`): /tmp is a fresh tmpfs, the
# source tree is seen through an overlay whose writes (the stand-in's
# directory, the authorities) go with the namespace, and HOME is a new
# folder holding the Pictures to share. Prints what it checked; exits 0
# when every check held.
#   readme_demo.sh SOURCE_DIR
set -euo pipefail
src=$1
mount --make-rprivate /
# The tree may lie under /tmp, which the tmpfs below covers: the overlay
# reads it through a view taken first (on a tmpfs of the namespace's own).
mount -t tmpfs ov-demo-source /mnt
mkdir /mnt/source
mount --bind "$src" /mnt/source
mount -t tmpfs ov-demo /tmp
mkdir -p "$src" /tmp/.overlay/upper /tmp/.overlay/work
mount -t overlay ov-demo -o "lowerdir=/mnt/source,upperdir=/tmp/.overlay/upper,workdir=/tmp/.overlay/work" "$src"
export HOME=/tmp/.home
mkdir -p "$HOME/Pictures/holiday"
# A sub-folder, an image, a video and text.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9cc`\0\2\0\0\5\0\1z^\xab?\0\0\0\0IEND\xaeB`\x82' \
  >"$HOME/Pictures/dot.png"
head -c 3145745 /dev/urandom >"$HOME/Pictures/holiday/clip.mp4"
head -c 204800 /dev/urandom >"$HOME/Pictures/holiday/beach.jpg"
echo "the beach was warm" >"$HOME/Pictures/notes.txt"
cd "$src"

# The demo: the block after the "Sharing a folder" heading.
mapfile -t demo < <(awk '/^## Sharing a folder/{f=1} f&&/^```$/{n++; next} f&&n==1' README.md)
[ "${#demo[@]}" -eq 4 ] || { echo "the README's demo has ${#demo[@]} lines, not 4"; exit 1; }

pids=()
stop() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT
# Waits for a line in a file; 120 s at most.
await() {
  local file=$1 line=$2
  for _ in $(seq 1200); do
    grep -qxF -- "$line" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no line '$line' in $file:"; tail -40 "$file"
  return 1
}

bash -c "${demo[0]}" >/tmp/.operator.out 2>&1 &
pids+=($!)
await /tmp/.operator.out "operator ready"
bash -c "${demo[1]}"
bash -c "${demo[2]}" </dev/null >/tmp/.alice.out 2>&1 &
pids+=($!)
bash -c "${demo[3]}" </dev/null >/tmp/.bob.out 2>&1 &
pids+=($!)

await /tmp/.alice.out 'sharing "Pictures" with bob: 4 of 4 imported'
await /tmp/.alice.out 'share "Pictures" sent to bob'
await /tmp/.bob.out 'downloaded "Pictures" to /tmp/got/Pictures'
await /tmp/.alice.out 'bob downloaded "Pictures"'
grep -qxF 'alice shared "Pictures": 4 files, 3.2 MB' /tmp/.bob.out || { echo "no announcement"; cat /tmp/.bob.out; exit 1; }
grep -qE '^ +3\.2 MB of +3\.2 MB, +[0-9.]+ (KB|MB)/sec \(100%\)$' /tmp/.bob.out || { echo "no progress line"; cat /tmp/.bob.out; exit 1; }
bytes=$((68 + 3145745 + 204800 + 19))
grep -qxF "received Pictures alice@users.ovelandi.org 4 $bytes $bytes" /tmp/bob/ovelandi/status ||
  { echo "bob's status:"; cat /tmp/bob/ovelandi/status; exit 1; }
grep -qxF "share Pictures - 0" /tmp/alice/ovelandi/status || { echo "alice's status:"; cat /tmp/alice/ovelandi/status; exit 1; }
diff -r ~/Pictures /tmp/got/Pictures
echo "demo ran as written"
