#include "app/MainWindow.h"

namespace quarniva
{

class Application final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Quarniva Plexadra"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override { mainWindow = nullptr; }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};

} // namespace quarniva

START_JUCE_APPLICATION (quarniva::Application)
