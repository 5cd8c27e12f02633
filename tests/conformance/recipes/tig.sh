# tig's main view and a split diff view.
setup() {
  export GIT_AUTHOR_NAME=Ann GIT_AUTHOR_EMAIL=a@example.org GIT_COMMITTER_NAME=Ann
  export GIT_COMMITTER_EMAIL=a@example.org GIT_AUTHOR_DATE='2024-01-02T03:04:05Z'
  export GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'
  git init -q -b main . && printf 'one\ntwo\n' > f.txt && git add f.txt && git commit -qm first
  printf 'one\n2\nthree\n' > f.txt && git commit -qam 'second change'
  git checkout -qb topic && echo topic >> f.txt && git commit -qam 'on topic'
  git checkout -q main && echo main > g.txt && git add g.txt && git commit -qm 'on main'
  git merge -q --no-edit topic
}
CMD='tig --all'
drive() { wait_for 'on topic'; keys Down; keys Enter; settle; }
