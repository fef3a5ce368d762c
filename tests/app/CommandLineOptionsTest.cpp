/*
 * Checks that CommandLineOptions::parse turns an argument list into a mode with its values, or
 * into the invalid mode with a one-line error. A local helper splits a command-line string into
 * arguments, keeping double-quoted text together, and gives parse a fixed working folder, so
 * relative paths are expected as children of that folder. The first test goes through each mode
 * and the default render values; the second runs a table of wrong command lines and checks each
 * error for a substring and for being a single line.
 */
#include "app/CommandLineOptions.h"

#include <gmock/gmock.h>

namespace quarniva::test
{

namespace
{
    using Mode = CommandLineOptions::Mode;

    // Working folder handed to every parse: relative names such as "set.sml" are expected as its
    // children, while absolute ones such as "/tmp/out.mid" stay as given.
    const juce::File here ("/work/here");

    CommandLineOptions parse (const char* commandLine)
    {
        juce::StringArray arguments;
        // Spaces split tokens except inside double quotes, so --preset "Big Hall" gives one token
        // that still carries its quotes; the loop below strips them to Big Hall.
        arguments.addTokens (commandLine, " ", "\"");
        // Drops the empty tokens that doubled spaces or an empty command line leave, so parse ("")
        // hands over no arguments at all.
        arguments.removeEmptyStrings();
        arguments.trim();

        for (auto& a : arguments)
            a = a.unquoted();

        return CommandLineOptions::parse (arguments, here);
    }
}

TEST (CommandLineOptions, ValidCommandLinesChooseTheirModeAndValues)
{
    auto render = parse ("--render set.sml --in songs/in.mid --out /tmp/out.mid");
    EXPECT_EQ (render.mode, Mode::render);
    EXPECT_EQ (render.document, here.getChildFile ("set.sml"));
    EXPECT_EQ (render.input, here.getChildFile ("songs/in.mid"));
    EXPECT_EQ (render.output, juce::File ("/tmp/out.mid"));
    // A render given no --rate, --buffer, --tail or --preset keeps these defaults.
    EXPECT_EQ (render.sampleRate, 48000.0);
    EXPECT_EQ (render.bufferSize, 512);
    EXPECT_EQ (render.tailSeconds, 2.0);
    EXPECT_TRUE (render.preset.isEmpty());

    // Options may come in any order, and --tail 0 and a buffer of 37 are accepted; only the checks
    // in the second test reject values.
    auto tuned = parse ("--out o.mid --tail 0 --buffer 37 --rate 44100 --preset \"Big Hall\" --in i.mid --render s.sml");
    EXPECT_EQ (tuned.mode, Mode::render);
    EXPECT_EQ (tuned.preset, "Big Hall");
    EXPECT_EQ (tuned.sampleRate, 44100.0);
    EXPECT_EQ (tuned.bufferSize, 37);
    EXPECT_EQ (tuned.tailSeconds, 0.0);

    auto headless = parse ("--headless /stage/live.sml --preset Verse");
    EXPECT_EQ (headless.mode, Mode::headless);
    EXPECT_EQ (headless.document, juce::File ("/stage/live.sml"));
    EXPECT_EQ (headless.preset, "Verse");

    EXPECT_EQ (parse ("--list-devices").mode, Mode::listDevices);
    EXPECT_EQ (parse ("--help").mode, Mode::help);
    EXPECT_EQ (parse ("-h").mode, Mode::help);
    EXPECT_EQ (parse ("--version").mode, Mode::version);

    // No option at all: the window, which opens the documents itself.
    EXPECT_EQ (parse ("").mode, Mode::window);
    EXPECT_EQ (parse ("a.sml b.sml").mode, Mode::window);
    // Window mode is not windowless, even when a document is named.
    EXPECT_FALSE (parse ("a.sml").isWindowless());
}

TEST (CommandLineOptions, WrongCommandLinesSayWhatIsWrongInOneLine)
{
    struct Case
    {
        const char* commandLine;
        const char* expected;
    };

    // Each case pairs a command line with text its error must contain. "--in --out o.mid" shows
    // that a following option is not taken as a value, and "--rate 100" shows that a number alone
    // does not pass the sample-rate check.
    const Case cases[] {
        { "--frobnicate", "Unknown option \"--frobnicate\"" },
        { "-x", "Unknown option \"-x\"" },
        { "a.sml --version", "Unexpected argument \"a.sml\"" },
        { "--render", "--render needs a value" },
        { "--render s.sml --in", "--in needs a value" },
        { "--render s.sml --in --out o.mid", "--in needs a value" },
        { "--render s.sml --in i.mid", "--render needs --out" },
        { "--render s.sml --out o.mid", "--render needs --in" },
        { "--render s.sml --in i.mid --out i.mid", "--out must name another file" },
        { "--render s.sml --in i.mid --out o.mid --rate fast", "--rate needs a sample rate" },
        { "--render s.sml --in i.mid --out o.mid --rate 100", "--rate needs a sample rate" },
        { "--render s.sml --in i.mid --out o.mid --buffer 0", "--buffer needs a whole number" },
        { "--render s.sml --in i.mid --out o.mid --buffer 12.5", "--buffer needs a whole number" },
        { "--render s.sml --in i.mid --out o.mid --tail -1", "--tail needs a number of seconds" },
        { "--render s.sml --in i.mid --out o.mid --tail nan", "--tail needs a number of seconds" },
        { "--render s.sml --in i.mid --out o.mid --in j.mid", "--in is given twice" },
        { "--render s.sml --render t.sml", "--render is given twice" },
        { "--render s.sml --headless t.sml", "--headless cannot be used together with --render" },
        { "--headless s.sml --in i.mid", "--in is only used with --render" },
        { "--list-devices --preset x", "--preset is only used with --render or --headless" },
        { "--in i.mid", "--in needs --render or --headless" },
        { "--version --help", "--help cannot be used together with --version" },
    };

    for (const auto& c : cases)
    {
        // Names the command line in any failure from this pass of the loop, since all cases share
        // one test.
        SCOPED_TRACE (c.commandLine);
        const auto options = parse (c.commandLine);
        EXPECT_EQ (options.mode, Mode::invalid);
        EXPECT_THAT (options.error.toStdString(), ::testing::HasSubstr (c.expected));
        // A single line means neither a carriage return nor a line feed appears anywhere in the
        // message.
        EXPECT_FALSE (options.error.containsAnyOf ("\r\n"));
    }
}

} // namespace quarniva::test
