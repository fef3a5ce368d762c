#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    The application's look: JUCE's version-4 look on black, with square dark-cyan buttons,
    outlined tick boxes, small slider text boxes, plain tooltips and a circular progress
    indicator.

    One shared instance (getInstance) serves the application and the block editors; some
    editors and every RangeSlider own a private instance, which looks the same.

    Threads: message thread only.
*/
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    /** The shared instance, created on the first call. */
    static CustomLookAndFeel* getInstance();
    /** Deletes the shared instance (shut-down, once nothing uses it any more). */
    static void deleteInstance();

    /** The program's monospaced typeface (Noto Sans Mono, compiled in), made on the first
        call and kept for the rest of the run. */
    static juce::Typeface::Ptr getDroidFont();
    /** That typeface at a height. */
    static juce::Font getDroidFont (float height);

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;

    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;

    juce::Label* createSliderTextBox (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

    /** JUCE's message box, with its icon wholly inside the box (JUCE's own hangs over the
        top-left corner and is cut off there). */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    /** Where drawAlertBox puts the icon in a box of this size. */
    static juce::Rectangle<int> getAlertIconArea (juce::Rectangle<int> boxBounds);

    static constexpr float tooltipFontHeight = 13.0f;
    static constexpr float tooltipMaxWidth = 390.0f;
    static constexpr float sliderTextBoxFontHeight = 10.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};

} // namespace quarniva
