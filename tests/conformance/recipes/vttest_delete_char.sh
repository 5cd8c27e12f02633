# vttest: delete character (DCH).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 8 3 'Delete Character'; }
