# Midnight Commander: two panels, menu and key bar.
setup() { mkdir -p dir/sub; touch dir/a.txt dir/b.txt; }
CMD='mc --nosubshell dir dir/sub'
drive() { wait_for 'a.txt'; keys Down; settle; }
