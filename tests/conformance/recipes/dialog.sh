# dialog: a menu box with line-drawing borders on a coloured backdrop.
CMD='dialog --title Pick --menu "Choose one" 15 40 4 a Apples b Bananas c Cherries'
drive() { wait_for 'Choose one'; keys Down; settle; }
