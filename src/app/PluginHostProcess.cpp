/*
 * Runs a child process that hosts one plug-in for the main program. XML control messages arrive on
 * descriptor 4, read on a reader thread and passed to the message thread, where Host::handle acts
 * and always replies on the same descriptor. Shared memory on descriptor 3 carries MIDI events and
 * parameter values: a processing thread waits for requestCount to change, runs the plug-in on a
 * local audio buffer, writes the output MIDI and publishes responseCount. The processing thread is
 * stopped before the instance is prepared, released or re-laid-out, and started again afterwards.
 */
#include "app/PluginHostProcess.h"

#include "app/MidiLV2PluginFormat.h"
#include "app/MidiVST3PluginFormat.h"
#include "engine/HostedPluginChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <thread>

namespace quarniva
{

namespace
{
    // Descriptor numbers the process expects to find open: shared memory on 3, the control socket
    // on 4.
    constexpr int sharedMemoryDescriptor = 3;
    constexpr int controlDescriptor = 4;

    class EditorWindow : public juce::DocumentWindow
    {
    public:
        EditorWindow (const juce::String& title, juce::AudioProcessorEditor* editor, std::function<void()> closed)
            : juce::DocumentWindow (title, juce::Colours::darkgrey,
                                    juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
              onClose (std::move (closed))
        {
            // Like the program's block windows: a size of their own until the editor's.
            setUsingNativeTitleBar (true);
            // 400 × 300 until setContentOwned below resizes the window to the editor.
            setSize (400, 300);
            setContentOwned (editor, true);
        }

        // The window does not delete itself; onClose ends in editorClosed, which resets it.
        void closeButtonPressed() override { onClose(); }

    private:
        std::function<void()> onClose;
    };

    class Host
    {
    public:
        Host()
            : channel (sharedMemoryDescriptor)
        {
            formats.addFormat (new MidiVST3PluginFormat());
            formats.addFormat (new MidiLV2PluginFormat());
        }

        // The thread stops first so it no longer calls the instance, and the editor goes before
        // the processor it shows.
        ~Host()
        {
            stopProcessing();
            editorWindow.reset();
            instance.reset();
        }

        bool isValid() const { return channel.isValid(); }

        // Every message gets one REPLY, including unknown tags; only LOAD is accepted before an
        // instance exists.
        void handle (const juce::XmlElement& message)
        {
            juce::XmlElement reply ("REPLY");

            if (message.hasTagName ("LOAD"))
                load (message, reply);
            else if (instance == nullptr)
                reply.setAttribute ("error", "no plug-in");
            else if (message.hasTagName ("PREPARE"))
                prepare (message.getDoubleAttribute ("rate"), message.getIntAttribute ("block"));
            else if (message.hasTagName ("RELEASE"))
                release();
            else if (message.hasTagName ("GETSTATE"))
                reply.setAttribute ("state", getState());
            else if (message.hasTagName ("SETSTATE"))
                setState (message.getStringAttribute ("state"));
            else if (message.hasTagName ("LAYOUT"))
                reply.setAttribute ("ok", applyLayout (message.getIntAttribute ("inputs"), message.getIntAttribute ("outputs")));
            else if (message.hasTagName ("PARAMETERTEXT"))
                describeParameter (message, reply);
            else if (message.hasTagName ("PROGRAM"))
                instance->setCurrentProgram (message.getIntAttribute ("index"));
            else if (message.hasTagName ("OPENEDITOR"))
                reply.setAttribute ("ok", openEditor (message));
            else if (message.hasTagName ("CLOSEEDITOR"))
                editorWindow.reset();

            HostedPluginChannel::sendMessage (controlDescriptor, reply);
        }

    private:
        /** A parameter's text for a value, or the value for a text: what the plug-in says. */
        void describeParameter (const juce::XmlElement& message, juce::XmlElement& reply)
        {
            const auto& parameters = instance->getParameters();
            // An index that is missing or out of range reads as null here, and the reply stays
            // empty.
            auto* parameter = parameters[message.getIntAttribute ("index", -1)];

            if (parameter == nullptr)
                return;

            if (message.hasAttribute ("text"))
                reply.setAttribute ("value", parameter->getValueForText (message.getStringAttribute ("text")));
            else
                reply.setAttribute ("text", parameter->getText ((float) message.getDoubleAttribute ("value"), 1024));
        }

        void load (const juce::XmlElement& message, juce::XmlElement& reply)
        {
            juce::PluginDescription description;

            // The plug-in description is the message's first child element.
            if (auto* xml = message.getChildElement (0); xml == nullptr || ! description.loadFromXml (*xml))
            {
                reply.setAttribute ("error", "no plug-in description");
                return;
            }

            juce::String error;
            // Without rate or block attributes, 48000 Hz and 512 samples are used.
            instance = formats.createPluginInstance (description, message.getDoubleAttribute ("rate", 48000.0),
                                                     message.getIntAttribute ("block", 512), error);

            if (instance == nullptr)
            {
                reply.setAttribute ("error", error);
                return;
            }

            instance->enableAllBuses();
            reply.setAttribute ("ok", true);
            reply.setAttribute ("acceptsMidi", instance->acceptsMidi());
            reply.setAttribute ("producesMidi", instance->producesMidi());
            reply.setAttribute ("program", instance->getCurrentProgram());
            reply.setAttribute ("hasEditor", instance->hasEditor());

            const auto& parameters = instance->getParameters();

            // One PARAMETER child per parameter, in index order, so the program can match them to
            // the shared slots by position.
            for (int i = 0; i < parameters.size(); ++i)
            {
                auto* parameter = parameters[i];
                auto* info = reply.createNewChildElement ("PARAMETER");
                info->setAttribute ("name", parameter->getName (256));
                info->setAttribute ("label", parameter->getLabel());
                info->setAttribute ("default", parameter->getDefaultValue());
                info->setAttribute ("value", parameter->getValue());
                info->setAttribute ("steps", parameter->getNumSteps());
                info->setAttribute ("discrete", parameter->isDiscrete());
                info->setAttribute ("boolean", parameter->isBoolean());
            }

            for (int i = 0; i < instance->getNumPrograms(); ++i)
                reply.createNewChildElement ("PROGRAM")->setAttribute ("name", instance->getProgramName (i));

            // This fills the shared slots with the starting values.
            reportParameters();
        }

        /** The main buses as the program's block has them (0: disabled); the plug-in
            prepared again if it was. */
        bool applyLayout (int inputs, int outputs)
        {
            // Only bus 0 of each direction changes: 2 gives the canonical two-channel set, and 0
            // disables the bus.
            auto layout = instance->getBusesLayout();

            auto setMain = [] (juce::Array<juce::AudioChannelSet>& buses, int channels)
            {
                if (! buses.isEmpty())
                    buses.getReference (0) = channels > 0 ? juce::AudioChannelSet::canonicalChannelSet (channels)
                                                          : juce::AudioChannelSet::disabled();
            };

            setMain (layout.inputBuses, inputs);
            setMain (layout.outputBuses, outputs);

            // An unchanged layout returns at once, without releasing the plug-in.
            if (layout == instance->getBusesLayout())
                return true;

            // release clears prepared, so it is read first.
            const auto wasPrepared = prepared;
            release();
            const auto ok = instance->setBusesLayout (layout);

            if (wasPrepared)
                prepare (preparedRate, preparedBlock);

            return ok;
        }

        void prepare (double rate, int block)
        {
            preparedRate = rate;
            preparedBlock = block;
            // The thread must not call the instance while it is being prepared.
            stopProcessing();
            instance->setRateAndBufferSizeDetails (rate, block);
            instance->prepareToPlay (rate, block);
            // One buffer serves both input and output, so it gets the larger channel count, and it
            // holds at least 4096 samples whatever the block size.
            audio.setSize (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                           juce::jmax (block, 4096));
            midi.ensureSize (HostedPluginChannel::eventAreaBytes * 2);
            prepared = true;
            startProcessing();
        }

        void release()
        {
            // The thread stops before releaseResources so no block runs meanwhile.
            stopProcessing();

            if (prepared)
                instance->releaseResources();

            prepared = false;
            // Buffers still come while the program has the block unprepared: answer them empty.
            startProcessing();
        }

        juce::String getState()
        {
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            // The state travels as a base64 text attribute.
            return state.toBase64Encoding();
        }

        void setState (const juce::String& text)
        {
            juce::MemoryBlock state;
            state.fromBase64Encoding (text);
            instance->setStateInformation (state.getData(), (int) state.getSize());
            // The restored values are published to the shared slots.
            reportParameters();
        }

        bool openEditor (const juce::XmlElement& message)
        {
            if (editorWindow == nullptr)
            {
                // A plug-in without its own editor, or whose editor comes back null, gets the
                // generic one.
                auto* editor = instance->hasEditor() ? instance->createEditorIfNeeded() : nullptr;

                if (editor == nullptr)
                    editor = new juce::GenericAudioProcessorEditor (*instance);

                editorWindow = std::make_unique<EditorWindow> (message.getStringAttribute ("title"), editor,
                                                               [this] { editorClosed(); });
            }

            // Position, visibility and focus are set on every OPENEDITOR, even when the window is
            // already open.
            editorWindow->setTopLeftPosition (message.getIntAttribute ("x"), message.getIntAttribute ("y"));
            editorWindow->setVisible (true);
            editorWindow->toFront (true);
            return true;
        }

        void editorClosed()
        {
            juce::XmlElement closed ("EDITORCLOSED");
            // The last position is read before the window is deleted.
            closed.setAttribute ("x", editorWindow->getX());
            closed.setAttribute ("y", editorWindow->getY());
            editorWindow.reset();
            HostedPluginChannel::sendMessage (controlDescriptor, closed);
        }

        //==============================================================================
        void startProcessing()
        {
            // The flag is cleared before the thread starts, otherwise it would exit at once.
            stopping = false;
            processor = std::thread ([this] { answerBuffers(); });
        }

        void stopProcessing()
        {
            stopping = true;

            // The joinable check makes stopping harmless when nothing is running.
            if (processor.joinable())
                processor.join();
        }

        void answerBuffers()
        {
            auto& shared = channel.get();
            // Starting from responseCount avoids answering a request that has already been
            // answered.
            auto seen = shared.responseCount.load();

            while (! stopping.load())
            {
                const auto now = HostedPluginChannel::nowNs();
                // The deadline is 100,000,000 ns, so the wait lasts at most 0.1 s and stopping is
                // checked at least that often.
                const auto current = HostedPluginChannel::waitWhileEqual (shared.requestCount, seen, now + 100000000);

                if (current == seen)
                    continue;

                seen = current;
                midi.clear();
                HostedPluginChannel::readEvents (shared.request, shared.requestBytes, midi);

                if (prepared)
                {
                    applyParameterRequests();
                    // The sample count is clamped to the buffer: a request of 8192 against a
                    // 4096-sample buffer runs 4096.
                    const auto numSamples = juce::jlimit (0, audio.getNumSamples(), (int) shared.numSamples);
                    // The view reuses the buffer's channel pointers and allocates nothing.
                    juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), numSamples);
                    view.clear();
                    instance->processBlock (view, midi);
                    reportParameters();
                }
                else
                {
                    // While unprepared, incoming events are dropped and an empty response goes
                    // back.
                    midi.clear();
                }

                HostedPluginChannel::writeEvents (midi, shared.response, shared.responseBytes);
                // The release store comes after the events are written, so a reader that sees the
                // new count also sees the events.
                shared.responseCount.store (seen, std::memory_order_release);
                HostedPluginChannel::wake (shared.responseCount);
            }
        }

        void applyParameterRequests()
        {
            auto& shared = channel.get();
            // The global counter lets an unchanged block skip the per-slot scan.
            const auto requests = shared.parameterRequests.load (std::memory_order_acquire);

            if (requests == appliedParameterRequests)
                return;

            appliedParameterRequests = requests;
            const auto& parameters = instance->getParameters();

            for (int i = 0; i < juce::jmin (parameters.size(), HostedPluginChannel::maxParameters); ++i)
            {
                auto& slot = shared.parameters[i];
                const auto count = slot.requestCount.load (std::memory_order_acquire);

                // Each slot's own counter decides, so a request is applied once even when its
                // value repeats an earlier one.
                if (count != appliedCounts[(size_t) i])
                {
                    appliedCounts[(size_t) i] = count;
                    parameters[i]->setValue (slot.requested.load (std::memory_order_relaxed));
                }
            }
        }

        void reportParameters()
        {
            const auto& parameters = instance->getParameters();

            // Only the first maxParameters parameters have slots; the others are neither applied
            // nor reported.
            for (int i = 0; i < juce::jmin (parameters.size(), HostedPluginChannel::maxParameters); ++i)
                channel.get().parameters[i].reported.store (parameters[i]->getValue(), std::memory_order_relaxed);
        }

        HostedPluginChannel channel;
        juce::AudioPluginFormatManager formats;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<EditorWindow> editorWindow;

        std::thread processor;
        // Written on the message thread and read by the processing thread, so it is atomic.
        std::atomic<bool> stopping { false };
        bool prepared = false;
        double preparedRate = 48000.0;
        int preparedBlock = 512;
        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
        std::uint32_t appliedParameterRequests = 0;
        // The last request count applied per slot, matched against each slot's counter.
        std::array<std::uint32_t, HostedPluginChannel::maxParameters> appliedCounts {};
    };
}

// Returns 2 when the shared memory is unusable, and 0 after the program closes the control socket.
int PluginHostProcess::run()
{
    // A standalone program's forgiving X error handlers, without an application object.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI initialiser;

    Host host;

    if (! host.isValid())
        return 2;

    // receiveMessage blocks on the reader thread, so the message thread stays free for editors.
    std::thread reader ([&host]
    {
        while (auto message = HostedPluginChannel::receiveMessage (controlDescriptor))
        {
            // std::function needs a copyable lambda, so the owned message moves into a shared_ptr.
            std::shared_ptr<juce::XmlElement> shared (message.release());
            juce::MessageManager::callAsync ([&host, shared] { host.handle (*shared); });
        }

        // The program closed the socket, or ended.
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    // The loop runs until the reader posts stopDispatchLoop.
    juce::MessageManager::getInstance()->runDispatchLoop();
    // The reader has already left its loop when it posts the stop, so the join returns.
    reader.join();
    return 0;
}

} // namespace quarniva
