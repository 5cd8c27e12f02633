# ncdu browsing a small tree.
setup() {
  mkdir -p tree/big tree/small
  head -c 200000 /dev/zero > tree/big/blob
  head -c 3000 /dev/zero > tree/small/bit
}
CMD='ncdu --color dark tree'
drive() { wait_for 'big'; keys Down; settle; }
