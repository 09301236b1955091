#include "WindowHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <memory>

void setNativeSizeLimits (void* nativeWindowHandle, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    if (nativeWindowHandle == nullptr)
        return;

    // A connection of our own: the property lives on the server, whoever sets it.
    std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
        return;

    const auto window = (Window) (std::uintptr_t) nativeWindowHandle;
    XSizeHints hints {};
    long supplied = 0;
    XGetWMNormalHints (display.get(), window, &hints, &supplied);

    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = minWidth;
    hints.min_height = minHeight;
    hints.max_width = maxWidth;
    hints.max_height = maxHeight;
    XSetWMNormalHints (display.get(), window, &hints);
    XFlush (display.get());
}
