#include "tests/support/renderrig.h"

RenderRig::RenderRig()
{
    window.setFixedSize(264, 352);
    picOutput.move(160, 8);
    picOutput.setTwipsWidth(1455);
    picOutput.setTwipsHeight(5055);
    picTemp.hide();
    renderer.CaptureMargins();
}
