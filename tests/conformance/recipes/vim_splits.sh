# vim with syntax colours, a coloured Normal background (erased by back-colour erase) and splits.
setup() {
  cat > hello.c <<'C'
#include <stdio.h>

/* Greets. */
int main(int argc, char **argv) {
    for (int i = 0; i < argc; ++i)
        printf("hello %s\n", argv[i]);
    return 0;
}
C
}
CMD='vim -N -u NONE -i NONE -c "syntax on" -c "hi Normal ctermfg=252 ctermbg=17" -c "set number laststatus=2" hello.c'
drive() {
  wait_for 'Greets'
  text ':split'; keys Enter
  text ':vsplit'; keys Enter
  keys C-w j; text 'jjjA // loop'; keys Escape
  settle
}
