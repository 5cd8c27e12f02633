# vttest: the border of cursor movements (CUP, CUF, CUB, IND, RI, NEL, DECALN).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 1 0 'Push <RETURN>'; }
