# bash (readline) editing a command line longer than the screen width: typing across the margin,
# moving back over it, deleting and inserting.
COLS=40 ROWS=10
setup() { echo "PS1='\$ '" > rc; }
CMD='bash --rcfile rc -i'
drive() {
  wait_for '$'
  text 'echo the quick brown fox jumps over the lazy dog and keeps on running far away'
  keys C-a; keys M-f M-f M-f; text 'INSERTED '; keys C-e; keys BSpace BSpace BSpace
  keys C-b C-b C-b C-b C-b C-b C-b C-b C-b C-b
  settle
}
