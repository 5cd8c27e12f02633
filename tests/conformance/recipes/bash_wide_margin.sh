# bash (readline) editing a line of wide characters across the right margin: a wide character
# that does not fit moves to the next row, and moving back over it.
COLS=30 ROWS=8
setup() { echo "PS1='\$ '" > rc; }
CMD='bash --rcfile rc -i'
drive() {
  wait_for '$'
  text 'echo 漢字とかなカナ混じりの文を画面の端まで書く😀と'
  keys C-b C-b C-b C-b C-b C-b C-b C-b C-b C-b C-b C-b; keys BSpace; text 'x'
  settle
}
