#pragma once

#include <juce_core/juce_core.h>

/** This test process's own folder under the system's temporary folder, for files the test
    writes and reads back. ctest runs test processes side by side, so a fixed name in the
    shared temporary folder would be written by two tests at once. Removed when the
    process ends. */
juce::File testScratchFolder();
