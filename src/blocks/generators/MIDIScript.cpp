#include "blocks/generators/MIDIScript.h"

#include "blocks/framework/AppSettings.h"
#include "blocks/generators/MIDIScriptEditor.h"
#include "blocks/generators/ScriptRandom.h"
#include "engine/MidiBufferOps.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace quarniva
{

namespace
{
    constexpr const char* expressionTextAttribute = "expressionText";
    constexpr const char* savedScriptsTag = "SavedExpressions";
    constexpr const char* savedScriptsCountAttribute = "ExpressionsCount";

    /** A script number as a byte: truncated toward zero, low eight bits. */
    juce::uint8 toByte (double value) noexcept
    {
        if (! (value > -9.0e18 && value < 9.0e18))
            return 0;

        return (juce::uint8) ((juce::int64) value & 0xff);
    }

    int digitValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** Reads text as an unsigned number in base 16 or 2 the way strtoul does: leading white
        space skipped, "0x" accepted in base 16, the longest run of digits read. No digit,
        or a value beyond 64 bits, gives 0. Reads in place: allocates nothing. */
    double readUnsigned (ExpressionArguments::Text text, int base) noexcept
    {
        size_t i = 0;
        const auto length = text.length;
        const auto* s = text.data;

        while (i < length && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
            ++i;

        if (base == 16 && i + 2 < length && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')
             && digitValue (s[i + 2]) >= 0)
            i += 2;

        std::uint64_t value = 0;
        bool anyDigit = false;

        for (; i < length; ++i)
        {
            const auto d = digitValue (s[i]);

            if (d < 0 || d >= base)
                break;

            if (value > (std::numeric_limits<std::uint64_t>::max() - (std::uint64_t) d) / (std::uint64_t) base)
                return 0.0;

            value = value * (std::uint64_t) base + (std::uint64_t) d;
            anyDigit = true;
        }

        return anyDigit ? (double) value : 0.0;
    }

    bool isBlank (const juce::String& text)
    {
        return text.removeCharacters (" \t\n\r").isEmpty();
    }
}

//==============================================================================
/** send(): builds one message from its arguments and adds it to the output buffer at the
    position of the message being processed, only when the buffer has room for it. */
struct MIDIScript::SendFunction final : public ExpressionFunction
{
    explicit SendFunction (std::atomic<juce::uint32>& droppedCount) : dropped (droppedCount) {}

    double call (int overload, const ExpressionArguments& args) noexcept override
    {
        if (output == nullptr)
            return 0.0;

        // A run stopped by its loop bound keeps what it sent before, and nothing after.
        if (CompiledExpression::isCurrentRunStopped())
            return 1.0;

        int count = 0;
        bool framed = false;
        bool overflow = false;

        auto add = [&] (juce::uint8 b)
        {
            if (count < maxCollected)
                bytes[(size_t) (1 + count++)] = b;
            else
                overflow = true;
        };

        switch (overload)
        {
            case 0: // numbers: an F0 first is dropped, an F7 ends the list
            {
                // Four arguments or more make a System Exclusive message, even when an F0
                // was dropped: the count of arguments decides, not the bytes kept.
                framed = args.size() > 3;

                for (int i = 0; i < args.size(); ++i)
                {
                    const auto b = toByte (args.getNumber (i));

                    if (i == 0 && b == 0xf0)
                        continue;

                    if (b == 0xf7)
                        break;

                    add (b);
                }

                break;
            }

            case 1: // strings, each read as hexadecimal
            {
                for (int i = 0; i < args.size(); ++i)
                    add (toByte (readUnsigned (args.getText (i), 16)));

                break;
            }

            case 2: // a vector and a count; only the vector's own elements are read
            {
                const auto vector = args.getVector (0);
                const auto requested = args.getNumber (1);
                const auto wanted = requested > 0.0 ? (requested < 1.0e9 ? (size_t) requested : (size_t) 1000000000) : (size_t) 0;

                for (size_t i = 0; i < juce::jmin (wanted, vector.size); ++i)
                    add (toByte (vector.data[i]));

                break;
            }

            default:
                return 1.0;
        }

        if (overflow)
        {
            dropped.fetch_add (1);
            return 1.0;
        }

        const juce::uint8* start = bytes.data() + 1;
        auto size = count;

        if (framed)
        {
            bytes[0] = 0xf0;
            bytes[(size_t) (1 + count)] = 0xf7;
            start = bytes.data();
            size = count + 2;
        }

        if (size <= 0)
            return 1.0;

        // Added only within the room the buffer already has: growing it would allocate.
        const auto needed = size + (int) (sizeof (juce::int32) + sizeof (juce::uint16));

        if (output->data.size() + needed > roomInOutput)
        {
            dropped.fetch_add (1);
            return 1.0;
        }

        output->addEvent (start, size, samplePosition);
        return 1.0;
    }

    // JUCE's buffer stores events of at most 65535 bytes; two are kept for the framing.
    static constexpr int maxCollected = 65533;

    juce::MidiBuffer* output = nullptr;
    int roomInOutput = 0;   // bytes the output's storage surely holds without growing
    int samplePosition = 0;
    std::array<juce::uint8, (size_t) maxCollected + 2> bytes {};
    std::atomic<juce::uint32>& dropped;
};

struct MIDIScript::HexFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments& args) noexcept override { return readUnsigned (args.getText (0), 16); }
};

struct MIDIScript::BinFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments& args) noexcept override { return readUnsigned (args.getText (0), 2); }
};

struct MIDIScript::RndFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments&) noexcept override { return (double) random.next(); }
    ScriptRandom random;
};

struct MIDIScript::TypeFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments& args) noexcept override
    {
        const auto v = args.getNumber (0);
        return (v > -2.0e9 && v < 2.0e9) ? (double) ((int) v & 0xf0) : 0.0;
    }
};

struct MIDIScript::ChFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments& args) noexcept override
    {
        const auto v = args.getNumber (0);
        return (v > -2.0e9 && v < 2.0e9) ? (double) ((int) v & 0x0f) : 0.0;
    }
};

//==============================================================================
MIDIScript::MIDIScript (const BlockType& type)
    : InternalPlugin (type),
      raw (rawSizeLimit, 0.0),
      creationTime (juce::Time::getMillisecondCounterHiRes()),
      sendFunction (std::make_unique<SendFunction> (droppedSends)),
      hexFunction (std::make_unique<HexFunction>()),
      binFunction (std::make_unique<BinFunction>()),
      rndFunction (std::make_unique<RndFunction>()),
      typeFunction (std::make_unique<TypeFunction>()),
      chFunction (std::make_unique<ChFunction>())
{
    for (auto& v : scratchVectors)
        v.assign (scratchVectorSize, 0.0);

    buildSymbols();
}

MIDIScript::~MIDIScript() = default;

void MIDIScript::buildSymbols()
{
    symbols.addVariable ("status", variables.status);
    symbols.addVariable ("data1", variables.data1);
    symbols.addVariable ("data2", variables.data2);
    symbols.addVariable ("time", variables.time);

    for (int n = 0; n < numScratchVectors; ++n)
        symbols.addVector ("vec" + juce::String (n + 1), scratchVectors[(size_t) n].data(), scratchVectorSize);

    symbols.addVariable ("rawSize", variables.rawSize);
    symbols.addVector ("raw", raw.data(), raw.size());

    symbols.addVariable ("a", variables.a);
    symbols.addVariable ("b", variables.b);
    symbols.addVariable ("c", variables.c);
    symbols.addVariable ("i", variables.i);
    symbols.addVariable ("j", variables.j);
    symbols.addVariable ("k", variables.k);
    symbols.addVariable ("x", variables.x);
    symbols.addVariable ("y", variables.y);
    symbols.addVariable ("z", variables.z);

    symbols.addGenericFunction ("hex", "S", *hexFunction);
    symbols.addFunction ("rnd", 0, *rndFunction);
    symbols.addGenericFunction ("bin", "S", *binFunction);
    symbols.addFunction ("type", 1, *typeFunction);
    symbols.addFunction ("ch", 1, *chFunction);
    symbols.addGenericFunction ("send", "T*|S*|VT", *sendFunction);
    symbols.addStandardConstants();
}

//==============================================================================
void MIDIScript::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();

    processStatuses (midi, getNumMidiIns(), numSamples, true);

    takeInputEvents (midi, numSamples);

    // Sends fill the output port's buffer up to the room its storage has, never beyond.
    const auto roomInOutput = (int) juce::jmin ((size_t) std::numeric_limits<int>::max(), MidiBufferOps::roomOf (*midi[0]));

    sendFunction->output = midi[0];
    sendFunction->roomInOutput = roomInOutput;

    const LiveObject<CompiledExpression>::Reader reader (program);
    auto* running = reader.get();

    if (running != nullptr && ! errorFlag.load())
    {
        // Read once per buffer: the clock call costs more than a short script, and every
        // message of a buffer is handled within the same instant anyway.
        const auto now = std::round (juce::Time::getMillisecondCounterHiRes() - creationTime);

        // All runs of this buffer share one budget, so however many messages arrive the
        // block's time stays within a share of the buffer's period.
        auto stepsLeft = ExpressionLimits::stepsForBuffer (numSamples);

        for (const auto meta : *inBuffers.getUnchecked (0))
        {
            const auto* data = meta.data;
            const auto size = meta.numBytes;

            variables.status = size > 0 ? data[0] : 0;
            variables.data1 = size >= 2 ? data[1] : 0;
            variables.data2 = size >= 3 ? data[2] : 0;

            const auto rawCount = juce::jmin ((size_t) juce::jmax (0, size), rawSizeLimit);
            variables.rawSize = (double) rawCount;

            for (size_t n = 0; n < rawCount; ++n)
                raw[n] = data[n];

            sendFunction->samplePosition = meta.samplePosition;
            variables.time = now;

            const auto runSteps = running->getStepsPerRun() + getLoopBound (size) * running->getStepsPerIteration();
            const auto result = running->run (juce::jmin (runSteps, stepsLeft));
            stepsLeft -= juce::jmin (stepsLeft, result.stepsUsed);

            if (result.hitLoopBound)
                loopBoundHits.fetch_add (1);

            if (result.indexOutOfRange)
                indexOutOfRangeRuns.fetch_add (1);
        }
    }

    endProcessing (midi, numSamples);
}

//==============================================================================
MIDIScript::CompileResult MIDIScript::compileScript (const juce::String& text)
{
    program.freeRetired();

    juce::String error;

    if (auto compiled = CompiledExpression::compile (symbols, text, &error))
    {
        program.install (std::move (compiled));
        runningText = text;
        scriptText = text;
        compileError.clear();
        errorFlag.store (false);
        return CompileResult::compiled;
    }

    if (isBlank (text))
    {
        // The script compiled last goes on running, and its text is what gets saved: a
        // blank text saved here would leave the block silent after a reload.
        errorFlag.store (false);
        scriptText = runningText;
        compileError.clear();
        return CompileResult::blank;
    }

    // Half-typed text must not silence a block that plays: what runs goes on running
    // until the text compiles. The text itself is kept, so no edit is lost.
    scriptText = text;
    compileError = error.isNotEmpty() ? error : juce::String ("The text does not compile.");

    if (runningText.isEmpty())
        errorFlag.store (true);

    return CompileResult::failed;
}

//==============================================================================
void MIDIScript::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (getDefaultStateTag());
    writeParameterAttributes (xml);
    xml.setAttribute (expressionTextAttribute, scriptText);
    copyXmlToBinary (xml, destData);
}

void MIDIScript::setStateInformation (const void* data, int sizeInBytes)
{
    InternalPlugin::setStateInformation (data, sizeInBytes);

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! hasDefaultStateTag (*xml))
        return;

    // A document saved with a failing text loads with the block stopped, as it was saved.
    if (compileScript (xml->getStringAttribute (expressionTextAttribute, scriptText)) == CompileResult::failed)
        errorFlag.store (true);

    // An open editor shows the restored text; otherwise its next keystroke would compile
    // the text it still shows.
    if (auto* editor = dynamic_cast<MIDIScriptEditor*> (getActiveEditor()))
        editor->showScriptText();
}

juce::AudioProcessorEditor* MIDIScript::createEditor()
{
    loadSavedScripts();
    return new MIDIScriptEditor (*this);
}

//==============================================================================
void MIDIScript::loadSavedScripts()
{
    savedScripts.clear();

    auto* settings = AppSettings::getUserSettings();

    if (settings == nullptr)
        return;

    const auto xml = settings->getXmlValue (SettingsKeys::expressions);

    if (xml == nullptr || ! xml->hasTagName (savedScriptsTag))
        return;

    // Each entry is two attributes: a count beyond what the element holds is not believed,
    // so a damaged settings file cannot make this loop run for ever.
    const auto count = juce::jmin (xml->getIntAttribute (savedScriptsCountAttribute), xml->getNumAttributes());

    for (int n = 0; n < count; ++n)
    {
        const auto key = "key_" + juce::String (n), value = "val_" + juce::String (n);

        if (xml->hasAttribute (key) || xml->hasAttribute (value))
            savedScripts.set (xml->getStringAttribute (key), xml->getStringAttribute (value));
    }
}

void MIDIScript::writeSavedScripts()
{
    auto* settings = AppSettings::getUserSettings();

    if (settings == nullptr)
        return;

    juce::XmlElement xml (savedScriptsTag);
    xml.setAttribute (savedScriptsCountAttribute, savedScripts.size());

    for (int n = 0; n < savedScripts.size(); ++n)
    {
        xml.setAttribute ("key_" + juce::String (n), savedScripts.getAllKeys()[n]);
        xml.setAttribute ("val_" + juce::String (n), savedScripts.getAllValues()[n]);
    }

    settings->setValue (SettingsKeys::expressions, &xml);
    settings->saveIfNeeded();
}

bool MIDIScript::saveScript (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    // Another editor may have saved since this list was read: start from what is stored.
    loadSavedScripts();
    savedScripts.set (name, scriptText);
    writeSavedScripts();
    return true;
}

void MIDIScript::deleteScript (const juce::String& name)
{
    loadSavedScripts();
    savedScripts.remove (juce::StringRef (name));
    writeSavedScripts();
}

} // namespace quarniva
