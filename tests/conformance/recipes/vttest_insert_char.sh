# vttest: ANSI insert character (ICH).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 6 'Insert Character'; }
