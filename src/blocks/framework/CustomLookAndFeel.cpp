/*
 * Supplies the program's drawing rules as a LookAndFeel_V4 subclass: the constructor sets colours
 * once, and each override draws one kind of control from those colours and the control's own. One
 * instance is shared through a function-local owner that getInstance fills on demand. Tooltip
 * sizing and drawing go through the same layout, so the bounds measured fit what is painted.
 * drawAlertBox places its icon with getAlertIconArea and cuts the sign out of the icon's shape.
 */
#include "blocks/framework/CustomLookAndFeel.h"

#include <QuarnivaResources.h>

namespace quarniva
{

namespace
{
    // Once deleteInstance has reset this owner, a later getInstance builds a fresh instance.
    std::unique_ptr<CustomLookAndFeel>& sharedInstance()
    {
        static std::unique_ptr<CustomLookAndFeel> instance;
        return instance;
    }

    // Sizing and drawing both use this layout, so measured and drawn text wrap alike: centred
    // lines of balanced length, never wider than tooltipMaxWidth.
    juce::TextLayout layoutTooltip (const juce::String& text, juce::Colour colour)
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::centred);
        s.append (text, juce::Font (CustomLookAndFeel::tooltipFontHeight), colour);

        juce::TextLayout layout;
        layout.createLayoutWithBalancedLineLengths (s, CustomLookAndFeel::tooltipMaxWidth);
        return layout;
    }
}

CustomLookAndFeel::CustomLookAndFeel()
{
    // A colour of value zero is fully transparent, which hides the outlines of text editors, combo
    // boxes, groups and slider text boxes.
    const auto transparent = juce::Colour (0);
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, transparent);
    setColour (juce::ComboBox::outlineColourId, transparent);
    setColour (juce::ComboBox::focusedOutlineColourId, transparent);
    setColour (juce::ListBox::backgroundColourId, juce::Colours::black);
    setColour (juce::SidePanel::backgroundColour, juce::Colours::black);
    setColour (juce::TextButton::buttonColourId, juce::Colours::black);

    const auto darkCyan = juce::Colours::darkcyan;
    // The on colour is dark cyan with each colour channel scaled to 62.5 percent and its alpha
    // kept.
    setColour (juce::TextButton::buttonOnColourId,
               juce::Colour::fromFloatRGBA (darkCyan.getFloatRed() * 0.625f, darkCyan.getFloatGreen() * 0.625f,
                                            darkCyan.getFloatBlue() * 0.625f, darkCyan.getFloatAlpha()));
    setColour (juce::GroupComponent::outlineColourId, transparent);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::ProgressBar::foregroundColourId, juce::Colours::cyan);
}

CustomLookAndFeel::~CustomLookAndFeel() = default;

CustomLookAndFeel* CustomLookAndFeel::getInstance()
{
    auto& instance = sharedInstance();

    if (instance == nullptr)
        instance = std::make_unique<CustomLookAndFeel>();

    return instance.get();
}

void CustomLookAndFeel::deleteInstance()
{
    sharedInstance().reset();
}

juce::Typeface::Ptr CustomLookAndFeel::getDroidFont()
{
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
        QuarnivaResources::NotoSansMonoRegular_ttf, (size_t) QuarnivaResources::NotoSansMonoRegular_ttfSize);
    return typeface;
}

juce::Font CustomLookAndFeel::getDroidFont (float height)
{
    return juce::Font (getDroidFont()).withHeight (height);
}

//==============================================================================
void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool isMouseOverButton, bool isButtonDown)
{
    const auto on = button.findColour (juce::TextButton::buttonOnColourId);

    // Pressed shows the on colour, hover shows it at half brightness, and only otherwise is the
    // background passed in used.
    if (isButtonDown)
        g.setColour (on);
    else if (isMouseOverButton)
        g.setColour (juce::Colour::fromFloatRGBA (on.getFloatRed() * 0.5f, on.getFloatGreen() * 0.5f,
                                                  on.getFloatBlue() * 0.5f, on.getFloatAlpha()));
    else
        g.setColour (backgroundColour);

    g.fillRect (button.getLocalBounds().toFloat().reduced (0.5f));
}

void CustomLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                     bool ticked, bool, bool, bool)
{
    const juce::Rectangle<float> box (x, y, w, h);

    // The outline always takes the disabled tick colour, whatever the enabled or ticked state.
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRect (box, 1.0f);

    if (ticked)
    {
        auto tick = getTickShape (0.75f);
        g.setColour (component.findColour (juce::ToggleButton::tickColourId));
        // The tick is stretched, without keeping its proportions, into the box inset 4 px left and
        // right and 5 px top and bottom.
        g.fillPath (tick, tick.getTransformToScaleToFit (box.reduced (4.0f, 5.0f), false));
    }
}

juce::Label* CustomLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (label->getFont().withHeight (sliderTextBoxFontHeight));
    return label;
}

juce::Rectangle<int> CustomLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    // Colour does not change the size, so black serves for measuring; the 11 px added covers the 5
    // px margin drawTooltip leaves on each side, plus one.
    const auto layout = layoutTooltip (tipText, juce::Colours::black);
    const auto w = (int) (layout.getWidth() + 11.0f);
    const auto h = (int) (layout.getHeight() + 11.0f);

    // The tip goes on the side of the pointer away from the parent's centre: with the centre at x
    // 500, the pointer at x 700 and w 200, x is 700 - 212 = 488; left of centre it starts 24 px
    // right of the pointer. Vertically it sits 6 px above or below, and constrainedWithin pulls it
    // back inside the parent area.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                 screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6,
                                 w, h)
        .constrainedWithin (parentArea);
}

void CustomLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<int> bounds (width, height);

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (bounds);

    layoutTooltip (text, findColour (juce::TooltipWindow::textColourId))
        .draw (g, bounds.reduced (5).toFloat());
}

void CustomLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const auto width = (float) w, height = (float) h;
    // The stroke is 7.5 percent of the shorter side: a 20 by 20 resizer gets 1.5 px lines.
    const auto thickness = 0.075f * juce::jmin (width, height);

    // c takes 0.5, 0.65, 0.8 and 0.95, giving four strokes, each running from the bottom edge to
    // the right edge and overshooting both by 1 px; the dark copy is shifted by the thickness.
    for (float c = 0.5f; c < 1.0f; c += 0.15f)
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawLine (c * width, height + 1.0f, width + 1.0f, c * height, thickness);

        g.setColour (juce::Colours::darkgrey);
        g.drawLine (c * width + thickness, height + 1.0f + thickness,
                    width + 1.0f + thickness, c * height + thickness, thickness);
    }
}

void CustomLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double, const juce::String&)
{
    // Always a spinning ring, whatever the bar's shape or progress.
    const auto size = (float) juce::jmin (width, height) - 4.0f;
    // The ring is a square of the shorter side less 4 px, centred in the bar.
    const auto area = juce::Rectangle<float> (size, size).withCentre ({ width * 0.5f, height * 0.5f });
    const auto radius = size * 0.5f;

    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.drawEllipse (area, 3.0f);

    // The start angle follows the millisecond counter, one full turn per second, so nothing is
    // kept between paints; the arc spans 0.6 pi, 108 degrees.
    const auto turn = (float) (juce::Time::getMillisecondCounter() % 1000) / 1000.0f;
    const auto start = turn * juce::MathConstants<float>::twoPi;

    juce::Path arc;
    arc.addCentredArc (area.getCentreX(), area.getCentreY(), radius, radius, 0.0f,
                       start, start + juce::MathConstants<float>::pi * 0.6f, true);
    g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));
    g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Rectangle<int> CustomLookAndFeel::getAlertIconArea (juce::Rectangle<int> box)
{
    // The icon side is the box's shorter side less 28, held between 0 and 56: a 400 by 150 box
    // gets 56, a 40 by 40 box gets 12.
    const auto size = juce::jlimit (0, 56, juce::jmin (box.getWidth(), box.getHeight()) - 28);
    return { box.getX() + 12, box.getY() + 14, size, size };
}

void CustomLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert,
                                      const juce::Rectangle<int>&, juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    constexpr int textLeft = 80; // where JUCE's layout expects the text beside an icon

    // The outline is stroked on the full bounds first; the fill is clipped to an inset of 1 px, so
    // it does not cover the outline's inner half.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = getAlertIconArea (bounds).toFloat();
        juce::Path icon;
        juce::Colour colour;
        char character;

        // A warning is a rounded triangle; every other icon type is a circle, marked 'i' for
        // information and '?' otherwise.
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(),
                              area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (area);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        }

        // The sign is cut out of the shape; a warning's sits low, in the triangle's body.
        const auto signArea = type == juce::MessageBoxIconType::WarningIcon
                                ? area.withTrimmedTop (area.getHeight() * 0.3f)
                                : area;
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText ({ signArea.getHeight() * 0.8f, juce::Font::bold },
                              juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                              signArea.getX(), signArea.getY(), signArea.getWidth(), signArea.getHeight(),
                              juce::Justification::centred, 1);
        glyphs.createPath (icon);
        // The glyph was added to the icon path itself; even-odd filling turns the part overlapping
        // the shape into a hole, so the sign shows what lies beneath.
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);
        iconSpaceUsed = textLeft;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // Text starts 30 px down, its height leaving room for the buttons plus 20 px; with an icon it
    // starts textLeft px further right.
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

} // namespace quarniva
