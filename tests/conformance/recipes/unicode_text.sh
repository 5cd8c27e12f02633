# Accents (precomposed and combining), CJK and emoji, including a wide character at the margin.
COLS=20 ROWS=10
NOTE="Emoji are ones the C library and Unicode both give two cells; tmux joins no ZWJ sequence."
setup() {
  printf 'café cafe\xcc\x81 naïve\n漢字とかなカナ\n😀😃 ok 🚀\n0123456789012345678漢x\ne\xcc\x81\xcc\x81 a\xcc\xa3\n' > text.txt
}
CMD='cat text.txt; printf "\033[44mblue\033[K\033[0m\n"'
drive() { wait_for blue; }
