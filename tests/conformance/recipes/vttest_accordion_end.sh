# vttest: what insert and delete line leave.
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 1 'Top line: A'; }
