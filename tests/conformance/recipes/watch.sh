# watch redrawing a command's output with a header.
setup() { printf 'alpha\nbeta\ngamma\n' > data.txt; }
CMD='watch -n 3 cat data.txt'
drive() { wait_for gamma; sleep 3.5; }
