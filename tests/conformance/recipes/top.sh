# top in batch-free interactive mode, two refreshes.
CMD='top -d 3 -p $$'
drive() { wait_for 'PID'; sleep 3.5; }
