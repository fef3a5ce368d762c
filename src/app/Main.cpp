// The program's entry: the framework's standard application start with our application object.
#include "app/PluginHostApp.h"

START_JUCE_APPLICATION (quarniva::PluginHostApp)
