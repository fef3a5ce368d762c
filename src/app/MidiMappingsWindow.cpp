/*
 * Edits the document's MIDI mappings: a table lists every mapping, and an editor below it shows
 * the selected row. Each editor control calls commitEdit. That method rebuilds a whole mapping
 * from the controls through getEdited and replaces the stored mapping only when the result
 * differs. A change broadcast by the mappings or by the graph runs refreshTable, which refills the
 * node boxes and the editor. While the editor is being filled, the `showing` flag makes commitEdit
 * do nothing, so refilling never writes back. The input, block and feedback boxes index the
 * parallel id vectors inputIds, blockIds and outputIds, which are filled in graph order.
 */
#include "app/MidiMappingsWindow.h"

#include "engine/AudioGraphIOProcessor.h"

namespace quarniva
{

using Kind = MidiMapping::Kind;

namespace
{
constexpr int rowHeight = 22;
constexpr int editorHeight = 150;

// The kind box's item id is the position in this list plus 1. showSelected and getEdited both
// convert between box index and kind through this list, so its order defines what each item means.
const std::vector<Kind> allKinds { Kind::controller, Kind::nrpn, Kind::rpn, Kind::note,
                                   Kind::pitchBend, Kind::channelPressure, Kind::programChange };

// This returns null for any node whose processor is not an AudioGraphIOProcessor.
AudioGraphIOProcessor* asDevice (AudioProcessorGraph::Node& node)
{
    return dynamic_cast<AudioGraphIOProcessor*> (node.getProcessor());
}
} // namespace

MidiMappingsComponent::MidiMappingsComponent (FilterGraph& doc)
    : document (&doc), mappings (&doc.getMidiMappings())
{
    auto& header = table.getHeader();
    header.addColumn ("Input", inputColumn, 110);
    header.addColumn ("Channel", channelColumn, 60);
    header.addColumn ("Message", messageColumn, 130);
    header.addColumn ("Block", blockColumn, 130);
    header.addColumn ("Parameter", parameterColumn, 130);
    header.addColumn ("Range", rangeColumn, 80);
    header.addColumn ("Mode", modeColumn, 150);
    header.addColumn ("Feedback", feedbackColumn, 100);
    table.setRowHeight (rowHeight);
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::grey);
    table.setOutlineThickness (1);
    addAndMakeVisible (table);

    addAndMakeVisible (presetsKeepMappings);
    presetsKeepMappings.onClick = [this]
    {
        if (auto* m = mappings.get())
            m->setPresetsKeepMappings (presetsKeepMappings.getToggleState());
    };

    for (auto* b : { &addButton, &removeButton, &learnButton })
        addAndMakeVisible (b);

    addButton.onClick = [this]
    {
        auto* m = mappings.get();

        // A new mapping needs at least one MIDI input and one block. It starts on the first of
        // each, with parameter index 0 and number 1.
        if (m == nullptr || inputIds.empty() || blockIds.empty())
            return;

        MidiMapping mapping;
        mapping.sourceNode = inputIds.front();
        mapping.targetNode = blockIds.front();
        mapping.parameterIndex = 0;
        mapping.number = 1;

        // The parameter ID is filled in only when the first block has a parameter at index 0.
        // Otherwise it keeps its default.
        if (auto* node = document->getGraph().getNodeForId (mapping.targetNode))
            if (auto* p = MidiMappingEngine::findParameter (*node->getProcessor(), 0, {}))
                mapping.parameterID = MidiMappingEngine::getParameterID (*p);

        // The new mapping's row is found by the id that add returned, because its position in the
        // list is not known here.
        const auto id = m->add (mapping);

        for (int row = 0; row < (int) m->getMappings().size(); ++row)
            if (m->getMappings()[(size_t) row].id == id)
                selectRow (row);
    };

    removeButton.onClick = [this]
    {
        auto* m = mappings.get();
        const auto row = table.getSelectedRow();

        // With no selection, getSelectedRow gives -1, which fails the range check, so nothing is
        // removed.
        if (m != nullptr && juce::isPositiveAndBelow (row, (int) m->getMappings().size()))
            m->remove (m->getMappings()[(size_t) row].id);
    };

    learnButton.onClick = [this]
    {
        auto* m = mappings.get();
        const auto row = table.getSelectedRow();

        if (m == nullptr || ! juce::isPositiveAndBelow (row, (int) m->getMappings().size()))
            return;

        const auto& mapping = m->getMappings()[(size_t) row];

        // The same button cancels any learning in progress. Otherwise it starts learning for the
        // selected mapping's block and parameter, passing the mapping's id.
        if (m->isLearning())
            m->cancelLearning();
        else
            m->startLearning (mapping.targetNode, mapping.parameterIndex, mapping.id);
    };

    // Channel item ids are the channel number plus 1, with "Any" at id 1 for channel 0; for
    // example, channel 10 is id 11. getEdited reverses this with jmax, so an empty selection (id
    // 0) becomes Any.
    channel.addItem ("Any", 1);
    for (int c = 1; c <= 16; ++c)
        channel.addItem (juce::String (c), c + 1);

    for (size_t i = 0; i < allKinds.size(); ++i)
        kind.addItem (MidiMapping::getKindName (allKinds[i]), (int) i + 1);

    // Encoding item ids are the enum value plus 1. getEdited limits id minus 1 to the range 0 to
    // 2.
    for (auto e : { MidiMapping::Encoding::absolute, MidiMapping::Encoding::twosComplement, MidiMapping::Encoding::offset64 })
        encoding.addItem (MidiMapping::getEncodingName (e), (int) e + 1);

    noteMode.addItem ("Momentary", 1);
    noteMode.addItem ("Toggle", 2);

    number.setSliderStyle (juce::Slider::IncDecButtons);
    number.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 50, 20);
    // The range covers 14-bit NRPN and RPN numbers. getEdited clamps every other kind to 127.
    number.setRange (0, 16383, 1);

    minimum.textFromValueFunction = [] (double v) { return "Min " + juce::String (v, 3); };
    maximum.textFromValueFunction = [] (double v) { return "Max " + juce::String (v, 3); };

    for (auto* s : { &minimum, &maximum })
    {
        // Only digits and the dot are kept, so "Min 0.250" parses as 0.25. A minus sign is dropped
        // as well, which suits the range of 0 to 1.
        s->valueFromTextFunction = [] (const juce::String& text) { return text.retainCharacters ("0123456789.").getDoubleValue(); };
        s->setSliderStyle (juce::Slider::LinearHorizontal);
        s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 76, 20);
        s->setRange (0.0, 1.0, 0.001);
        s->onDragEnd = [this] { commitEdit(); };
        // Changes made during a mouse drag are not committed one by one. onDragEnd commits once
        // when the drag ends, while edits made without the mouse commit at once.
        s->onValueChange = [this, s] { if (! s->isMouseButtonDown()) commitEdit(); };
    }

    number.onValueChange = [this] { commitEdit(); };

    for (auto* box : { &input, &channel, &kind, &encoding, &noteMode, &block, &parameter, &feedback })
    {
        addAndMakeVisible (box);
        box->onChange = [this, box]
        {
            // When the user picks a block, its parameters are loaded first, so getEdited reads the
            // new block's items. During programmatic filling this is skipped, because showSelected
            // loads the parameter box itself.
            if (box == &block && ! showing)
                if (juce::isPositiveAndBelow (block.getSelectedItemIndex(), (int) blockIds.size()))
                    fillParameterBox (blockIds[(size_t) block.getSelectedItemIndex()]);

            commitEdit();
        };
    }

    for (auto* t : { &fourteenBit, &inverted, &softTakeover, &consume })
    {
        addAndMakeVisible (t);
        t->onClick = [this] { commitEdit(); };
    }

    for (auto* s : { &number, &minimum, &maximum })
        addAndMakeVisible (s);

    learnNote.setColour (juce::Label::textColourId, juce::Colours::orange);
    addAndMakeVisible (learnNote);

    doc.getMidiMappings().addChangeListener (this);
    doc.getGraph().addChangeListener (this);
    refreshTable();
    setSize (900, 420);
    startTimer (500); // block and parameter names can change without a message
}

// Listeners are removed only from the mappings and the document that still exist.
MidiMappingsComponent::~MidiMappingsComponent()
{
    if (auto* m = mappings.get())
        m->removeChangeListener (this);

    if (auto* d = document.get())
        d->getGraph().removeChangeListener (this);
}

void MidiMappingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkgrey.darker());
}

void MidiMappingsComponent::resized()
{
    auto area = getLocalBounds().reduced (6);
    auto top = area.removeFromTop (24);
    presetsKeepMappings.setBounds (top.removeFromLeft (240));
    learnButton.setBounds (top.removeFromRight (100));
    top.removeFromRight (4);
    removeButton.setBounds (top.removeFromRight (80));
    top.removeFromRight (4);
    addButton.setBounds (top.removeFromRight (80));
    learnNote.setBounds (top);
    area.removeFromTop (4);

    auto editor = area.removeFromBottom (editorHeight);
    table.setBounds (area.withTrimmedBottom (6));

    // Each editor row is 26 pixels high with a 4 pixel gap, so the three rows use 90 of the 150
    // pixels reserved for the editor.
    auto row = [&editor] { auto r = editor.removeFromTop (26); editor.removeFromTop (4); return r; };
    auto labelled = [] (juce::Rectangle<int>& r, juce::Component& c, int width) { c.setBounds (r.removeFromLeft (width).reduced (2, 0)); };

    auto r1 = row();
    labelled (r1, input, 150);
    labelled (r1, channel, 70);
    labelled (r1, kind, 150);
    labelled (r1, number, 110);
    labelled (r1, fourteenBit, 70);
    labelled (r1, encoding, 200);
    labelled (r1, noteMode, 110);

    auto r2 = row();
    labelled (r2, block, 200);
    labelled (r2, parameter, 200);
    labelled (r2, feedback, 180);

    auto r3 = row();
    labelled (r3, minimum, 200);
    labelled (r3, maximum, 200);
    labelled (r3, inverted, 90);
    labelled (r3, softTakeover, 120);
    labelled (r3, consume, 90);
}

bool MidiMappingsComponent::keyPressed (const juce::KeyPress& key)
{
    // Escape is consumed only while learning. Otherwise false is returned so the key goes to other
    // handlers.
    if (key == juce::KeyPress::escapeKey)
        if (auto* m = mappings.get(); m != nullptr && m->isLearning())
        {
            m->cancelLearning();
            return true;
        }

    return false;
}

//==============================================================================
int MidiMappingsComponent::getNumRows()
{
    auto* m = mappings.get();
    return m != nullptr ? (int) m->getMappings().size() : 0;
}

// "(none)" is shown when the document is gone or the id names no node in the graph.
juce::String MidiMappingsComponent::nodeName (AudioProcessorGraph::NodeID id) const
{
    if (document != nullptr)
        if (auto* node = document->getGraph().getNodeForId (id))
            return node->getProcessor()->getName();

    return "(none)";
}

juce::String MidiMappingsComponent::parameterName (const MidiMapping& m) const
{
    if (document != nullptr)
        if (auto* node = document->getGraph().getNodeForId (m.targetNode))
        {
            // A mapping that targets the program shows the program item's text instead of a
            // parameter name.
            if (m.targetsProgram())
                return programItem;

            if (auto* p = MidiMappingEngine::findParameter (*node->getProcessor(), m.parameterIndex, m.parameterID))
                return p->getName (64);
        }

    return "(missing)";
}

juce::String MidiMappingsComponent::getCellText (int row, int columnId) const
{
    auto* m = mappings.get();

    if (m == nullptr || ! juce::isPositiveAndBelow (row, (int) m->getMappings().size()))
        return {};

    const auto& mapping = m->getMappings()[(size_t) row];

    switch (columnId)
    {
        case inputColumn:     return nodeName (mapping.sourceNode);
        case channelColumn:   return mapping.channel == 0 ? "Any" : juce::String (mapping.channel);
        case messageColumn:   return mapping.describeSource();
        case blockColumn:     return nodeName (mapping.targetNode);
        case parameterColumn: return parameterName (mapping);
        case rangeColumn:
            // An inverted mapping lists its maximum first. For example, minimum 0.2 and maximum
            // 0.8 with inversion on shows "0.80", the separator, then "0.20".
            return juce::String (mapping.inverted ? mapping.maximum : mapping.minimum, 2) + juce::String::fromUTF8 (" \xe2\x80\x93 ")
                 + juce::String (mapping.inverted ? mapping.minimum : mapping.maximum, 2);
        case modeColumn:
        {
            juce::StringArray words;

            // Only one mode word is chosen, in this order: a relative encoding, then the note mode
            // for notes, then jump or soft take-over for absolute mappings. "consume" is appended
            // after it, for example "<encoding name>, consume".
            if (mapping.canBeRelative() && mapping.encoding != MidiMapping::Encoding::absolute)
                words.add (mapping.describeEncoding());
            else if (mapping.kind == Kind::note)
                words.add (mapping.noteMode == MidiMapping::NoteMode::toggle ? "Toggle" : "Momentary");
            else if (mapping.isAbsolute())
                words.add (mapping.softTakeover ? "Soft take-over" : "Jump");

            if (mapping.consume)
                words.add ("consume");

            return words.joinIntoString (", ");
        }
        // A feedback node of 0 means the mapping sends no feedback.
        case feedbackColumn:  return mapping.feedbackNode == 0 ? juce::String ("None") : nodeName (mapping.feedbackNode);
        default:              return {};
    }
}

void MidiMappingsComponent::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    auto* m = mappings.get();
    // A row is highlighted while learning whenever its block and parameter index match the learn
    // target. Several mappings that share a target are therefore all highlighted.
    const bool learning = m != nullptr && juce::isPositiveAndBelow (row, (int) m->getMappings().size())
                       && m->isLearning() && m->getLearnTarget()->first == m->getMappings()[(size_t) row].targetNode
                       && m->getLearnTarget()->second == m->getMappings()[(size_t) row].parameterIndex;

    g.fillAll (learning ? juce::Colours::orange.withAlpha (0.4f)
                        : selected ? juce::Colours::darkcyan : (row % 2 == 0 ? juce::Colours::black : juce::Colour (0xff202020)));
}

void MidiMappingsComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    g.setColour (juce::Colours::white);
    g.setFont (13.0f);
    g.drawText (getCellText (row, columnId), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void MidiMappingsComponent::selectedRowsChanged (int)
{
    showSelected();
}

void MidiMappingsComponent::selectRow (int row)
{
    table.updateContent(); // a mapping just added is not announced yet
    table.selectRow (row);
    showSelected();
}

void MidiMappingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshTable();
}

// Repainting calls getCellText again, which reads block and parameter names from the graph.
void MidiMappingsComponent::timerCallback()
{
    table.repaint();
}

void MidiMappingsComponent::refreshTable()
{
    // Without mappings the table shows no rows, and the editor controls are left as they are.
    auto* m = mappings.get();
    table.updateContent();
    table.repaint();

    if (m == nullptr)
        return;

    presetsKeepMappings.setToggleState (m->getPresetsKeepMappings(), juce::dontSendNotification);
    learnNote.setText (m->isLearning() ? "Learning MIDI: move a control (Esc cancels)" : "", juce::dontSendNotification);
    learnButton.setButtonText (m->isLearning() ? "Cancel learn" : "Learn again");
    fillNodeBoxes();
    showSelected();
}

void MidiMappingsComponent::fillNodeBoxes()
{
    const juce::ScopedValueSetter<bool> filling (showing, true);
    input.clear (juce::dontSendNotification);
    block.clear (juce::dontSendNotification);
    feedback.clear (juce::dontSendNotification);
    inputIds.clear();
    blockIds.clear();
    outputIds.clear();
    // "No feedback" is item 1, so the output at index i in outputIds has item id i + 2.
    feedback.addItem ("No feedback", 1);

    if (document == nullptr)
        return;

    for (auto* node : document->getGraph().getNodes())
    {
        const auto name = node->getProcessor()->getName();

        if (auto* device = asDevice (*node))
        {
            if (device->getType() == AudioGraphIOProcessor::midiInputNode)
            {
                inputIds.push_back (node->nodeID);
                // Input and block item ids are their index in the id vector plus 1.
                input.addItem (name, (int) inputIds.size());
            }
            else if (device->getType() == AudioGraphIOProcessor::midiOutputNode)
            {
                outputIds.push_back (node->nodeID);
                feedback.addItem (name, (int) outputIds.size() + 1);
            }
        }
        else if (! node->getProcessor()->getParameters().isEmpty() || MidiMappingEngine::hasPrograms (*node->getProcessor()))
        {
            blockIds.push_back (node->nodeID);
            block.addItem (name, (int) blockIds.size());
        }
    }
}

void MidiMappingsComponent::fillParameterBox (AudioProcessorGraph::NodeID id)
{
    const juce::ScopedValueSetter<bool> filling (showing, true);
    parameter.clear (juce::dontSendNotification);

    if (document != nullptr)
        if (auto* node = document->getGraph().getNodeForId (id))
        {
            // Item ids are parameter indices + 1, so the program's is programIndex + 1.
            if (MidiMappingEngine::hasPrograms (*node->getProcessor()))
                parameter.addItem (programItem, MidiMapping::programIndex + 1);

            for (auto* p : node->getProcessor()->getParameters())
                parameter.addItem (p->getName (64), p->getParameterIndex() + 1);
        }

    // The first item is selected, which is the program entry when the block has programs.
    parameter.setSelectedItemIndex (0, juce::dontSendNotification);
}

void MidiMappingsComponent::showSelected()
{
    auto* m = mappings.get();
    const auto row = table.getSelectedRow();
    const bool has = m != nullptr && juce::isPositiveAndBelow (row, (int) m->getMappings().size());

    // Without a valid selection, every editor control and the remove and learn buttons are
    // disabled.
    for (auto* c : std::initializer_list<juce::Component*> { &input, &channel, &kind, &encoding, &noteMode, &block, &parameter,
                                                             &feedback, &number, &minimum, &maximum, &fourteenBit, &inverted,
                                                             &softTakeover, &consume, &removeButton, &learnButton })
        c->setEnabled (has);

    if (! has)
        return;

    const juce::ScopedValueSetter<bool> filling (showing, true);
    const auto mapping = m->getMappings()[(size_t) row];

    auto indexOf = [] (const std::vector<AudioProcessorGraph::NodeID>& ids, AudioProcessorGraph::NodeID id)
    {
        const auto it = std::find (ids.begin(), ids.end(), id);
        return it == ids.end() ? -1 : (int) (it - ids.begin());
    };

    // indexOf returns -1 for a node that is no longer listed, which leaves the box with no
    // selection.
    input.setSelectedItemIndex (indexOf (inputIds, mapping.sourceNode), juce::dontSendNotification);
    channel.setSelectedId (mapping.channel + 1, juce::dontSendNotification);
    kind.setSelectedItemIndex ((int) (std::find (allKinds.begin(), allKinds.end(), mapping.kind) - allKinds.begin()),
                               juce::dontSendNotification);
    number.setValue (mapping.number, juce::dontSendNotification);
    fourteenBit.setToggleState (mapping.fourteenBit, juce::dontSendNotification);
    encoding.setSelectedId ((int) mapping.encoding + 1, juce::dontSendNotification);
    noteMode.setSelectedId (mapping.noteMode == MidiMapping::NoteMode::toggle ? 2 : 1, juce::dontSendNotification);
    block.setSelectedItemIndex (indexOf (blockIds, mapping.targetNode), juce::dontSendNotification);
    // The parameter box must hold the mapping's block's items before its parameter id can be
    // selected.
    fillParameterBox (mapping.targetNode);
    parameter.setSelectedId (mapping.parameterIndex + 1, juce::dontSendNotification);
    const auto out = indexOf (outputIds, mapping.feedbackNode);
    // A feedback node missing from outputIds, including 0, selects "No feedback".
    feedback.setSelectedId (out < 0 ? 1 : out + 2, juce::dontSendNotification);
    minimum.setValue (mapping.minimum, juce::dontSendNotification);
    maximum.setValue (mapping.maximum, juce::dontSendNotification);
    inverted.setToggleState (mapping.inverted, juce::dontSendNotification);
    softTakeover.setToggleState (mapping.softTakeover, juce::dontSendNotification);
    consume.setToggleState (mapping.consume, juce::dontSendNotification);

    const bool controller = mapping.kind == Kind::controller;
    // These enabled states follow the stored mapping, not the controls' current values.
    // Fourteen-bit is offered only for controllers below 32.
    fourteenBit.setEnabled (controller && mapping.number < 32);
    encoding.setEnabled (mapping.canBeRelative());
    noteMode.setEnabled (mapping.kind == Kind::note);
    number.setEnabled (controller || mapping.kind == Kind::note || mapping.kind == Kind::nrpn || mapping.kind == Kind::rpn);
    softTakeover.setEnabled (mapping.isAbsolute());
}

MidiMapping MidiMappingsComponent::getEdited() const
{
    auto* m = mappings.get();
    const auto row = table.getSelectedRow();

    if (m == nullptr || ! juce::isPositiveAndBelow (row, (int) m->getMappings().size()))
        return {};

    auto mapping = m->getMappings()[(size_t) row];

    if (juce::isPositiveAndBelow (input.getSelectedItemIndex(), (int) inputIds.size()))
        mapping.sourceNode = inputIds[(size_t) input.getSelectedItemIndex()];

    mapping.channel = juce::jmax (0, channel.getSelectedId() - 1);

    if (juce::isPositiveAndBelow (kind.getSelectedItemIndex(), (int) allKinds.size()))
        mapping.kind = allKinds[(size_t) kind.getSelectedItemIndex()];

    // For example, a controller with 300 in the number box is stored as 127, while an NRPN keeps
    // values up to 16383.
    const auto highest = mapping.kind == Kind::nrpn || mapping.kind == Kind::rpn ? 16383 : 127;
    mapping.number = juce::jlimit (0, highest, (int) number.getValue());
    // Fourteen-bit is forced off unless the mapping is a controller below 32, even when its toggle
    // is on.
    mapping.fourteenBit = mapping.kind == Kind::controller && mapping.number < 32 && fourteenBit.getToggleState();
    mapping.encoding = mapping.canBeRelative() ? (MidiMapping::Encoding) juce::jlimit (0, 2, encoding.getSelectedId() - 1)
                                               : MidiMapping::Encoding::absolute;
    mapping.noteMode = noteMode.getSelectedId() == 2 ? MidiMapping::NoteMode::toggle : MidiMapping::NoteMode::momentary;

    if (juce::isPositiveAndBelow (block.getSelectedItemIndex(), (int) blockIds.size()))
    {
        const auto target = blockIds[(size_t) block.getSelectedItemIndex()];
        // The parameter index is the item id minus 1, so the program item gives programIndex. An
        // empty box (id 0) gives -1.
        const auto index = parameter.getSelectedId() - 1;

        // The parameter ID is recomputed only when the block or index changed. An unchanged choice
        // keeps the stored ID.
        if (target != mapping.targetNode || index != mapping.parameterIndex)
        {
            mapping.targetNode = target;
            mapping.parameterIndex = index;
            mapping.parameterID = {};

            if (document != nullptr)
                if (auto* node = document->getGraph().getNodeForId (target))
                    if (auto* p = MidiMappingEngine::findParameter (*node->getProcessor(), index, {}))
                        mapping.parameterID = MidiMappingEngine::getParameterID (*p);
        }
    }

    // Item id 1 ("No feedback") gives -1, which fails the range check and stores 0. Item id 3
    // gives outputIds[1].
    const auto out = feedback.getSelectedId() - 2;
    mapping.feedbackNode = juce::isPositiveAndBelow (out, (int) outputIds.size()) ? outputIds[(size_t) out] : 0;
    mapping.minimum = (float) minimum.getValue();
    mapping.maximum = (float) maximum.getValue();
    mapping.inverted = inverted.getToggleState();
    mapping.softTakeover = softTakeover.getToggleState();
    mapping.consume = consume.getToggleState();
    return mapping;
}

void MidiMappingsComponent::commitEdit()
{
    if (showing)
        return;

    if (auto* m = mappings.get(); m != nullptr && juce::isPositiveAndBelow (table.getSelectedRow(), (int) m->getMappings().size()))
    {
        const auto edited = getEdited();

        // replace is called only when some field really differs from the stored mapping.
        if (edited != m->getMappings()[(size_t) table.getSelectedRow()])
            m->replace (edited);
    }
}

//==============================================================================
MidiMappingsWindow::MidiMappingsWindow (FilterGraph& document)
    : juce::DocumentWindow (title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
{
    // The window owns the component. Passing true sizes the window to the component's 900 by 420,
    // which centreWithSize then keeps.
    content = new MidiMappingsComponent (document);
    setContentOwned (content, true);
    setResizable (true, false);
    setUsingNativeTitleBar (false);
    centreWithSize (getWidth(), getHeight());
}

} // namespace quarniva
