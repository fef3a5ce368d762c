/*
 * Parses the program's arguments into a mode and its settings, or into an invalid result that
 * carries the message to print. With no argument starting with "-", the defaults are returned as
 * they are. Otherwise every argument must be a known option, and value options take the next
 * argument. Exactly one mode option must appear, and the options that belong only to a mode are
 * checked against it once all arguments have been read.
 */
#include "app/CommandLineOptions.h"

#include <cmath>

namespace quarniva
{

namespace
{
    // The other fields keep their defaults; the caller is expected to look only at the mode and
    // the error.
    CommandLineOptions invalid (const juce::String& error)
    {
        CommandLineOptions options;
        options.mode = CommandLineOptions::Mode::invalid;
        options.error = error;
        return options;
    }

    bool parseNumber (const juce::String& text, double& result)
    {
        const auto trimmed = text.trim();

        // This character filter turns away text that strtod would accept, such as "inf", "nan" or
        // hexadecimal "0x10", before it is parsed.
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.eE+-"))
            return false;

        char* end = nullptr;
        const auto value = std::strtod (trimmed.toRawUTF8(), &end);

        // The whole text must be used up, which rejects "1.2.3" (strtod stops at the second dot)
        // or "1e"; non-finite results such as "1e999" are refused too.
        if (end == nullptr || *end != 0 || ! std::isfinite (value))
            return false;

        result = value;
        return true;
    }
}

CommandLineOptions CommandLineOptions::parse (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CommandLineOptions options;

    bool anyOption = false;

    // Scans the whole list first: a single option anywhere turns every plain argument into an
    // error below.
    for (const auto& argument : arguments)
        if (argument.startsWith ("-"))
            anyOption = true;

    // Plain arguments only: documents for the window.
    if (! anyOption)
        return options;

    // Holds the first mode option seen; it is empty until one appears, and it is required at the
    // end.
    juce::String modeOption;        // the option that chose the mode
    juce::StringArray renderOnly;   // options that need --render
    juce::StringArray seen;

    // The first mode option wins; a second one is reported either as repeated or as conflicting.
    // "-h" is passed in as "--help", so "-h --help" reports "--help is given twice".
    const auto chooseMode = [&] (Mode mode, const juce::String& option) -> juce::String
    {
        if (modeOption.isNotEmpty())
            return modeOption == option ? option + " is given twice"
                                        : option + " cannot be used together with " + modeOption;
        modeOption = option;
        options.mode = mode;
        return {};
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! argument.startsWith ("-"))
            return invalid ("Unexpected argument \"" + argument + "\" (try --help)");

        const auto valueOptions = juce::StringArray { "--render", "--headless", "--in", "--out", "--preset",
                                                      "--rate", "--buffer", "--tail" };
        const auto flagOptions = juce::StringArray { "--list-devices", "--help", "-h", "--version" };

        if (! valueOptions.contains (argument) && ! flagOptions.contains (argument))
            return invalid ("Unknown option \"" + argument + "\" (try --help)");

        // "--render" and "--headless" may repeat past this check, so chooseMode can give its own
        // message for them.
        if (seen.contains (argument) && ! (argument == "--render" || argument == "--headless"))
            return invalid (argument + " is given twice");

        seen.add (argument);

        juce::String value;

        if (valueOptions.contains (argument))
        {
            // A missing or empty next argument, or one that looks like a long option, is refused
            // as a value. "-" or "--" alone, and values such as "-1", pass here, so "--tail -1" is
            // caught by the range check instead.
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()
                || (arguments[i + 1].startsWith ("--") && arguments[i + 1].length() > 2))
                return invalid (argument + " needs a value (try --help)");

            // Consumes the value, so the loop skips it as an argument.
            value = arguments[++i];
        }

        juce::String error;

        if (argument == "--render")
        {
            error = chooseMode (Mode::render, argument);
            // Relative document paths are resolved against the working directory given, not
            // against the process's current directory.
            options.document = workingDirectory.getChildFile (value);
        }
        else if (argument == "--headless")
        {
            error = chooseMode (Mode::headless, argument);
            options.document = workingDirectory.getChildFile (value);
        }
        else if (argument == "--list-devices")
            error = chooseMode (Mode::listDevices, argument);
        else if (argument == "--help" || argument == "-h")
            error = chooseMode (Mode::help, "--help");
        else if (argument == "--version")
            error = chooseMode (Mode::version, argument);
        else if (argument == "--in")
        {
            renderOnly.add (argument);
            options.input = workingDirectory.getChildFile (value);
        }
        else if (argument == "--out")
        {
            renderOnly.add (argument);
            options.output = workingDirectory.getChildFile (value);
        }
        else if (argument == "--preset")
            options.preset = value;
        else if (argument == "--rate")
        {
            renderOnly.add (argument);

            // A failed parse and a value out of range give the same message, which quotes the text
            // exactly as it was typed.
            if (! parseNumber (value, options.sampleRate) || options.sampleRate < minSampleRate || options.sampleRate > maxSampleRate)
                return invalid ("--rate needs a sample rate from " + juce::String (minSampleRate, 0) + " to "
                                + juce::String (maxSampleRate, 0) + " Hz, not \"" + value + "\"");
        }
        else if (argument == "--buffer")
        {
            renderOnly.add (argument);
            double size = 0.0;

            // Must be whole: "256.5" is refused, while "2e2" passes as 200.
            if (! parseNumber (value, size) || size != std::floor (size) || size < minBufferSize || size > maxBufferSize)
                return invalid ("--buffer needs a whole number of samples from " + juce::String (minBufferSize) + " to "
                                + juce::String (maxBufferSize) + ", not \"" + value + "\"");

            // The cast is exact because the value was just checked to be whole and within range.
            options.bufferSize = (int) size;
        }
        else if (argument == "--tail")
        {
            renderOnly.add (argument);

            if (! parseNumber (value, options.tailSeconds) || options.tailSeconds < 0.0 || options.tailSeconds > maxTailSeconds)
                return invalid ("--tail needs a number of seconds from 0 to " + juce::String (maxTailSeconds, 0)
                                + ", not \"" + value + "\"");
        }

        if (error.isNotEmpty())
            return invalid (error);
    }

    // seen[0] is the first option given; e.g. "--in a.mid" alone reports "--in needs --render or
    // --headless".
    if (modeOption.isEmpty())
        return invalid (seen[0] + " needs --render or --headless (try --help)");

    // Reports the first such option in command-line order; e.g. "--headless g.sml --rate 44100"
    // names "--rate".
    if (options.mode != Mode::render && ! renderOnly.isEmpty())
        return invalid (renderOnly[0] + " is only used with --render");

    // This also catches "--preset" given together with "--list-devices", "--help" or "--version".
    if (options.preset.isNotEmpty() && options.mode != Mode::render && options.mode != Mode::headless)
        return invalid ("--preset is only used with --render or --headless");

    if (options.mode == Mode::render)
    {
        if (! seen.contains ("--in"))
            return invalid ("--render needs --in IN.mid");

        if (! seen.contains ("--out"))
            return invalid ("--render needs --out OUT.mid");

        // All three paths were resolved against the same working directory, so equal names compare
        // as the same file.
        if (options.output == options.input || options.output == options.document)
            return invalid ("--out must name another file than the document and --in");
    }

    return options;
}

juce::String CommandLineOptions::getHelpText()
{
    // The defaults and limits named in the text are written into it by hand and are not taken from
    // the constants that parse checks against.
    return "Usage:\n"
           "  QuarnivaPlexadra [DOCUMENT.sml]\n"
           "      Opens the window (and the document).\n"
           "  QuarnivaPlexadra --render DOCUMENT --in IN.mid --out OUT.mid [--preset NAME]\n"
           "                   [--rate HZ] [--buffer SAMPLES] [--tail SECONDS]\n"
           "      Plays IN.mid through the document without devices, as fast as it runs, into\n"
           "      every MIDI input block, and writes what reaches each MIDI output block to\n"
           "      OUT.mid, one track per block. Defaults: 48000 Hz, 512 samples, a 2 s tail.\n"
           "  QuarnivaPlexadra --headless DOCUMENT [--preset NAME]\n"
           "      Runs the document live on the saved device set-up, without a window, until\n"
           "      Ctrl+C or SIGTERM; sounding notes get their note-offs on the way out.\n"
           "  QuarnivaPlexadra --list-devices\n"
           "      Lists the audio device types and devices, and the MIDI inputs and outputs.\n"
           "  QuarnivaPlexadra --help | --version\n"
           "\n"
           "Exit status: 0 on success, 1 when the work failed, 2 when the command line is wrong.\n";
}

} // namespace quarniva
