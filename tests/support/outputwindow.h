#pragma once

class PictureBox;
class QWidget;

// The window in small: its client area and the output box at their design places and sizes, and
// the hidden drawing surface beside it.
void arrangeOutputWindow(QWidget &window, PictureBox &picOutput, PictureBox &picTemp);
