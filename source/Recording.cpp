#include "MainComponent.h"

//==============================================================================
void MainComponent::changeFolderClicked() {}
void MainComponent::recordClicked() {}
void MainComponent::doStop (bool) {}
void MainComponent::CleanWriters() {}
