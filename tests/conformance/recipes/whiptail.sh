# whiptail: a yes/no box.
CMD='whiptail --title Question --yesno "Keep going?" 10 40'
drive() { wait_for 'Keep going'; keys Tab; settle; }
