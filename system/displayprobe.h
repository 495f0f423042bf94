#pragma once

// Whether the window system can be reached before Qt tries it, which would abort with a long
// message: on X11 and Wayland desktops the session names its display in the environment;
// Windows always has its desktop.
namespace DisplayProbe {

bool available();

} // namespace DisplayProbe
