# less paging a file longer than the screen, scrolled, with a search highlight.
setup() { seq -f 'line %g of a long file to page through' 1 200 > long.txt; }
CMD='less long.txt'
drive() {
  wait_for 'line 1 of'
  keys Space; keys j j j
  text '/line 3'; keys Enter
  keys k k k
  settle
}
