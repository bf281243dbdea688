// How the sound server and the desktop's volume mixer name the program's
// stream. The engine knows no product: the program sets this once, and the
// device output applies it when it starts the audio library.
//
// Threading: setStreamIdentity() is for the main thread before any other
// thread has started (on Linux it sets variables of the process environment);
// the others may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <cstdlib>
#endif

namespace velquora::audio {

struct StreamIdentity {
    std::string name;  // the application's and its stream's name; "" leaves the library's own
    // Linux: a themed icon name. Windows: the icon of the audio session, as
    // IAudioSessionControl::SetIconPath takes it ("C:\\...\\velquora.exe,-1").
    // "" for none.
    std::string icon;
    std::string role;  // the stream's role, as PulseAudio names it ("music"); "" for none
};

// The variables of the process environment (name, value) that carry
// `identity` to the sound server's client libraries on Linux, which take the
// icon and the role only from there, when they connect (SDL passes on the
// names alone): PulseAudio's PULSE_PROP_<property> and PIPEWIRE_PROPS, whose
// properties libpipewire adds to every stream it creates. The two spell the
// icon's key differently.
inline std::vector<std::pair<std::string, std::string>> streamEnvironment(const StreamIdentity& identity) {
    std::vector<std::pair<std::string, std::string>> variables;
    if (!identity.icon.empty()) variables.emplace_back("PULSE_PROP_application.icon_name", identity.icon);
    if (!identity.role.empty()) variables.emplace_back("PULSE_PROP_media.role", identity.role);
    if (!identity.icon.empty()) {
        std::string quoted;  // a string of PipeWire's JSON
        for (const char c : identity.icon) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        variables.emplace_back("PIPEWIRE_PROPS", "{ application.icon-name = \"" + quoted + "\" }");
    }
    return variables;
}

namespace detail {
struct StreamIdentityStore {
    std::mutex mutex;
    StreamIdentity identity;
    std::vector<std::string> variablesSet;
};
inline StreamIdentityStore& streamIdentityStore() {
    static StreamIdentityStore store;
    return store;
}
}  // namespace detail

// Sets the identity and, on Linux, the variables of streamEnvironment() that
// the user has not set (a value the user set wins).
inline void setStreamIdentity(StreamIdentity identity) {
    std::vector<std::string> set;
#ifndef _WIN32
    for (const auto& [name, value] : streamEnvironment(identity)) {
        if (std::getenv(name.c_str()) != nullptr) continue;
        setenv(name.c_str(), value.c_str(), 1);
        set.push_back(name);
    }
#endif
    auto& store = detail::streamIdentityStore();
    std::lock_guard lock(store.mutex);
    store.identity = std::move(identity);
    store.variablesSet.insert(store.variablesSet.end(), set.begin(), set.end());
}

// The names of the variables setStreamIdentity() put into the environment,
// not those the user had set: they name this program's stream, so programs
// it starts (the web browser) are started without them.
inline std::vector<std::string> streamEnvironmentSet() {
    auto& store = detail::streamIdentityStore();
    std::lock_guard lock(store.mutex);
    return store.variablesSet;
}

inline StreamIdentity streamIdentity() {
    auto& store = detail::streamIdentityStore();
    std::lock_guard lock(store.mutex);
    return store.identity;
}

}  // namespace velquora::audio
