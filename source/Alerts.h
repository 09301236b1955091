#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows a message box with the default button and returns at once. (JUCE runs an
    "async" box modally when it has no callback and modal loops are permitted.) */
inline void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (icon, title, message, {}, nullptr,
                                            juce::ModalCallbackFunction::create ([] (int) {}));
}
