#pragma once
// A kind of interface plug-in: the name of its class, which is also the key of its
// registrar, and the channel on which the interface reaches it.

namespace app {

struct PluginKind {
    const char* className;
    const char* channelName;
};

}  // namespace app
