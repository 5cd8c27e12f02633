# vttest: autowrap on and off (DECAWM).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 2 0 'three identical'; }
