# ls --color in columns, with wide (CJK and emoji) file names.
setup() {
  mkdir d && cd d || return
  touch 漢字のファイル.txt 'résumé.pdf' 😀smile.sh plain.c 中文目录 archive.tar.gz
  mkdir 目录 src && chmod +x 😀smile.sh && ln -s plain.c link.c
}
CMD='cd d && ls --color=always -C; ls --color=always -go --time-style=+'
drive() { wait_for 'plain.c'; settle; }
