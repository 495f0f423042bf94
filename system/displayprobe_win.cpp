#include "system/displayprobe.h"

bool DisplayProbe::available()
{
    return true;
}
