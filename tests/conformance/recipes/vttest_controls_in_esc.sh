# vttest: control characters inside escape sequences.
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 1 4 'four identical'; }
