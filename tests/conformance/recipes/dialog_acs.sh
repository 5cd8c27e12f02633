# dialog in the C locale: curses draws its boxes with the DEC line-drawing set (ESC ( 0).
CMD='LANG=C LC_ALL=C dialog --title Options --checklist "Pick some" 14 44 4 1 One on 2 Two off 3 Three on'
drive() { wait_for 'Pick some'; keys Down; keys Space; settle; }
