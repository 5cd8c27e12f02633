# vttest: insert mode (IRM).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 2 'Insert Mode'; }
