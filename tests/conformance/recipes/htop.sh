# htop: meters, coloured process list, function-key bar.
CMD='htop -d 100 -p $$'
drive() { wait_for 'PID'; sleep 1; settle; }
