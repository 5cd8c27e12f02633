# tput-driven editing: cup, el, ed, ich, dch, il, dl, scroll regions, colours, standout.
CMD='clear; for i in 1 2 3 4 5 6 7 8; do echo "row $i of the screen"; done
tput cup 1 4; tput setab 4; tput el; tput sgr0
tput cup 2 0; tput ich 3; printf ">>"; tput cup 3 2; tput dch 4
tput cup 4 0; tput il 2; printf "inserted"; tput cup 7 0; tput dl 1
tput csr 2 6; tput cup 6 0; printf "\n\nscrolled"; tput csr 0 23
tput cup 9 10; tput smso; printf "standout"; tput rmso; tput setab 2; tput ed; tput sgr0
tput cup 12 0; tput setaf 1; printf "red"; tput sgr0; tput hpa 30; printf "col30"; tput cup 13 0'
drive() { wait_for 'col30'; settle; }
