// The clock's tick positions as golden tables across buffer boundaries, its interval
// guards, the 24-per-quarter choice with its state, and tap tempo.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIClock.h"
#include "support/AllocationCounter.h"

namespace quarniva::test
{

namespace
{
    constexpr int clock24 = -1; // in the tables: the 24-per-quarter choice instead of a subdivision

    void configure (MIDIClock& clock, int bpm, int subdivision)
    {
        setParameter (clock.getTempoParameter(), bpm);

        if (subdivision == clock24)
            clock.getClock24Parameter() = true;
        else
            clock.getSubdivisionParameter() = subdivision;
    }

    /** Runs buffers of one size until totalSamples are done and returns every tick's
        position from the start of the stream. Fails on anything but F8, and on an event
        outside its buffer. */
    std::vector<juce::int64> tickPositions (MIDIClock& clock, BlockRunner& runner, int bufferSize, juce::int64 totalSamples)
    {
        std::vector<juce::int64> ticks;

        for (juce::int64 start = 0; start < totalSamples; start += bufferSize)
        {
            const auto n = (int) juce::jmin ((juce::int64) bufferSize, totalSamples - start);

            for (auto& e : runner.run ({}, n))
            {
                EXPECT_EQ (e.bytes, std::vector<juce::uint8> { 0xf8 });
                EXPECT_EQ (e.port, 0);
                EXPECT_TRUE (juce::isPositiveAndBelow (e.sample, n)) << "tick at " << e.sample << " in a buffer of " << n;
                ticks.push_back (start + e.sample);
            }
        }

        juce::ignoreUnused (clock);
        return ticks;
    }

    struct GoldenCase
    {
        double sampleRate;
        int bpm;
        int subdivision;            // index into the subdivision table, or clock24
        double interval;            // samples per tick
        std::vector<juce::int64> firstTicks;
    };

    std::ostream& operator<< (std::ostream& os, const GoldenCase& c)
    {
        return os << c.sampleRate << " Hz, " << c.bpm << " BPM, subdivision " << c.subdivision;
    }

    const std::vector<GoldenCase> goldenCases {
        { 48000.0, 120, 6,       24000.0,   { 0, 24000, 48000, 72000, 96000 } },
        { 48000.0, 120, 1,       750.0,     { 0, 750, 1500, 2250, 3000, 3750 } },
        { 44100.0, 120, 6,       22050.0,   { 0, 22050, 44100, 66150 } },
        { 44100.0, 120, 0,       344.53125, { 0, 344, 689, 1033, 1378, 1722, 2067, 2411, 2756, 3100, 3445 } },
        { 44100.0, 90,  3,       3675.0,    { 0, 3675, 7350, 11025 } },
        { 44100.0, 120, clock24, 918.75,    { 0, 918, 1837, 2756, 3675, 4593, 5512 } },
        { 48000.0, 120, clock24, 1000.0,    { 0, 1000, 2000, 3000 } },
        { 48000.0, 400, 0,       112.5,     { 0, 112, 225, 337, 450, 562 } },
    };

    class ClockGolden : public ::testing::TestWithParam<GoldenCase> {};
}

TEST_P (ClockGolden, TicksFallOnTheSameSamplesWhateverTheBufferSize)
{
    const auto& c = GetParam();

    for (int bufferSize : { 64, 441, 480, 512, 750, 1000, 4096 })
    {
        SCOPED_TRACE ("buffers of " + std::to_string (bufferSize));

        MIDIClock clock (blockType ("MIDI Clock"));
        configure (clock, c.bpm, c.subdivision);
        BlockRunner runner (clock, c.sampleRate, bufferSize);
        EXPECT_DOUBLE_EQ (clock.getIntervalInSamples(), c.interval);

        // Ten seconds: every tick of the stream, none lost or doubled at a boundary.
        const auto total = (juce::int64) (10 * c.sampleRate);
        const auto ticks = tickPositions (clock, runner, bufferSize, total);

        ASSERT_GE (ticks.size(), c.firstTicks.size());
        EXPECT_EQ (std::vector<juce::int64> (ticks.begin(), ticks.begin() + (long) c.firstTicks.size()), c.firstTicks);

        // The intervals are exact in binary, so tick k lies at the whole part of k × interval.
        ASSERT_EQ ((juce::int64) ticks.size(), (juce::int64) std::ceil ((double) total / c.interval));
        for (size_t k = 0; k < ticks.size(); ++k)
            ASSERT_EQ (ticks[k], (juce::int64) std::floor ((double) k * c.interval)) << "tick " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (Clock, ClockGolden, ::testing::ValuesIn (goldenCases));

TEST (Clock, BufferBoundariesNeitherLoseNorDoubleATick)
{
    // 120 BPM "1/32" at 48 kHz: a tick every 750 samples. Buffers of 750 put every tick on
    // sample 0; buffers of 375 put one on sample 0 of every second buffer; buffers of 512
    // carry the fraction.
    struct Case { int bufferSize; std::vector<std::vector<int>> perBuffer; };
    const std::vector<Case> cases {
        { 750, { { 0 }, { 0 }, { 0 }, { 0 } } },
        { 375, { { 0 }, {}, { 0 }, {}, { 0 } } },
        { 512, { { 0 }, { 238 }, { 476 }, {}, { 202 }, { 440 } } },
        { 100, { { 0 }, {}, {}, {}, {}, {}, {}, { 50 }, {}, {}, {}, {}, {}, {}, {}, { 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("buffers of " + std::to_string (c.bufferSize));
        MIDIClock clock (blockType ("MIDI Clock"));
        clock.getSubdivisionParameter() = 1;
        BlockRunner runner (clock, 48000.0, c.bufferSize);

        for (size_t b = 0; b < c.perBuffer.size(); ++b)
        {
            std::vector<int> samples;
            for (auto& e : runner.run ({}, c.bufferSize))
                samples.push_back (e.sample);
            EXPECT_EQ (samples, c.perBuffer[b]) << "buffer " << b;
        }
    }
}

TEST (Clock, AChangeKeepsTheScheduledTickAndAppliesFromIt)
{
    MIDIClock clock (blockType ("MIDI Clock"));
    clock.getSubdivisionParameter() = 1; // 750 samples at 48 kHz
    BlockRunner runner (clock, 48000.0, 512);

    EXPECT_EQ (runner.run ({}, 512), (std::vector<PortEvent> { ev (0, 0, { 0xf8 }) }));

    clock.getSubdivisionParameter() = 2; // 1500 samples from the tick at 750 on
    EXPECT_EQ (runner.run ({}, 512), (std::vector<PortEvent> { ev (0, 238, { 0xf8 }) }));
    EXPECT_TRUE (runner.run ({}, 512).empty());
    EXPECT_TRUE (runner.run ({}, 512).empty());
    EXPECT_EQ (runner.run ({}, 512), (std::vector<PortEvent> { ev (0, 2250 - 2048, { 0xf8 }) }));

    // Preparing again (a device restart) keeps the schedule too.
    clock.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (runner.run ({}, 512).empty());
    EXPECT_TRUE (runner.run ({}, 512).empty());
    EXPECT_EQ (runner.run ({}, 512), (std::vector<PortEvent> { ev (0, 3750 - 3584, { 0xf8 }) }));
}

TEST (Clock, BeforeItIsPreparedTheIntervalIsOneSampleAndProcessingEnds)
{
    MIDIClock clock (blockType ("MIDI Clock"));
    ASSERT_EQ (clock.getSampleRate(), 0.0);

    // Every change recomputes the interval at a rate of 0.
    setParameter (clock.getTempoParameter(), 400);
    clock.getSubdivisionParameter() = 0;
    clock.getClock24Parameter() = true;
    EXPECT_EQ (clock.getIntervalInSamples(), 1.0);

    juce::AudioBuffer<float> audio (1, 64);
    juce::MidiBuffer out;
    juce::MidiBuffer* midi[] { &out };
    clock.processBlock (audio, midi);
    EXPECT_EQ (out.getNumEvents(), 64);

    clock.prepareToPlay (48000.0, 64);
    EXPECT_EQ (clock.getIntervalInSamples(), 300.0);
}

TEST (Clock, TheTwentyFourPerQuarterChoiceIsAnAttributeOfItsOwn)
{
    MIDIClock clock (blockType ("MIDI Clock"));
    setParameter (clock.getTempoParameter(), 130);
    clock.getSubdivisionParameter() = 4;
    clock.getClock24Parameter() = true;

    auto xml = getStateXml (clock);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGSMIDIClock");
    EXPECT_NEAR (xml->getDoubleAttribute ("BPM"), 120.0 / 390.0, 1.0e-6);
    EXPECT_NEAR (xml->getDoubleAttribute ("subdivision"), 4.0 / 6.0, 1.0e-6);
    EXPECT_EQ (xml->getDoubleAttribute ("clock24PerQuarter"), 1.0);

    // A document written before the choice existed: the subdivision reads as always and
    // the choice stays off.
    juce::XmlElement older ("PLUGINSETTINGSMIDIClock");
    older.setAttribute ("BPM", (90.0 - 10.0) / 390.0);
    older.setAttribute ("subdivision", 1.0 / 6.0);

    MIDIClock restored (blockType ("MIDI Clock"));
    restored.prepareToPlay (48000.0, 512);
    setStateXml (restored, older);
    EXPECT_EQ (restored.getTempoParameter().get(), 90);
    EXPECT_EQ (restored.getSubdivisionParameter().getIndex(), 1);
    EXPECT_FALSE (restored.getClock24Parameter().get());
    EXPECT_DOUBLE_EQ (restored.getIntervalInSamples(), 1000.0);

    setStateXml (restored, *xml);
    EXPECT_TRUE (restored.getClock24Parameter().get());
    EXPECT_EQ (restored.getSubdivisionParameter().getIndex(), 4) << "kept for when the choice is turned off";
    EXPECT_DOUBLE_EQ (restored.getIntervalInSamples(), 60.0 * 48000.0 / (130 * 24));
}

TEST (Clock, TapTempoBlendsFourFifthsOldWithOneFifthTapped)
{
    struct Case { int tempo; double gapMs; int expected; const char* why; };
    const Case cases[] {
        { 120, 500.0,    120, "96 + 24" },
        { 120, 250.0,    144, "96 + 48" },
        { 100, 3000.0,   84,  "80 + 4" },
        { 120, 6000.0,   120, "a pause of 6 s only starts the measurement" },
        { 120, 60000.0,  120, "long pause" },
        { 120, 0.0,      120, "two taps in the same millisecond" },
        { 120, -5.0,     120, "a clock that went back" },
        { 400, 100.0,    400, "limited to 400" },
        { 10,  5999.0,   10,  "8 + 2.0003, limited to 10" },
        { 10,  5999.9,   10,  "just under the pause" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MIDIClock::tappedTempo (c.tempo, c.gapMs), c.expected) << c.tempo << " BPM, " << c.gapMs << " ms: " << c.why;
}

TEST (Clock, ProcessingAllocatesNothing)
{
    MIDIClock clock (blockType ("MIDI Clock"));
    clock.getSubdivisionParameter() = 0;
    BlockRunner runner (clock, 48000.0, 4096);
    juce::AudioBuffer<float> audio (1, 4096);
    juce::MidiBuffer out;
    out.ensureSize (4096);
    juce::MidiBuffer* midi[] { &out };

    for (int i = 0; i < 20; ++i)
    {
        out.clear();
        const ScopedAllocationCount count;
        clock.processBlock (audio, midi);
        EXPECT_EQ (count.getCount(), 0u);
        EXPECT_GE (out.getNumEvents(), 2);
    }
}

} // namespace quarniva::test
