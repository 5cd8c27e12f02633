# nano editing a file: title bar, shortcut list, typed text, a search prompt.
setup() { printf 'first line\nsecond line\nthird line\n' > notes.txt; }
CMD='nano notes.txt'
drive() {
  wait_for 'first line'
  keys Down; text 'typed in nano '; keys C-w; text 'third'
  settle
}
