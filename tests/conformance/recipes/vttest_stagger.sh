# vttest: delete character, staggering the right column.
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 4 'staggered'; }
