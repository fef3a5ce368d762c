/*
 * Walks an editor's component tree looking for visible layout faults, stopping at the first it
 * finds. For each parent, its visible children (apart from the corner resizer) must sit inside its
 * bounds, each label's text must fit, and no two of them may overlap. Only then does the walk go
 * down into children that are not standard controls. The failure message names the components
 * involved and their bounds.
 */
#include "support/LayoutCheck.h"

namespace quarniva::test
{

namespace
{
    juce::String describe (const juce::Component& c)
    {
        // Starts with the type's name as RTTI reports it, so the text depends on the compiler.
        juce::String text = typeid (c).name();

        if (c.getName().isNotEmpty())
            text << " \"" << c.getName() << "\"";

        if (auto* label = dynamic_cast<const juce::Label*> (&c))
            text << " '" << label->getText() << "'";
        else if (auto* button = dynamic_cast<const juce::Button*> (&c); button != nullptr && button->getButtonText().isNotEmpty())
            text << " '" << button->getButtonText() << "'";

        return text << " at " << c.getBounds().toString();
    }

    // Standard controls are treated as leaves: the check never looks inside them at the parts they
    // build for themselves.
    bool isWidget (const juce::Component& c)
    {
        return dynamic_cast<const juce::Slider*> (&c) != nullptr
            || dynamic_cast<const juce::Button*> (&c) != nullptr
            || dynamic_cast<const juce::Label*> (&c) != nullptr
            || dynamic_cast<const juce::ComboBox*> (&c) != nullptr
            || dynamic_cast<const juce::TextEditor*> (&c) != nullptr
            || dynamic_cast<const juce::Viewport*> (&c) != nullptr
            || dynamic_cast<const juce::ListBox*> (&c) != nullptr;
    }

    // The corner resizer sits on top of the content by design.
    bool isOverlay (const juce::Component& c)
    {
        return dynamic_cast<const juce::ResizableCornerComponent*> (&c) != nullptr;
    }

    ::testing::AssertionResult labelFits (juce::Label& label)
    {
        const auto text = label.getText();

        if (text.isEmpty())
            return ::testing::AssertionSuccess();

        auto& look = label.getLookAndFeel();
        const auto font = look.getLabelFont (label);
        const auto border = look.getLabelBorderSize (label);
        const auto area = border.subtractedFrom (label.getLocalBounds());

        // The framework squashes text that is a little too wide, down to the label's
        // minimum scale, and cuts off what still does not fit. A label meant for more
        // lines is as high as they are.
        const auto minimumScale = label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale()
                                                                           : juce::Font::getDefaultMinimumHorizontalScaleFactor();
        // Worked example: a 15-pixel font in an area 32 high allows 2 lines; text 200 pixels wide
        // with a minimum scale of 0.7 then needs 200 × 0.7 / 2 = 70 pixels. It fails if the area
        // is less than 69.5 wide, or if the font is more than half a pixel taller than the area.
        const auto lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
        const auto needed = font.getStringWidthFloat (text) * minimumScale / (float) lines;

        if (needed > (float) area.getWidth() + 0.5f || font.getHeight() > (float) area.getHeight() + 0.5f)
            return ::testing::AssertionFailure() << describe (label) << " needs " << needed << " by "
                                                 << font.getHeight() << " pixels squashed, has " << area.toString();

        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult check (juce::Component& parent)
    {
        juce::Array<juce::Component*> shown;

        for (auto* child : parent.getChildren())
            if (child->isVisible() && ! isOverlay (*child))
                shown.add (child);

        // Bounds and label checks run on all siblings before any overlap test, so a failure at the
        // outer level is reported before anything deeper.
        for (auto* child : shown)
        {
            if (! parent.getLocalBounds().contains (child->getBounds()))
                return ::testing::AssertionFailure() << describe (*child) << " reaches outside "
                                                     << describe (parent) << " (" << parent.getLocalBounds().toString() << ")";

            if (auto* label = dynamic_cast<juce::Label*> (child))
                if (auto result = labelFits (*label); ! result)
                    return result;
        }

        // Every pair of shown siblings is compared once.
        for (int i = 0; i < shown.size(); ++i)
            for (int j = i + 1; j < shown.size(); ++j)
                if (shown[i]->getBounds().intersects (shown[j]->getBounds()))
                    return ::testing::AssertionFailure() << describe (*shown[i]) << " overlaps " << describe (*shown[j]);

        for (auto* child : shown)
            if (! isWidget (*child))
                if (auto result = check (*child); ! result)
                    return result;

        return ::testing::AssertionSuccess();
    }
}

::testing::AssertionResult layoutHolds (juce::Component& content)
{
    // Returns success or the first failure found, as an AssertionResult suitable for EXPECT_TRUE.
    return check (content);
}

} // namespace quarniva::test
