/*
 * Arranges the window before capturing margins, so they reflect that layout.
 */
#include "tests/support/renderrig.h"

#include "tests/support/outputwindow.h"

RenderRig::RenderRig()
{
    arrangeOutputWindow(window, picOutput, picTemp);
    fit.CaptureMargins();
}
