#include "XdgFolders.h"

namespace core
{

juce::File xdgFolder (const juce::String& value, const juce::File& otherwise)
{
    // juce::File takes "~/..." as the home folder, so only a leading '/' is taken as absolute.
    return value.startsWithChar ('/') ? juce::File (value) : otherwise;
}

} // namespace core
