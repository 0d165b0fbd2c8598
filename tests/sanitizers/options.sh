# The runtime options of the AddressSanitizer/UBSan build, for everything that runs from it (the
# native units, the host-side tests, the fuzz targets, and the test discovery during the build).
# Sourced by scripts/test.sh and tests/fuzz/run-fuzzers.sh.
_vorla_sanitizers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Any report ends the program with an error; UBSan's included (it would only warn by default).
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:suppressions=$_vorla_sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$_vorla_sanitizers/lsan.supp:print_suppressions=0"
unset _vorla_sanitizers
