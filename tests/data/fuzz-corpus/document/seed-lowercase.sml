<?xml version="1.0" encoding="UTF-8"?>
<filtergraph><FILTER uid="7" x="0.3" y="0.3" ><PLUGIN name="MIDI Splitter 8" descriptiveName="MIDI Splitter 8" format="Internal" category="MIDI Transformer" manufacturer="Quarniva" version="1.0.1" file="MIDI Splitter 8:" uniqueId="0" isInstrument="1" numInputs="0" numOutputs="0"/><LAYOUT><INPUTS/><OUTPUTS/></LAYOUT></FILTER></filtergraph>
