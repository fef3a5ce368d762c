/*
 * Implements the value arithmetic and the file form of a MIDI learn binding. Incoming raw values
 * are scaled through rawToParameter() over the range getRawRange() gives for the kind, and
 * feedback goes the other way through parameterToRaw(). Relative encoder values are decoded to
 * signed steps by one helper shared by the 7- and 14-bit forms. toXml() writes kinds and encodings
 * by name from two tables, and fromXml() reads them back through the same tables, then clamps
 * fields and drops combinations the kind cannot have.
 */
#include "engine/MidiMapping.h"

namespace quarniva
{

namespace
{
// Both tables follow the order of their enum's members: a name's index is the enumerator's value,
// both when toXml() writes it and when enumFromName() reads it.
const char* const kindNames[] = { "cc", "nrpn", "rpn", "note", "pitchBend", "channelPressure", "programChange" };
const char* const encodingNames[] = { "absolute", "twosComplement", "offset64" };

// Two's complement: the upper half counts down. Offset: the middle is no move.
int decodeRelativeBits (MidiMapping::Encoding encoding, int value, int bits) noexcept
{
    // Only the low bits count. For 7 bits (full 128, half 64): two's complement 127 gives -1 and
    // 64 gives -64; offset 65 gives 1 and 63 gives -1. For 14 bits, offset 8193 gives 1.
    const int full = 1 << bits, half = full / 2;
    value &= full - 1;

    switch (encoding)
    {
        case MidiMapping::Encoding::twosComplement: return value < half ? value : value - full;
        case MidiMapping::Encoding::offset64:       return value - half;
        case MidiMapping::Encoding::absolute:       break;
    }

    // Absolute values carry no steps.
    return 0;
}

template <typename Enum, size_t n>
Enum enumFromName (const juce::String& text, const char* const (&names)[n], Enum fallback)
{
    // A name matching no entry, including the empty text of a missing attribute, yields the
    // fallback.
    for (size_t i = 0; i < n; ++i)
        if (text == names[i])
            return (Enum) i;

    return fallback;
}
} // namespace

bool MidiMapping::isAbsolute() const noexcept
{
    switch (kind)
    {
        case Kind::controller:
        case Kind::nrpn:
        case Kind::rpn:             return encoding == Encoding::absolute;
        case Kind::pitchBend:
        case Kind::channelPressure: return true;
        case Kind::note:
        case Kind::programChange:   return false;
    }

    return false;
}

int MidiMapping::getRawRange() const noexcept
{
    switch (kind)
    {
        case Kind::controller:      return fourteenBit ? 16383 : 127;
        case Kind::nrpn:
        case Kind::rpn:
        case Kind::pitchBend:       return 16383;
        case Kind::channelPressure:
        case Kind::programChange:   return 127;
        // A note is on or off, so its raw range is 0..1: raw 1 maps to the maximum and raw 0 to
        // the minimum, swapped when inverted.
        case Kind::note:            return 1;
    }

    return 127;
}

float MidiMapping::rawToParameter (int raw) const noexcept
{
    const auto range = (float) getRawRange();
    // Example: a 7-bit controller at 64 with minimum 0.2 and maximum 0.8 gives 64 / 127 ≈ 0.504,
    // then 0.2 + 0.504 × 0.6 ≈ 0.502; a maximum below the minimum reverses the direction.
    auto v = juce::jlimit (0.0f, 1.0f, (float) raw / range);

    if (inverted)
        v = 1.0f - v;

    return juce::jlimit (0.0f, 1.0f, minimum + v * (maximum - minimum));
}

int MidiMapping::parameterToRaw (float parameterValue) const noexcept
{
    const auto span = maximum - minimum;
    // A span of nearly zero would divide by zero, so every value then maps to the low end.
    // Example: 0.8 in 0.2..0.8 gives 1.0, which is 127 for a 7-bit controller or 16383 for a
    // 14-bit one.
    auto v = std::abs (span) < 1.0e-6f ? 0.0f : (parameterValue - minimum) / span;
    v = juce::jlimit (0.0f, 1.0f, v);

    if (inverted)
        v = 1.0f - v;

    return juce::roundToInt (v * (float) getRawRange());
}

int MidiMapping::decodeRelative (Encoding encoding, int value7) noexcept
{
    return decodeRelativeBits (encoding, value7, 7);
}

int MidiMapping::decodeRelative14 (Encoding encoding, int value14) noexcept
{
    return decodeRelativeBits (encoding, value14, 14);
}

juce::String MidiMapping::getKindName (Kind k)
{
    switch (k)
    {
        case Kind::controller:      return "Control change";
        case Kind::nrpn:            return "NRPN";
        case Kind::rpn:             return "RPN";
        case Kind::note:            return "Note";
        case Kind::pitchBend:       return "Pitch bend";
        case Kind::channelPressure: return "Channel pressure";
        case Kind::programChange:   return "Program change";
    }

    return {};
}

juce::String MidiMapping::getEncodingName (Encoding e)
{
    switch (e)
    {
        case Encoding::absolute:       return "Absolute";
        case Encoding::twosComplement: return "Relative (two's complement)";
        case Encoding::offset64:       return "Relative (offset 64)";
    }

    return {};
}

juce::String MidiMapping::describeEncoding() const
{
    // Half of a 14-bit range is 8192, so that is the value meaning no move.
    if (encoding == Encoding::offset64 && getRawRange() > 127)
        return "Relative (offset 8192)";

    return getEncodingName (encoding);
}

juce::String MidiMapping::describeSource() const
{
    switch (kind)
    {
        case Kind::controller:
            // The LSB partner of a 14-bit pair is number + 32, as in CC 1/33.
            return fourteenBit ? "CC " + juce::String (number) + "/" + juce::String (number + 32) + " (14-bit)"
                               : "CC " + juce::String (number);
        case Kind::nrpn:            return "NRPN " + juce::String (number);
        case Kind::rpn:             return "RPN " + juce::String (number);
        case Kind::note:            return "Note " + juce::MidiMessage::getMidiNoteName (number, true, true, 3);
        case Kind::pitchBend:       return "Pitch bend";
        case Kind::channelPressure: return "Channel pressure";
        case Kind::programChange:   return "Program change";
    }

    return {};
}

std::unique_ptr<juce::XmlElement> MidiMapping::toXml() const
{
    auto e = std::make_unique<juce::XmlElement> (xmlTag);
    e->setAttribute ("id", (int) id);
    e->setAttribute ("source", (int) sourceNode);
    e->setAttribute ("channel", channel);
    e->setAttribute ("kind", kindNames[(int) kind]);
    e->setAttribute ("number", number);
    e->setAttribute ("fourteenBit", fourteenBit);
    e->setAttribute ("encoding", encodingNames[(int) encoding]);
    e->setAttribute ("noteMode", noteMode == NoteMode::toggle ? "toggle" : "momentary");
    e->setAttribute ("target", (int) targetNode);
    e->setAttribute ("parameterIndex", parameterIndex);
    e->setAttribute ("parameterID", parameterID);
    e->setAttribute ("minimum", minimum);
    e->setAttribute ("maximum", maximum);
    e->setAttribute ("inverted", inverted);
    e->setAttribute ("softTakeover", softTakeover);
    e->setAttribute ("consume", consume);
    e->setAttribute ("feedback", (int) feedbackNode);
    return e;
}

std::optional<MidiMapping> MidiMapping::fromXml (const juce::XmlElement& e)
{
    // Only the tag, source and target are required; other missing attributes take defaults (id 0,
    // kind controller, parameterIndex -1).
    if (! e.hasTagName (xmlTag) || ! e.hasAttribute ("source") || ! e.hasAttribute ("target"))
        return std::nullopt;

    MidiMapping m;
    m.id = (juce::uint32) e.getIntAttribute ("id");
    m.sourceNode = (NodeID) e.getIntAttribute ("source");
    // Values from a file are clamped to their ranges: channel 0..16, numbers 0..16383, minimum and
    // maximum 0..1.
    m.channel = juce::jlimit (0, 16, e.getIntAttribute ("channel"));
    m.kind = enumFromName (e.getStringAttribute ("kind"), kindNames, Kind::controller);
    m.number = juce::jlimit (0, 16383, e.getIntAttribute ("number"));
    m.fourteenBit = e.getBoolAttribute ("fourteenBit");
    m.encoding = enumFromName (e.getStringAttribute ("encoding"), encodingNames, Encoding::absolute);
    m.noteMode = e.getStringAttribute ("noteMode") == "toggle" ? NoteMode::toggle : NoteMode::momentary;
    m.targetNode = (NodeID) e.getIntAttribute ("target");
    m.parameterIndex = e.getIntAttribute ("parameterIndex", -1);
    m.parameterID = e.getStringAttribute ("parameterID");
    m.minimum = juce::jlimit (0.0f, 1.0f, (float) e.getDoubleAttribute ("minimum", 0.0));
    m.maximum = juce::jlimit (0.0f, 1.0f, (float) e.getDoubleAttribute ("maximum", 1.0));
    m.inverted = e.getBoolAttribute ("inverted");
    // A missing softTakeover attribute means on, as the field's default does.
    m.softTakeover = e.getBoolAttribute ("softTakeover", true);
    m.consume = e.getBoolAttribute ("consume");
    m.feedbackNode = (NodeID) e.getIntAttribute ("feedback");

    // Then the rules between fields: a controller number fits 7 bits, only controllers 0..31 can
    // be 14-bit, and kinds that cannot be relative are read as absolute.
    if (m.kind == Kind::controller)
        m.number = juce::jlimit (0, 127, m.number);
    if (m.fourteenBit && (m.kind != Kind::controller || m.number > 31))
        m.fourteenBit = false;
    if (! m.canBeRelative())
        m.encoding = Encoding::absolute;

    return m;
}

bool MidiMapping::operator== (const MidiMapping& o) const
{
    // Every field takes part, including the id, with floats compared exactly.
    return id == o.id && sourceNode == o.sourceNode && channel == o.channel && kind == o.kind
        && number == o.number && fourteenBit == o.fourteenBit && encoding == o.encoding
        && noteMode == o.noteMode && targetNode == o.targetNode && parameterIndex == o.parameterIndex
        && parameterID == o.parameterID && minimum == o.minimum && maximum == o.maximum
        && inverted == o.inverted && softTakeover == o.softTakeover && consume == o.consume
        && feedbackNode == o.feedbackNode;
}

} // namespace quarniva
