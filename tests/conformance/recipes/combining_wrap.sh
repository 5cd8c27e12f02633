# Combining marks on the last column with a wrap pending, after a wide character, and on a
# character that wrapped to the next row.
COLS=10 ROWS=6
CMD='printf "abcdefghij\xcc\x81k\n漢\xcc\x81x\n123456789漢\xcc\x88z\n"'
drive() { wait_for z; settle; }
