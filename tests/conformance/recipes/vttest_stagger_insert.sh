# vttest: insert character, staggering the right column.
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 5 'staggered'; }
