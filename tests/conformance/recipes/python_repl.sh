# The Python REPL: output, a traceback, and an input line past the margin.
COLS=60 ROWS=16
CMD='/usr/bin/python3 -q'
drive() {
  wait_for '>>>'
  text 'print("\n".join(str(i * i) for i in range(5)))'; keys Enter
  text '1/0'; keys Enter
  text 'x = "a long string that goes past the right margin of this screen for sure"'
  keys Enter; text 'x.upper()'; keys Enter
  settle
}
