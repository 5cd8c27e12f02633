# git diff with colours, including coloured whitespace errors.
setup() {
  export GIT_AUTHOR_NAME=Ann GIT_AUTHOR_EMAIL=a@example.org GIT_COMMITTER_NAME=Ann
  export GIT_COMMITTER_EMAIL=a@example.org
  git init -q -b main . && printf 'alpha\nbeta\ngamma\ndelta\n' > f.txt && git add f.txt
  git commit -qm first
  printf 'alpha\nBETA  \ngamma\n\tnew line\n' > f.txt
}
CMD='git -c color.ui=always diff | cat; git -c color.ui=always diff --word-diff=color | cat'
drive() { wait_for 'new line'; settle; }
