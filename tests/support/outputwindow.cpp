/*
 * Gives the window a fixed size in pixels, whereas the output box is positioned in pixels but
 * sized through its twips setters.
 */
#include "tests/support/outputwindow.h"

#include "widgets/picturebox.h"
#include "window/formlayout.h"

#include <QWidget>

void arrangeOutputWindow(QWidget &window, PictureBox &picOutput, PictureBox &picTemp)
{
    using namespace FormLayout;
    window.setFixedSize(pixelsOf(kClientArea).size());
    picOutput.move(pixelsOf(kOutputBox).topLeft());
    picOutput.setTwipsWidth(float(kOutputBox.width));
    picOutput.setTwipsHeight(float(kOutputBox.height));
    picTemp.hide();
}
