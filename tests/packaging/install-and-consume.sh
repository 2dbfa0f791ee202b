#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds and runs a
# program that finds the package with find_package(Ovelandi) and links
# Ovelandi::ovelandi alone, the same program built from the pkg-config file
# alone, and checks the module's exported symbols.
set -euo pipefail
build=$1; src=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
mkdir -p "$prefix/src"
cp "$src/ConsumerMain.cpp" "$prefix/src/main.cpp"
cat > "$prefix/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Ovelandi REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer Ovelandi::ovelandi)
target_compile_definitions(consumer PRIVATE OV_CONSUMER_MODULE="$<TARGET_FILE:Ovelandi::module>"
                                            OV_CONSUMER_EXTENSION="${OVELANDI_EXTENSION_DIR}")
CMAKE
cmake -S "$prefix/src" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DCMAKE_CXX_FLAGS="${CONSUMER_FLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_FLAGS:-}" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer" || { echo "the CMake consumer failed ($?)"; exit 1; }

export PKG_CONFIG_PATH="$prefix/usr/lib/pkgconfig"
pkg-config --libs ovelandi | grep -q -- -lovplatform
module=$(pkg-config --variable=module ovelandi)
extension=$(pkg-config --variable=extensiondir ovelandi)
[ -f "$module" ] || { echo "pkg-config names a module that is not there: $module"; exit 1; }
[ -d "$extension/chrome" ] || { echo "pkg-config names an extension that is not there: $extension"; exit 1; }
# shellcheck disable=SC2046
${CXX:-c++} -std=c++20 ${CONSUMER_FLAGS:-} -o "$prefix/pc-consumer" "$prefix/src/main.cpp" \
  -DOV_CONSUMER_MODULE="\"$module\"" -DOV_CONSUMER_EXTENSION="\"$extension\"" \
  $(pkg-config --cflags --libs ovelandi) -Wl,-rpath,"$(pkg-config --variable=libdir ovelandi)"
"$prefix/pc-consumer" || { echo "the pkg-config consumer failed ($?)"; exit 1; }

exported=$(nm -D --defined-only "$prefix/usr/lib/libovelandi.so" | awk '$2 ~ /[TW]/ {print $3}' | grep -v '^_' | sort | tr '\n' ' ')
# The module exports its entry and the logging API, nothing else.
allowed=" NSGetModule OV_LogClose OV_LogDisposeLink OV_LogInit OV_LogIsRuntimeEnabled OV_LogJoint OV_LogMessage OV_LogNameThread OV_LogScreen OV_LogScreenAll OV_LogSetFileLimit OV_LogSetOutputSeverity OV_LogSplit "
case "$exported" in NSGetModule*) ;; *) echo "module does not export NSGetModule: $exported"; exit 1;; esac
for sym in $exported; do
  case "$allowed" in *" $sym "*) ;; *) echo "module exports $sym"; exit 1;; esac
done
echo "installed, found and used"
