/*
 * Turns controller-surface layouts into XML and back, and keeps the named ones in the user
 * settings. LayoutItem reads one element with fromXml, which clamps every number and drops unknown
 * types, and writes one with either of two attribute orders. buildMessage and valueFrom map an
 * item to raw MIDI bytes and back. LayoutsModel holds the block's current layout, which updateItem
 * and removeItem edit by identity and writeState and readState store as sibling elements. Each
 * change to the saved layouts runs loadSaved, then edits the vector, then runs writeSaved.
 */
#include "blocks/generators/ControllerLayout.h"

#include "blocks/framework/AppSettings.h"

namespace quarniva
{

namespace
{
    constexpr const char* layoutsTag = "Layouts";
    constexpr const char* layoutTag = "Layout";
    constexpr const char* itemTag = "LayoutItem";
    constexpr const char* currentLayoutTag = "CurrentLayout";
}

//==============================================================================
std::optional<LayoutItem> LayoutItem::fromXml (const juce::XmlElement& xml)
{
    LayoutItem item;
    // A missing or non-numeric "t" reads as 0, which is below fader, so the next test rejects the
    // element.
    item.type = xml.getIntAttribute ("t", 0);

    if (item.type < fader || item.type > button)
        return std::nullopt;

    // Numbers are clamped, not rejected: an element with x of -5 and w of 3 still gives an item at
    // x 0 with a width of minSize, 24.
    item.x = juce::jlimit (0, maxCoordinate, xml.getIntAttribute ("x", 0));
    item.y = juce::jlimit (0, maxCoordinate, xml.getIntAttribute ("y", 0));
    item.width = juce::jlimit (minSize, maxCoordinate, xml.getIntAttribute ("w", 0));
    item.height = juce::jlimit (minSize, maxCoordinate, xml.getIntAttribute ("h", 0));
    item.colour = (juce::uint32) xml.getStringAttribute ("c").getHexValue32();
    // A missing "s" reads as 11, the default kind of an item; a stored 7 becomes 8 and a stored 15
    // becomes 14.
    item.kind = juce::jlimit (8, 14, xml.getIntAttribute ("s", 11));
    item.channel = juce::jlimit (0, 15, xml.getIntAttribute ("ch", 0));
    item.number = juce::jlimit (0, 127, xml.getIntAttribute ("cc", 0));
    item.value = juce::jlimit (0, 127, xml.getIntAttribute ("v", 0));
    item.label = xml.getStringAttribute ("label");
    return item;
}

void LayoutItem::writeStateAttributes (juce::XmlElement& xml) const
{
    xml.setAttribute ("x", x);
    xml.setAttribute ("y", y);
    xml.setAttribute ("w", width);
    xml.setAttribute ("h", height);
    // The uint32 is written as hex through an int cast, and fromXml reads the same digits back
    // with getHexValue32, so 0xff808080 is stored as "ff808080" and returns unchanged.
    xml.setAttribute ("c", juce::String::toHexString ((int) colour));
    xml.setAttribute ("s", kind);
    xml.setAttribute ("ch", channel);
    xml.setAttribute ("cc", number);
    xml.setAttribute ("v", value);
    xml.setAttribute ("t", type);
    xml.setAttribute ("label", label);
}

void LayoutItem::writeSavedAttributes (juce::XmlElement& xml) const
{
    xml.setAttribute ("x", x);
    xml.setAttribute ("y", y);
    xml.setAttribute ("w", width);
    xml.setAttribute ("h", height);
    xml.setAttribute ("c", juce::String::toHexString ((int) colour));
    xml.setAttribute ("ch", channel);
    xml.setAttribute ("cc", number);
    xml.setAttribute ("v", value);
    xml.setAttribute ("t", type);
    xml.setAttribute ("s", kind);
    xml.setAttribute ("label", label);
}

juce::MidiMessage LayoutItem::buildMessage (int kind, int channel, int number, int value)
{
    // The kind goes in the high nibble and the channel in the low one, so kind 11 on channel 2
    // gives 0xb2. A kind of 20 is first clamped to 14, so the status is always a channel message.
    const auto status = (juce::jlimit (8, 14, kind) << 4) | juce::jlimit (0, 15, channel);
    const auto n = juce::jlimit (0, 127, number), v = juce::jlimit (0, 127, value);

    // The case is chosen from the clamped status, not from the raw kind argument.
    switch (status >> 4)
    {
        // Program change (0xc) and channel pressure (0xd) carry a single data byte, so the number
        // is dropped.
        case 0xc: case 0xd: return juce::MidiMessage (status, v);
        // For pitch bend, 0 goes in the low data byte and the value in the high one, so a value of
        // 64 sends 0, 64.
        case 0xe:           return juce::MidiMessage (status, 0, v);
        default:            return juce::MidiMessage (status, n, v);
    }
}

int LayoutItem::valueFrom (const juce::uint8* data, int numBytes) const noexcept
{
    // The first byte must match this item's kind and channel. For kind 11, channel 2 and number 7,
    // the bytes 0xb2, 7, 100 give 100, but 0xb3, 7, 100 give -1.
    if (numBytes < 2 || (data[0] >> 4) != kind || (data[0] & 15) != channel)
        return -1;

    switch (kind)
    {
        case 0xc: case 0xd: return data[1] & 127;
        // Pitch bend gives back the high data byte, the one buildMessage fills with the value.
        case 0xe:           return numBytes >= 3 ? data[2] & 127 : -1;
        // The number is compared only here, because program change, channel pressure and pitch
        // bend have no number byte.
        default:            return numBytes >= 3 && data[1] == number ? data[2] & 127 : -1;
    }
}

void LayoutModel::setSize (int newWidth, int newHeight) noexcept
{
    width = juce::jlimit (minWidth, maxWidth, newWidth);
    height = juce::jlimit (minHeight, maxHeight, newHeight);
}

//==============================================================================
namespace
{
    void readItems (const juce::XmlElement& parent, std::vector<LayoutItem>& items)
    {
        // Elements of unknown type are skipped. The rest are appended in document order after any
        // items the vector already holds.
        for (auto* child : parent.getChildWithTagNameIterator (itemTag))
            if (auto item = LayoutItem::fromXml (*child))
                items.push_back (std::move (*item));
    }
}

void LayoutsModel::updateItem (const LayoutItem& item)
{
    for (auto& existing : current.items)
    {
        if (existing.identity == item.identity)
        {
            existing = item;
            return;
        }
    }

    // When the layout already holds maxItems, an item with a new identity is dropped and the
    // caller is not told.
    if ((int) current.items.size() < LayoutModel::maxItems)
        current.items.push_back (item);
}

void LayoutsModel::removeItem (const juce::Uuid& identity)
{
    auto& items = current.items;
    // Every item of that identity is removed. If there is none, the vector is left as it was.
    items.erase (std::remove_if (items.begin(), items.end(),
                                 [&] (const LayoutItem& i) { return i.identity == identity; }),
                 items.end());
}

void LayoutsModel::writeState (juce::XmlElement& root) const
{
    // "CurrentLayout" holds only the size. The items are written as its siblings under root, which
    // is where readState and countItems look for them.
    auto* layout = root.createNewChildElement (currentLayoutTag);
    layout->setAttribute ("width", current.width);
    layout->setAttribute ("height", current.height);

    for (const auto& item : current.items)
        item.writeStateAttributes (*root.createNewChildElement (itemTag));
}

bool LayoutsModel::readState (const juce::XmlElement& root)
{
    auto* layout = root.getChildByName (currentLayoutTag);

    // Both checks run before anything changes, so a refused state leaves the current layout
    // intact. countItems counts every "LayoutItem" element, including ones fromXml would skip, so
    // 1001 elements are refused even if some have an unknown type.
    if (layout == nullptr || countItems (root) > LayoutModel::maxItems)
        return false;

    current.setSize (layout->getIntAttribute ("width", LayoutModel::defaultWidth),
                     layout->getIntAttribute ("height", LayoutModel::defaultHeight));
    // The old items are cleared first, so a loaded state replaces the layout instead of adding to
    // it.
    current.items.clear();

    readItems (root, current.items);

    return true;
}

int LayoutsModel::countItems (const juce::XmlElement& root)
{
    int count = 0;

    for (auto* child : root.getChildWithTagNameIterator (itemTag))
    {
        juce::ignoreUnused (child);
        ++count;
    }

    return count;
}

//==============================================================================
const LayoutModel* LayoutsModel::findSaved (const juce::String& name) const
{
    // Each name appears at most once, because readSaved and saveCurrentAs both replace a layout
    // that has the same name.
    for (const auto& layout : saved)
        if (layout.name == name)
            return &layout;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> LayoutsModel::savedToXml() const
{
    auto xml = std::make_unique<juce::XmlElement> (layoutsTag);

    for (const auto& layout : saved)
    {
        auto* child = xml->createNewChildElement (layoutTag);
        child->setAttribute ("LayoutName", layout.name);
        child->setAttribute ("Width", layout.width);
        child->setAttribute ("Height", layout.height);

        for (const auto& item : layout.items)
            item.writeSavedAttributes (*child->createNewChildElement (itemTag));
    }

    return xml;
}

void LayoutsModel::readSaved (const juce::XmlElement& layouts)
{
    // The list is cleared first, so an element with the wrong tag leaves no saved layouts.
    saved.clear();

    if (! layouts.hasTagName (layoutsTag))
        return;

    for (auto* child : layouts.getChildWithTagNameIterator (layoutTag))
    {
        LayoutModel layout;
        layout.name = child->getStringAttribute ("LayoutName");
        layout.setSize (child->getIntAttribute ("Width", LayoutModel::defaultWidth),
                        child->getIntAttribute ("Height", LayoutModel::defaultHeight));
        readItems (*child, layout.items);

        // A later element with a name already read replaces the earlier layout in its slot, so
        // order follows first appearance.
        auto existing = std::find_if (saved.begin(), saved.end(),
                                      [&] (const LayoutModel& l) { return l.name == layout.name; });
        if (existing != saved.end())
            *existing = std::move (layout);
        else
            saved.push_back (std::move (layout));
    }
}

void LayoutsModel::loadSaved()
{
    // The list is cleared first, so when the settings or the key are missing it is left empty, not
    // stale.
    saved.clear();

    if (auto* settings = AppSettings::getUserSettings())
        if (auto xml = AppSettings::getXmlValue (*settings, SettingsKeys::savedLayouts))
            readSaved (*xml);
}

void LayoutsModel::writeSaved() const
{
    // Without user settings nothing is written and no error is returned.
    if (auto* settings = AppSettings::getUserSettings())
    {
        const auto xml = savedToXml();
        settings->setValue (SettingsKeys::savedLayouts, xml.get());
        settings->saveIfNeeded();
    }
}

bool LayoutsModel::saveCurrentAs (const juce::String& name, int width, int height)
{
    if (name.isEmpty())
        return false;

    // Another editor may have saved since these were read: start from what is stored.
    loadSaved();

    // The items are copied from the current layout, but the size comes from the arguments and is
    // clamped by setSize.
    LayoutModel layout;
    layout.name = name;
    layout.items = current.items;
    layout.setSize (width, height);

    auto existing = std::find_if (saved.begin(), saved.end(), [&] (const LayoutModel& l) { return l.name == name; });
    // A layout with the same name is replaced in place, which keeps the order of first saves.
    if (existing != saved.end())
        *existing = std::move (layout);
    else
        saved.push_back (std::move (layout));

    writeSaved();
    return true;
}

void LayoutsModel::removeSaved (const juce::String& name)
{
    // The stored list is reloaded before the erase, and written back even when no layout had that
    // name.
    loadSaved();
    saved.erase (std::remove_if (saved.begin(), saved.end(), [&] (const LayoutModel& l) { return l.name == name; }),
                 saved.end());
    writeSaved();
}

} // namespace quarniva
