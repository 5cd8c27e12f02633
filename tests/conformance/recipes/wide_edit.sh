# Editing over wide characters: overwriting the left half, a wide character that does not fit at
# the margin, erasing and inserting at a character's edge, moving back over wide characters.
# Writing into the right half is left to the core's tables: tmux 3.3 keeps the left half there,
# where xterm blanks it.
COLS=12 ROWS=8
CMD='printf "漢字漢字\r\033[2Cb\n0123456789A漢\n\n漢字漢字\r\033[4C\033[K\n漢字漢字\r\033[2C\033[@c\n中文\033[1D\033[1Dx"'
drive() { wait_for 'c'; settle; }
