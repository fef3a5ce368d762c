/*
 * Holds 128 programs of curve settings and applies the chosen program's prepared transfer to
 * incoming MIDI on the audio thread. The live values sit in the params atomics. setIndexedValue,
 * switchProgram and the state loaders write them and the program store on the message thread;
 * updatePath then rebuilds the drawn curve, and publishProgram hands a fresh CurveTransfer to
 * bank. Program choices cross threads as packed request numbers: setCurrentProgram posts to
 * programRequest, processBlock answers in audioProgramState, and followAudioProgram adopts a
 * switch made by incoming MIDI only once the audio side has seen the latest request. State loads
 * accept an XML attribute form or a binary value tree.
 */
#include "blocks/routing/MidiCurve.h"
#include "blocks/framework/SafeValueTree.h"
#include "blocks/framework/SafeXml.h"
#include "blocks/routing/CurveEditor.h"
#include "blocks/routing/RoutingHelpers.h"

#include <cmath>

namespace quarniva
{

namespace
{
    // NaN or infinity becomes 0; anything else is clamped to 0..1, so values passed through here
    // stay in the normalised range.
    float sanitise (double value) noexcept
    {
        return std::isfinite (value) ? (float) juce::jlimit (0.0, 1.0, value) : 0.0f;
    }

    // Converts through double, clamps to lowest..highest and truncates; fallback is used only for
    // NaN or infinity. Example: 2000.7 with 400..1600 gives 1600.
    int toInt (const juce::var& value, int fallback, int lowest, int highest) noexcept
    {
        const auto d = (double) value;
        return std::isfinite (d) ? (int) juce::jlimit ((double) lowest, (double) highest, d) : fallback;
    }

    // The five on/off parameters: the CC, velocity, channel pressure, aftertouch and pitch bend
    // switches.
    bool isSwitchIndex (int index) noexcept
    {
        return index == MidiCurve::ccIndex || index == MidiCurve::velocityIndex || index == MidiCurve::channelPressureIndex
            || index == MidiCurve::afterTouchIndex || index == MidiCurve::pitchBendIndex;
    }

    constexpr int minimumUISize = 400, maximumUISize = 1600;

    /**
        The XML of state bytes made by copyXmlToBinary, parsed only when the text is safe
        for the framework's parser. isXml tells whether the bytes claim to be XML at all.
    */
    std::unique_ptr<juce::XmlElement> xmlOfState (const void* data, int sizeInBytes, bool& isXml)
    {
        constexpr juce::uint32 xmlStateMagic = 0x21324356;
        const auto* bytes = static_cast<const char*> (data);
        // At least nine bytes are needed: a four-byte marker, a four-byte length, then text.
        // Anything else is reported as not XML, so the caller can try the binary form.
        isXml = sizeInBytes > 8 && juce::ByteOrder::littleEndianInt (bytes) == xmlStateMagic;

        if (! isXml)
            return {};

        // The length is read as signed, so a negative claim clamps to 0 and a claim past the
        // buffer is cut to the bytes actually present.
        const auto claimed = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
        auto size = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) sizeInBytes - 8, claimed);
        const auto* text = bytes + 8;

        // The text ends at its first NUL, even when the claimed length goes further.
        if (auto* nul = std::memchr (text, 0, size))
            size = (size_t) (static_cast<const char*> (nul) - text);

        // The UTF-8 check and SafeXml's check must both pass before parseXML sees the text. On
        // failure isXml stays true, so the caller refuses the state instead of reading it as
        // binary.
        if (! juce::CharPointer_UTF8::isValidString (text, (int) size) || ! SafeXml::check (text, size).wasOk())
            return {};

        return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
    }

    const juce::String stateTag ("MIDICURVEBLOCK");
}

//==============================================================================
juce::String MidiCurve::nameOfParameter (int index)
{
    // Indices 0..63 alternate x and y of the 32 points: index 5 is the y of point 5 / 2 = 2, "y2".
    // These names are the keys in the program store, so renaming them changes which stored values
    // load.
    if (juce::isPositiveAndBelow (index, 64))
        return (index % 2 == 0 ? "x" : "y") + juce::String (index / 2);

    // Indices 64..95 name the point types, "PointType0" to "PointType31".
    if (juce::isPositiveAndBelow (index, 96))
        return "PointType" + juce::String (index - 64);

    switch (index)
    {
        case ccIndex:               return "CC";
        case ccNumberIndex:         return "CCNumber";
        case velocityIndex:         return "Velocity";
        case channelPressureIndex:  return "ChannelPressure";
        case afterTouchIndex:       return "AfterTouch";
        case channelIndex:          return "Channel";
        case pitchBendIndex:        return "PitchBend";
        // Any index outside the known ranges gets a generated name, so no index yields an empty
        // name.
        default:                    return "param" + juce::String (index);
    }
}

CurveTransfer::Values MidiCurve::getDefaultValues()
{
    CurveTransfer::Values values {};

    for (int k = 0; k < numPoints; ++k)
    {
        // Spreads the 32 points evenly along the diagonal on whole MIDI steps. Example: point 10
        // gets round(1270 / 31) = 41, so x = y = 41 / 127; point 31 gets exactly 1.
        values[(size_t) xIndex (k)] = values[(size_t) yIndex (k)] = (float) juce::roundToInt (k * 127.0 / 31.0) / 127.0f;
        values[(size_t) typeIndex (k)] = 0.0f;
    }

    // Points 0, 1 and 31 are set to 1.0, which getIndexedText shows as "Corner"; every other point
    // is off.
    for (auto k : { 0, 1, 31 })
        values[(size_t) typeIndex (k)] = 1.0f;

    // Point 1 is moved to 64 of 127 in both x and y, so the default corners sit at 0, 64 and 127
    // on the diagonal.
    values[(size_t) xIndex (1)] = values[(size_t) yIndex (1)] = 64.0f / 127.0f;
    values[ccIndex] = 0.0f;
    // A controller number of 1/127 shows as controller 1. Of the switches, only velocity starts
    // on, and channel 0 means any channel.
    values[ccNumberIndex] = 1.0f / 127.0f;
    values[velocityIndex] = 1.0f;
    values[channelPressureIndex] = 0.0f;
    values[afterTouchIndex] = 0.0f;
    values[channelIndex] = 0.0f;
    values[pitchBendIndex] = 0.0f;
    return values;
}

//==============================================================================
MidiCurve::MidiCurve (const BlockType& type)
    : VeskAudioProcessor (type, "midiCurve.fxb")
{
    // The defaults must be in params before updatePath and publishAllPrograms, which read params
    // for program 0.
    const auto defaults = getDefaultValues();
    for (size_t i = 0; i < params.size(); ++i)
        params[i].store (defaults[i]);

    addIndexedParameters();
    updatePath();
    publishAllPrograms();
    // The 30 ms timer runs handleAudioThreadUpdates; the destructor stops it first.
    startTimer (30);
}

MidiCurve::~MidiCurve()
{
    stopTimer();
}

std::unique_ptr<InternalPlugin> MidiCurve::create (const BlockType& type)
{
    auto curve = std::make_unique<MidiCurve> (type);
    curve->loadDefaultFxb();

    // A new block always starts on program 0, whatever the file held.
    curve->restoring = true;
    // With restoring set, switchProgram does not save lastUIWidth and lastUIHeight into the
    // program it leaves, so sizes loaded from the file are not overwritten by the constructor's
    // 400 by 400.
    curve->setCurrentProgram (0);
    return curve;
}

//==============================================================================
float MidiCurve::getIndexedDefaultValue (int index) const
{
    // An index out of range gives 0 instead of reading past the arrays.
    return juce::isPositiveAndBelow (index, numParameters) ? getDefaultValues()[(size_t) index] : 0.0f;
}

float MidiCurve::getIndexedValue (int index) const
{
    // A plain atomic load, which is why any thread may call this.
    return juce::isPositiveAndBelow (index, numParameters) ? params[(size_t) index].load() : 0.0f;
}

void MidiCurve::storeValue (int index, float value)
{
    // The first point's x is forced to 0 and the last point's to 1, whatever value arrives, so the
    // curve spans the whole input range.
    if (index == xIndex (0))
        value = 0.0f;
    else if (index == xIndex (numPoints - 1))
        value = 1.0f;

    params[(size_t) index].store (value);
}

void MidiCurve::setIndexedValue (int index, float value)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! juce::isPositiveAndBelow (index, numParameters))
        return;

    value = sanitise (value);

    // An unchanged value returns early, so a repeated set neither rewrites the program nor
    // rebuilds the curve and transfer.
    if (value == params[(size_t) index].load())
        return;

    storeValue (index, value);

    // The pinned x of the first and last point never goes into the program.
    if (index != xIndex (0) && index != xIndex (numPoints - 1))
        programs.set (currentProgram, nameOfParameter (index), (double) value);

    // The curve is rebuilt first, then the current program's transfer is published from params,
    // then listeners are told.
    updatePath();
    publishProgram (currentProgram);
    sendChangeMessage();
}

juce::String MidiCurve::getIndexedText (int index, float value) const
{
    // x, y and the controller number display as 0..127: a value of 0.25 shows as 32.
    if (juce::isPositiveAndBelow (index, 64) || index == ccNumberIndex)
        return juce::String (juce::roundToInt (value * 127.0f));

    // Point types show as Off below 0.5, Control from 0.5 up to 1, and Corner at 1.
    if (juce::isPositiveAndBelow (index, 96))
        return value < 0.5f ? "Off" : value < 1.0f ? "Control" : "Corner";

    if (index == channelIndex)
    {
        // Channel values are sixteenths: 0 shows "Any" and 0.25 shows 4.
        const auto channel = juce::roundToInt (value * 16.0f);
        return channel == 0 ? juce::String ("Any") : juce::String (channel);
    }

    if (isSwitchIndex (index))
        return value < 0.5f ? "Off" : "On";

    // Indices with no text form show "0".
    return "0";
}

float MidiCurve::getIndexedValueForText (int index, const juce::String& text) const
{
    const auto t = text.trim();

    // The inverse of getIndexedText: "64" gives 64 / 127, and text that is not a number parses as
    // 0.
    if (juce::isPositiveAndBelow (index, 64) || index == ccNumberIndex)
        return juce::jlimit (0.0f, 1.0f, (float) t.getIntValue() / 127.0f);

    // "Control" maps to 0.75, inside the band getIndexedText shows as Control; unknown text maps
    // to Off.
    if (juce::isPositiveAndBelow (index, 96))
        return t.equalsIgnoreCase ("Corner") ? 1.0f : t.equalsIgnoreCase ("Control") ? 0.75f : 0.0f;

    // "Any" is 0, and "4" is 4 / 16 = 0.25.
    if (index == channelIndex)
        return t.equalsIgnoreCase ("Any") ? 0.0f : juce::jlimit (0.0f, 1.0f, (float) t.getIntValue() / 16.0f);

    if (isSwitchIndex (index))
        return t.equalsIgnoreCase ("On") ? 1.0f : 0.0f;

    return 0.0f;
}

bool MidiCurve::isIndexedSwitch (int index) const
{
    return isSwitchIndex (index);
}

//==============================================================================
void MidiCurve::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // A program chosen on the message thread since the last buffer.
    const auto request = programRequest.load();
    // A new request number means the message thread chose a program since the last buffer. The low
    // seven bits hold that program, 0..127.
    if ((juce::uint32) (request >> 32) != audioRequestSeen)
    {
        audioRequestSeen = (juce::uint32) (request >> 32);
        audioProgram = (int) (request & 0x7f);
    }

    // Held for the whole buffer, around every bank.get below.
    const CurveTransferBank::ScopedReading reading (bank);

    // The channel is read once per buffer: a program change inside the buffer changes it
    // from the next buffer on.
    const auto* transfer = bank.get (audioProgram);
    // Channel 0 passes all channels. Otherwise the channel is 1..16 and is compared with the
    // status byte's low nibble plus one: channel 3 takes only status bytes ending in 2, such as
    // 0x92.
    const auto channel = transfer != nullptr ? transfer->getChannel() : 0;

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        // A program change switches audioProgram at once, so this message and the later ones in
        // the buffer use the new program's transfer. The displayed last message is cleared.
        if ((status & 0xf0) == 0xc0 && meta.numBytes >= 2)
        {
            const auto program = meta.data[1] & 0x7f;

            if (program != audioProgram)
            {
                lastMessage.set (-1, -1);
                audioProgram = program;
            }
        }

        const auto* current = bank.get (audioProgram);
        // With a channel set, system messages and messages on other channels skip the transform.
        const auto otherChannel = channel != 0 && (status >= 0xf0 || (status & 0x0f) != channel - 1);

        juce::uint8 out[3];
        int valueIn = -1, valueOut = -1;
        // A result of 0 from transform means the message was not transformed, and it is copied as
        // it came.
        const auto numOut = (current == nullptr || otherChannel) ? 0
                                                                 : current->transform (meta.data, meta.numBytes, out, valueIn, valueOut);

        if (numOut == 0)
        {
            midi[0]->addEvent (meta.data, meta.numBytes, meta.samplePosition);
            return;
        }

        midi[0]->addEvent (out, numOut, meta.samplePosition);
        // The display values are written before the pending flag, which handleAudioThreadUpdates
        // clears when it announces them.
        lastMessage.set (valueIn, valueOut);
        lastMessagePending.store (true);
    });

    // Reports both the last request seen and the program now in use, so followAudioProgram can
    // tell whether this answers its latest request.
    audioProgramState.store (packProgram (audioRequestSeen, audioProgram));

    endProcessing (midi, numSamples);
}

//==============================================================================
void MidiCurve::handleAudioThreadUpdates()
{
    followAudioProgram();

    // exchange reads and clears the flag in one step, so each batch of transformed messages is
    // announced once.
    if (lastMessagePending.exchange (false))
        lastMessage.sendChangeMessage();

    // Replaced transfers are collected here, on the message thread.
    bank.collectGarbage();
}

void MidiCurve::followAudioProgram()
{
    // Only once the audio thread has taken the latest program chosen here: until then
    // its program is older than ours.
    const auto state = audioProgramState.load();

    // Example: after setCurrentProgram made request 7, a state still carrying request 6 is
    // ignored. Once the state carries 7, a program that differs from currentProgram came from an
    // incoming program change and is adopted.
    if ((juce::uint32) (state >> 32) != requestsMade)
        return;

    const auto program = (int) (state & 0x7f);

    if (program != currentProgram)
        switchProgram (program, true);
}

int MidiCurve::getCurrentProgram()
{
    // A switch made by incoming MIDI is taken in before the program is reported.
    followAudioProgram();
    return currentProgram;
}

void MidiCurve::setCurrentProgram (int program)
{
    // A pending audio-side switch is taken in first, so switchProgram leaves from the program
    // actually in use.
    followAudioProgram();
    // Out-of-range programs are clamped: 200 becomes 127.
    program = juce::jlimit (0, numPrograms - 1, program);
    switchProgram (program, false);

    // The number is incremented on every call, even for the same program, so each call is a
    // request the audio thread will answer.
    programRequest.store (packProgram (++requestsMade, program));
}

void MidiCurve::switchProgram (int program, bool madeByAudio)
{
    // Saves the UI size into the program being left, except during a restore, where the stored
    // sizes must win.
    if (! restoring)
    {
        programs.set (currentProgram, MidiCurvePrograms::lastUIHeight, lastUIHeight);
        programs.set (currentProgram, MidiCurvePrograms::lastUIWidth, lastUIWidth);
    }

    // restoring covers one switch only.
    restoring = false;

    // The audio thread forgot its last message itself when it switched.
    if (program != currentProgram && ! madeByAudio)
        lastMessage.set (-1, -1);

    currentProgram = program;
    programs.setLastProgram (program);

    // The program's stored values replace every entry of params, including the switches, channel
    // and controller number.
    const auto values = readProgram (program);
    for (size_t i = 0; i < params.size(); ++i)
        params[i].store (values[i]);

    // A missing or non-finite size falls back to 400, and any size is held to 400..1600.
    lastUIWidth = toInt (programs.get (program, MidiCurvePrograms::lastUIWidth), minimumUISize, minimumUISize, maximumUISize);
    lastUIHeight = toInt (programs.get (program, MidiCurvePrograms::lastUIHeight), minimumUISize, minimumUISize, maximumUISize);

    updatePath();
    sendChangeMessage();
    notifyIndexedParameterListeners();
}

const juce::String MidiCurve::getProgramName (int program)
{
    // A program out of range has an empty name.
    if (! juce::isPositiveAndBelow (program, numPrograms))
        return {};

    return programs.get (program, MidiCurvePrograms::programName).toString();
}

void MidiCurve::changeProgramName (int program, const juce::String& newName)
{
    if (juce::isPositiveAndBelow (program, numPrograms))
        programs.set (program, MidiCurvePrograms::programName, newName);
}

//==============================================================================
CurveTransfer::Values MidiCurve::readProgram (int program) const
{
    CurveTransfer::Values values {};

    for (int i = 0; i < numParameters; ++i)
        values[(size_t) i] = programs.getValue (program, nameOfParameter (i));

    return values;
}

CurveTransfer::Values MidiCurve::currentValues() const
{
    CurveTransfer::Values values {};

    for (size_t i = 0; i < params.size(); ++i)
        values[i] = params[i].load();

    return values;
}

void MidiCurve::publishProgram (int program)
{
    // The current program's transfer is built from params; every other program's is built from the
    // program store.
    bank.publish (program, std::make_unique<CurveTransfer> (program == currentProgram ? currentValues()
                                                                                      : readProgram (program)));
}

void MidiCurve::publishAllPrograms()
{
    for (int p = 0; p < numPrograms; ++p)
        publishProgram (p);
}

void MidiCurve::resetPoints (bool storeInProgram)
{
    const auto defaults = getDefaultValues();

    // Only the first CurveShape::numPointValues values are reset; the later values keep theirs.
    // Without storeInProgram, neither the program store nor the audio thread's transfer changes.
    for (int i = 0; i < CurveShape::numPointValues; ++i)
        params[(size_t) i].store (defaults[(size_t) i]);

    if (storeInProgram)
    {
        for (int i = 0; i < numParameters; ++i)
            programs.set (currentProgram, nameOfParameter (i), (double) params[(size_t) i].load());

        publishProgram (currentProgram);
    }

    updatePath();
    sendChangeMessage();
    notifyIndexedParameterListeners();
}

void MidiCurve::copySettingsToProgram (int program)
{
    if (! juce::isPositiveAndBelow (program, numPrograms))
        return;

    for (int i = 0; i < numParameters; ++i)
        programs.set (program, nameOfParameter (i), (double) params[(size_t) i].load());

    programs.set (program, MidiCurvePrograms::programName, getProgramName (program));
    programs.set (program, MidiCurvePrograms::lastUIHeight, lastUIHeight);
    programs.set (program, MidiCurvePrograms::lastUIWidth, lastUIWidth);
    publishProgram (program);
}

void MidiCurve::updatePath()
{
    const auto values = currentValues();
    // points stays sorted for the editor. The new path is swapped in only when it differs from
    // curvePath.
    points = CurveShape::sortPoints (values.data());
    auto path = CurveShape::buildPath (points);

    if (path != curvePath)
        curvePath.swapWithPath (path);
}

float MidiCurve::findValue (float x) const
{
    // The path is flattened with a tolerance of one MIDI step on every call.
    return CurveShape::valueAt (CurveShape::flatten (curvePath, 1.0f / 127.0f), x);
}

//==============================================================================
void MidiCurve::getStateInformation (juce::MemoryBlock& destData)
{
    followAudioProgram();
    // The live values and UI size are written into the current program first, so the saved tree
    // matches what is playing.
    copySettingsToProgram (currentProgram);

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    programs.getTree().writeToStream (out);
}

void MidiCurve::getCurrentProgramStateInformation (juce::MemoryBlock& destData)
{
    followAudioProgram();
    copySettingsToProgram (currentProgram);

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    // Only the current program's child of the tree is written.
    programs.getTree().getChild (currentProgram).writeToStream (out);
}

bool MidiCurve::restoreState (const void* data, int sizeInBytes)
{
    // Null or empty data is rejected before any parsing.
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    followAudioProgram();

    bool isXml = false;

    if (auto xml = xmlOfState (data, sizeInBytes, isXml))
    {
        if (! xml->getTagName().equalsIgnoreCase (stateTag))
            return false;

        // One pass over the attributes: "P<program>.<index>", "P<program>.uiWidth",
        // "P<program>.uiHeight", "P<program>.progname". (The element finds an attribute by
        // walking its list; a value tree holds them in an array.)
        const auto attributes = juce::ValueTree::fromXml (*xml);

        for (int a = 0; a < attributes.getNumProperties(); ++a)
        {
            const auto attribute = attributes.getPropertyName (a).toString();

            // Example: "P12.5" sets value 5 ("y2") of program 12. "P012.5" is skipped because
            // "012" does not read back as "12", and "P200.5" is skipped because programs run only
            // from 0 to 127.
            if (! attribute.startsWithChar ('P') || ! attribute.containsChar ('.'))
                continue;

            const auto programText = attribute.substring (1).upToFirstOccurrenceOf (".", false, false);
            const auto key = attribute.fromFirstOccurrenceOf (".", false, false);
            const auto program = programText.getIntValue();

            if (programText != juce::String (program) || ! juce::isPositiveAndBelow (program, numPrograms))
                continue;

            const auto value = attributes.getProperty (attributes.getPropertyName (a)).toString();

            // UI sizes are clamped to 400..1600, parameter values are sanitised to 0..1, and other
            // keys are ignored.
            if (key == "uiWidth" || key == "uiHeight")
                programs.set (program, key == "uiWidth" ? MidiCurvePrograms::lastUIWidth : MidiCurvePrograms::lastUIHeight,
                              toInt (value.getDoubleValue(), minimumUISize, minimumUISize, maximumUISize));
            else if (key == "progname")
                programs.set (program, MidiCurvePrograms::programName, value);
            else if (const auto index = key.getIntValue(); key == juce::String (index) && juce::isPositiveAndBelow (index, numParameters))
                programs.set (program, nameOfParameter (index), (double) sanitise (value.getDoubleValue()));
        }

        // restoring stops setCurrentProgram from writing the old UI size over the restored one.
        // The program comes from the "program" attribute, 0 when absent.
        restoring = true;
        setCurrentProgram (toInt (xml->getStringAttribute ("program", "0").getDoubleValue(), 0, 0, numPrograms - 1));
        // Every transfer is rebuilt, because any program may have changed.
        publishAllPrograms();
        return true;
    }

    // Data that claimed to be XML but failed the checks or parsing is refused rather than read as
    // a value tree.
    if (isXml)
        return false;

    const auto tree = SafeValueTree::read (data, (size_t) sizeInBytes);

    if (! tree.isValid() || ! tree.hasType (MidiCurvePrograms::type))
        return false;

    programs.replaceWith (tree);
    restoring = true;
    // lastProgram defaults to 0 and is clamped to 0..127.
    setCurrentProgram (toInt (tree.getProperty (MidiCurvePrograms::lastProgram, 0), 0, 0, numPrograms - 1));
    publishAllPrograms();
    return true;
}

void MidiCurve::setCurrentProgramStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    followAudioProgram();

    bool isXml = false;

    if (auto xml = xmlOfState (data, sizeInBytes, isXml))
    {
        if (! xml->getTagName().equalsIgnoreCase (stateTag))
            return;

        // The name becomes "Default" when the attribute is absent.
        changeProgramName (currentProgram, xml->getStringAttribute ("progname", "Default"));

        // Attributes are named by plain index, "0" to "102"; a missing one keeps the value held
        // now.
        for (int i = 0; i < numParameters; ++i)
            params[(size_t) i].store (sanitise (xml->getDoubleAttribute (juce::String (i), params[(size_t) i].load())));

        lastUIWidth = toInt (xml->getStringAttribute ("uiWidth", juce::String (lastUIWidth)).getDoubleValue(),
                             lastUIWidth, minimumUISize, maximumUISize);
        lastUIHeight = toInt (xml->getStringAttribute ("uiHeight", juce::String (lastUIHeight)).getDoubleValue(),
                              lastUIHeight, minimumUISize, maximumUISize);

        // copySettingsToProgram stores and publishes the values; updatePath then rebuilds the
        // drawn curve.
        copySettingsToProgram (currentProgram);
        updatePath();
        sendChangeMessage();
        notifyIndexedParameterListeners();
        return;
    }

    if (isXml)
        return;

    const auto tree = SafeValueTree::read (data, (size_t) sizeInBytes);

    if (! tree.isValid() || ! tree.hasType (MidiCurvePrograms::programType))
        return;

    // With restoring set, setCurrentProgram reloads params and the UI size from the replaced
    // program and posts a new request; publishProgram then rebuilds its transfer.
    programs.replaceProgram (currentProgram, tree);
    restoring = true;
    setCurrentProgram (currentProgram);
    publishProgram (currentProgram);
}

juce::AudioProcessorEditor* MidiCurve::createEditor()
{
    return new CurveEditor (*this);
}

} // namespace quarniva
