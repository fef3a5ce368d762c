#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    The host process's side of an external plug-in that runs outside the program
    (RemotePluginInstance): the program's own executable started with "--host-plugin",
    with the shared memory as descriptor 3 and the control socket as descriptor 4. It
    loads the plug-in with the program's formats (the VST3 and LV2 rules of a scan),
    answers each buffer the program sends, and serves state, parameters, programs and the
    plug-in's own editor, as a window of this process. It ends when the program closes
    the socket.

    Threads: run() is the process's main, on its main thread, which serves the control
    requests and windows; a thread of its own answers the buffers.
*/
namespace PluginHostProcess
{
    int run();
}

} // namespace quarniva
