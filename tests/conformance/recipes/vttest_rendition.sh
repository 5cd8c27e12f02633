# vttest: the graphic rendition pattern (SGR).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 2 12 'Graphic rendition'; }
