# man with bold and underlined text through less.
CMD='MANWIDTH=80 man 1 ls'
drive() { wait_for 'NAME'; keys Space; settle; }
