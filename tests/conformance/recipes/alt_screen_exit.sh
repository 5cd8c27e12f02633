# Leaving the alternate screen: vim and less come and go, the shell's screen and cursor return.
COLS=60 ROWS=12
setup() { seq 1 40 > nums.txt; }
CMD='printf "\033[41mbefore\033[0m\n"; seq 3; vim -N -u NONE -i NONE nums.txt; echo between; less nums.txt; printf "after\033[44m\033[K\033[0m"'
drive() {
  wait_for '40L'
  text 'dd'; text ':q!'; keys Enter
  sleep 1; settle  # less starts, showing the file from its first line
  keys Space; keys q
  wait_for after
  settle
}
