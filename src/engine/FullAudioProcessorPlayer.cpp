#include "engine/FullAudioProcessorPlayer.h"

namespace quarniva
{

FullAudioProcessorPlayer::FullAudioProcessorPlayer (bool doublePrecisionProcessing)
    : isDoublePrecision (doublePrecisionProcessing)
{
}

FullAudioProcessorPlayer::~FullAudioProcessorPlayer()
{
    setProcessor (nullptr);
}

void FullAudioProcessorPlayer::setProcessor (juce::AudioProcessor* processorToPlay)
{
    if (processor == processorToPlay)
        return;

    if (processorToPlay != nullptr && sampleRate > 0 && blockSize > 0)
    {
        processorToPlay->setPlayConfigDetails (numInputChans, numOutputChans, sampleRate, blockSize);

        const bool useDouble = processorToPlay->supportsDoublePrecisionProcessing() && isDoublePrecision;
        processorToPlay->setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision
                                                           : juce::AudioProcessor::singlePrecision);
        processorToPlay->prepareToPlay (sampleRate, blockSize);
    }

    juce::AudioProcessor* oldToRelease = nullptr;
    {
        const juce::ScopedLock sl (lock);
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
void FullAudioProcessorPlayer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                                 int numInputChannels,
                                                                 float* const* outputChannelData,
                                                                 int numOutputChannels,
                                                                 int numSamples,
                                                                 const juce::AudioIODeviceCallbackContext&)
{
    // The channel array was sized for the stream at its start; a device that hands
    // over more channels than it announced gets only the announced ones.
    numInputChannels = juce::jmin (numInputChannels, numInputChans);
    numOutputChannels = juce::jmin (numOutputChannels, numOutputChans);

    int totalNumChans = 0;

    if (numInputChannels > numOutputChannels)
    {
        // More inputs than outputs: the extra inputs go into the temporary buffer.
        tempBuffer.setSize (numInputChannels - numOutputChannels, numSamples, false, false, true);

        for (int i = 0; i < numOutputChannels; ++i)
        {
            channels[totalNumChans] = outputChannelData[i];
            juce::FloatVectorOperations::copy (channels[totalNumChans], inputChannelData[i], numSamples);
            ++totalNumChans;
        }

        for (int i = numOutputChannels; i < numInputChannels; ++i)
        {
            channels[totalNumChans] = tempBuffer.getWritePointer (i - numOutputChannels);
            juce::FloatVectorOperations::copy (channels[totalNumChans], inputChannelData[i], numSamples);
            ++totalNumChans;
        }
    }
    else
    {
        for (int i = 0; i < numInputChannels; ++i)
        {
            channels[totalNumChans] = outputChannelData[i];
            juce::FloatVectorOperations::copy (channels[totalNumChans], inputChannelData[i], numSamples);
            ++totalNumChans;
        }

        for (int i = numInputChannels; i < numOutputChannels; ++i)
        {
            channels[totalNumChans] = outputChannelData[i];
            juce::FloatVectorOperations::clear (channels[totalNumChans], numSamples);
            ++totalNumChans;
        }
    }

    juce::AudioBuffer<float> buffer (channels, totalNumChans, numSamples);

    {
        const juce::ScopedLock sl (lock);

        if (processor != nullptr)
        {
            const juce::ScopedLock sl2 (processor->getCallbackLock());

            if (! processor->isSuspended())
            {
                if (processor->isUsingDoublePrecision())
                {
                    // Sized at the device start; the copies do not allocate.
                    conversionBuffer.setSize (totalNumChans, numSamples, false, false, true);
                    for (int i = 0; i < totalNumChans; ++i)
                        for (int s = 0; s < numSamples; ++s)
                            conversionBuffer.setSample (i, s, (double) channels[i][s]);

                    processor->processBlock (conversionBuffer, incomingMidi);

                    for (int i = 0; i < totalNumChans; ++i)
                        for (int s = 0; s < numSamples; ++s)
                            channels[i][s] = (float) conversionBuffer.getSample (i, s);
                }
                else
                {
                    processor->processBlock (buffer, incomingMidi);
                }

                return;
            }
        }
    }

    for (int i = 0; i < numOutputChannels; ++i)
        juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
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

    channels.calloc ((size_t) juce::jmax (numChansIn, numChansOut) + 2);

    // Enough room that the callback never has to grow its buffers.
    tempBuffer.setSize (juce::jmax (1, numChansIn - numChansOut), juce::jmax (1, blockSize));
    conversionBuffer.setSize (juce::jmax (1, numChansIn, numChansOut), juce::jmax (1, blockSize));
    incomingMidi.ensureSize (512);

    if (processor != nullptr)
    {
        if (isPrepared)
        {
            processor->releaseResources();
            isPrepared = false;
        }

        auto* oldProcessor = processor;
        setProcessor (nullptr);
        setProcessor (oldProcessor);
    }
}

void FullAudioProcessorPlayer::audioDeviceStopped()
{
    const juce::ScopedLock sl (lock);

    if (processor != nullptr && isPrepared)
        processor->releaseResources();

    sampleRate = 0.0;
    blockSize = 0;
    isPrepared = false;
    tempBuffer.setSize (1, 1);
}

} // namespace quarniva
