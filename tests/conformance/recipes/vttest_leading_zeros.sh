# vttest: leading zeros in escape sequences.
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 1 5 'correct sentence'; }
