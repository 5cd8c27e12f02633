# vttest: setting and clearing tab stops (HTS, TBC).
source "$(dirname "${BASH_SOURCE[0]}")/vttest.inc"
drive() { vttest_screen 2 1 'TAB setting'; }
