# git log --graph with colours and a merge.
setup() {
  export GIT_AUTHOR_NAME=Ann GIT_AUTHOR_EMAIL=a@example.org GIT_COMMITTER_NAME=Ann
  export GIT_COMMITTER_EMAIL=a@example.org GIT_AUTHOR_DATE='2024-01-02T03:04:05Z'
  export GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'
  git init -q -b main . && echo 1 > f && git add f && git commit -qm first
  git checkout -qb topic && echo 2 >> f && git commit -qam 'topic work'
  git checkout -q main && echo x > g && git add g && git commit -qm 'main work'
  git merge -q --no-edit topic
}
CMD='git -c color.ui=always log --graph --oneline --decorate --all | cat; git -c color.ui=always log --graph --stat -2 | cat'
drive() { wait_for 'Merge'; settle; }
