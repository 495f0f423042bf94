#include "tests/support/outputwindow.h"

#include "widgets/picturebox.h"

#include <QWidget>

void arrangeOutputWindow(QWidget &window, PictureBox &picOutput, PictureBox &picTemp)
{
    window.setFixedSize(264, 352);
    picOutput.move(160, 8);
    picOutput.setTwipsWidth(1455);
    picOutput.setTwipsHeight(5055);
    picTemp.hide();
}
