/*
 * Plays an AudioProcessor from an audio device's callback, for a graph that carries MIDI only:
 * device buffers are cleared before and after processing. setProcessor() prepares the new
 * processor outside the lock, swaps it in under the lock, and releases the old one afterwards.
 * audioDeviceAboutToStart() records the device's format, and audioDeviceStopped() zeroes the
 * sample rate and block size. A processor set while no device runs is stored unprepared and is
 * prepared at the next start.
 */
#include "engine/FullAudioProcessorPlayer.h"

namespace quarniva
{

FullAudioProcessorPlayer::FullAudioProcessorPlayer (bool doublePrecisionProcessing)
    : isDoublePrecision (doublePrecisionProcessing)
{
}

FullAudioProcessorPlayer::~FullAudioProcessorPlayer()
{
    // The old processor is released only if it was prepared.
    setProcessor (nullptr);
}

void FullAudioProcessorPlayer::setProcessor (juce::AudioProcessor* processorToPlay)
{
    // Returning here means setting the same processor twice never prepares it again;
    // audioDeviceAboutToStart passes null first to get round this.
    if (processor == processorToPlay)
        return;

    // The processor is prepared before the lock is taken, so the audio thread is not held up by
    // prepareToPlay.
    if (processorToPlay != nullptr && sampleRate > 0 && blockSize > 0)
    {
        processorToPlay->setPlayConfigDetails (numInputChans, numOutputChans, sampleRate, blockSize);

        // Double precision is used only when the player asks for it and the processor supports it.
        const bool useDouble = processorToPlay->supportsDoublePrecisionProcessing() && isDoublePrecision;
        processorToPlay->setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision
                                                           : juce::AudioProcessor::singlePrecision);
        processorToPlay->prepareToPlay (sampleRate, blockSize);
    }

    juce::AudioProcessor* oldToRelease = nullptr;
    {
        const juce::ScopedLock sl (lock);
        // Only a processor that was prepared is released, and the release happens after the lock
        // is dropped.
        oldToRelease = isPrepared ? processor : nullptr;
        processor = processorToPlay;
        isPrepared = processorToPlay != nullptr && sampleRate > 0 && blockSize > 0;
    }

    if (oldToRelease != nullptr)
        oldToRelease->releaseResources();
}

void FullAudioProcessorPlayer::setDoublePrecisionProcessing (bool doublePrecision)
{
    if (doublePrecision == isDoublePrecision)
        return;

    // The lock is held throughout, so the callback never runs the processor while it is being
    // re-prepared.
    const juce::ScopedLock sl (lock);

    if (processor != nullptr)
    {
        processor->releaseResources();

        const bool useDouble = doublePrecision && processor->supportsDoublePrecisionProcessing();
        processor->setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision
                                                     : juce::AudioProcessor::singlePrecision);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    isDoublePrecision = doublePrecision;
}

//==============================================================================
void FullAudioProcessorPlayer::audioDeviceIOCallbackWithContext (const float* const*, int,
                                                                 float* const* outputChannelData,
                                                                 int numOutputChannels,
                                                                 int numSamples,
                                                                 const juce::AudioIODeviceCallbackContext&)
{
    // The graph carries MIDI only. The device's inputs are not played back (a microphone
    // next to the speakers would howl) and the outputs stay silent; the graph gets them,
    // cleared, as its buffer. The channel array was sized for the stream at its start.
    numOutputChannels = juce::jmin (numOutputChannels, numOutputChans);

    // numOutputChannels has been capped at numOutputChans, and channels holds numOutputChans + 2
    // entries, so the index stays within the array.
    for (int i = 0; i < numOutputChannels; ++i)
    {
        channels[i] = outputChannelData[i];
        juce::FloatVectorOperations::clear (channels[i], numSamples);
    }

    juce::AudioBuffer<float> buffer (channels, numOutputChannels, numSamples);

    {
        const juce::ScopedLock sl (lock);

        if (processor != nullptr)
        {
            // The locks are taken in a fixed order: the player's lock first, then the processor's
            // callback lock.
            const juce::ScopedLock sl2 (processor->getCallbackLock());

            if (! processor->isSuspended())
            {
                if (processor->isUsingDoublePrecision())
                {
                    // Sized at the device start; it does not allocate.
                    conversionBuffer.setSize (juce::jmax (1, numOutputChannels), numSamples, false, false, true);
                    conversionBuffer.clear();
                    // A double-precision processor works in conversionBuffer, which is never
                    // copied to the device.
                    processor->processBlock (conversionBuffer, incomingMidi);
                }
                else
                {
                    processor->processBlock (buffer, incomingMidi);
                }
            }
        }
    }

    // Whatever a processor left there is not sound this program makes.
    for (int i = 0; i < numOutputChannels; ++i)
        juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);

    // Cleared after every block, so MIDI a processor left here does not carry into the next block.
    incomingMidi.clear();
}

void FullAudioProcessorPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto newSampleRate = device->getCurrentSampleRate();
    const auto newBlockSize = device->getCurrentBufferSizeSamples();
    const auto numChansIn = device->getActiveInputChannels().countNumberOfSetBits();
    const auto numChansOut = device->getActiveOutputChannels().countNumberOfSetBits();

    const juce::ScopedLock sl (lock);

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numInputChans = numChansIn;
    numOutputChans = numChansOut;

    // calloc zeroes the pointer array, which is rebuilt on each start for the new channel count.
    channels.calloc ((size_t) numChansOut + 2);

    // Enough room that the callback never has to grow its buffers.
    conversionBuffer.setSize (juce::jmax (1, numChansOut), juce::jmax (1, blockSize));
    incomingMidi.ensureSize (512);

    if (processor != nullptr)
    {
        // The processor is released here and marked unprepared, so the setProcessor(nullptr) below
        // does not release it a second time.
        if (isPrepared)
        {
            processor->releaseResources();
            isPrepared = false;
        }

        auto* oldProcessor = processor;
        // Passing null first gets past setProcessor's same-pointer return, so the processor is
        // prepared again. For example, after a switch from 44100 to 48000, prepareToPlay receives
        // 48000 and the new block size.
        setProcessor (nullptr);
        setProcessor (oldProcessor);
    }
}

void FullAudioProcessorPlayer::audioDeviceStopped()
{
    const juce::ScopedLock sl (lock);

    if (processor != nullptr && isPrepared)
        processor->releaseResources();

    // A zero rate makes setProcessor store a processor unprepared until the next start.
    sampleRate = 0.0;
    blockSize = 0;
    isPrepared = false;
}

} // namespace quarniva
