#pragma once

#include <juce_core/juce_core.h>

namespace core
{

//==============================================================================
/** The folder an XDG base-directory variable (XDG_CONFIG_HOME, XDG_CACHE_HOME, ...) names:
    its value when that is an absolute path, `otherwise` when it is empty or relative. The
    XDG rules call a relative value invalid and say to ignore it; "~" counts as relative,
    since no shell has expanded it.
*/
juce::File xdgFolder (const juce::String& value, const juce::File& otherwise);

} // namespace core
