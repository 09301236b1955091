#include "MainComponent.h"

//==============================================================================
void MainComponent::timerCallback() {}
