# vttest: insert and delete line (IL, DL).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 0 'Screen accordion'; }
