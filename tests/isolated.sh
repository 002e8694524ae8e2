#!/usr/bin/env bash
# Runs one test program with its own HOME, XDG folders and provider profile in a fresh
# temporary directory, under the offscreen Qt platform, and removes the directory after.
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/quillow-test.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache" "$sandbox/runtime" "$sandbox/tmp"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$sandbox/config"
export XDG_DATA_HOME="$sandbox/data"
export XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export VORRE_PROFILE="$sandbox/config/vorre/profile.ini"
export TMPDIR="$sandbox/tmp"
export QUILLOW_TEST_SANDBOX="$sandbox"
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8
# Sanitized builds: the first error ends the program with its stack; leaks of our own code
# fail the test, the process-long allocations of third-party libraries are suppressed.
# intercept_tls_get_addr=0: the provider library is loaded with dlopen, and the leak checker
# of Debian 12's sanitizer runtime can read a bogus range for such a library's thread-local
# block at exit and crash in its tracer ("Tracer caught signal 11"), failing a test that
# passed; static thread-local storage is still scanned.
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}
"$@"
