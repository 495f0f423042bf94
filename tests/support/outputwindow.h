#pragma once

class PictureBox;
class QWidget;

// The window in small: 3960 x 5280 twips, the output box at (2400, 120) twips, 1455 x 5055, and
// the hidden drawing surface beside it.
void arrangeOutputWindow(QWidget &window, PictureBox &picOutput, PictureBox &picTemp);
