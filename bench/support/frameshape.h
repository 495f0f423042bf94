#pragma once

#include <string>

// A frame's size in pixels and the cell each pixel is drawn as, named as "96x32/cell10x20".
struct FrameShape
{
    int width;
    int height;
    int cellWidth;
    int cellHeight;

    std::string name() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + "/cell"
            + std::to_string(cellWidth) + "x" + std::to_string(cellHeight);
    }
};
