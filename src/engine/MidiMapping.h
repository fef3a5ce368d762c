#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <optional>

namespace quarniva
{

/**
    One MIDI learn binding: a kind of message arriving at a MIDI input block drives one
    parameter of one block.

    A plain value type, with the arithmetic every mapping shares (what an incoming value
    means for the parameter, what the parameter's value means for a feedback message) as
    pure functions, so they are tested against tables and run on the audio thread
    without allocation.

    Threads: any; the functions marked noexcept are the ones the audio thread uses.
*/
struct MidiMapping
{
    enum class Kind
    {
        controller,      // control change, 7 bits, or 14 bits from an MSB/LSB pair
        nrpn,            // 14-bit non-registered parameter
        rpn,             // 14-bit registered parameter
        note,            // a key, as a switch
        pitchBend,
        channelPressure,
        programChange    // selects a list item (step) of the parameter, or a program
    };

    /** How a controller's or parameter number's value is read: as a position, or as steps
        of an endless encoder. 14-bit values read alike over 14 bits (two's complement:
        1..8191 up, 16383..8192 down; offset: 8193.. up, 8191.. down). */
    enum class Encoding
    {
        absolute,
        twosComplement, // 1..63 up, 127..65 down (-1..-63), 64 is -64
        offset64        // 65..127 up, 63..0 down, 64 no move
    };

    enum class NoteMode
    {
        momentary, // note-on sets the maximum, note-off the minimum
        toggle     // each note-on flips between minimum and maximum
    };

    using NodeID = juce::uint32;

    juce::uint32 id = 0;           // unique in a document; 0 before it is given one

    // Source
    NodeID sourceNode = 0;         // a MIDI input block
    int channel = 0;               // 1..16, 0 for any channel
    Kind kind = Kind::controller;
    int number = 0;                // controller (MSB for 14 bits), parameter number (0..16383), note or unused
    bool fourteenBit = false;      // controller only: the MSB (0..31) pairs with number + 32
    Encoding encoding = Encoding::absolute; // controller, NRPN and RPN only
    NoteMode noteMode = NoteMode::momentary;

    // Target
    NodeID targetNode = 0;
    int parameterIndex = -1;       // index in the processor's parameter list, or programIndex
    juce::String parameterID;      // the parameter's identifier, when it has one (preferred)

    // Value mapping, in normalised parameter values
    float minimum = 0.0f, maximum = 1.0f;
    bool inverted = false;
    bool softTakeover = true;      // absolute sources only
    bool consume = false;          // remove driving messages from the input's stream

    // Feedback
    NodeID feedbackNode = 0;       // a MIDI output block, 0 for none

    /** The parameterIndex of a mapping that selects the block's program. */
    static constexpr int programIndex = -2;
    bool targetsProgram() const noexcept { return parameterIndex == programIndex; }

    /** True for kinds that may be read as an endless encoder. */
    bool canBeRelative() const noexcept { return kind == Kind::controller || kind == Kind::nrpn || kind == Kind::rpn; }

    //==============================================================================
    /** True for sources that say where the control is (not relative encoders, notes or
        program changes): those for which soft take-over applies. */
    bool isAbsolute() const noexcept;

    /** The largest raw value of the source: 127, 16383, or 1 for notes. */
    int getRawRange() const noexcept;

    /** A raw absolute value (0..getRawRange()) as the normalised parameter value, after
        inversion and the minimum..maximum span. */
    float rawToParameter (int raw) const noexcept;

    /** The parameter value back as the raw value a feedback message carries. */
    int parameterToRaw (float parameterValue) const noexcept;

    /** A relative controller's value as signed steps (0 for absolute controllers). */
    static int decodeRelative (Encoding, int value7) noexcept;

    /** The same for a 14-bit value (an NRPN's or RPN's data entry, a controller pair). */
    static int decodeRelative14 (Encoding, int value14) noexcept;

    /** Short descriptions for lists: "CC 7", "CC 1/33 (14-bit)", "NRPN 1025", "Note C3", ... */
    juce::String describeSource() const;
    static juce::String getKindName (Kind);
    static juce::String getEncodingName (Encoding);

    /** The encoding as it reads for this source: the offset of a 14-bit one is 8192. */
    juce::String describeEncoding() const;

    //==============================================================================
    /** The "MAPPING" element; values at their defaults are still written, so files say
        what they mean. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Reads a "MAPPING" element; nothing when it lacks a source or a target. */
    static std::optional<MidiMapping> fromXml (const juce::XmlElement&);

    bool operator== (const MidiMapping&) const;
    bool operator!= (const MidiMapping& other) const { return ! operator== (other); }

    static constexpr const char* xmlTag = "MAPPING";
};

} // namespace quarniva
