# tabs(1) setting stops every 4, then every 10, and text aligned on them.
CMD='tabs -4; printf "a\tb\tc\td\n"; tabs 3,9,20; printf "x\ty\tz\n1\t2\t3\t4\n"; tabs -8'
drive() { wait_for '4'; settle; }
