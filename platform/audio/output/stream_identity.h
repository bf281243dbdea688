// How the sound server and the desktop's volume mixer name the program's
// stream. The engine knows no product: the program sets this once, and the
// device output applies it when it starts the audio library.
//
// Threading: setStreamIdentity() is for the main thread before any other
// thread has started (on Linux it sets a variable of the process environment);
// streamIdentity() may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>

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

namespace detail {
struct StreamIdentityStore {
    std::mutex mutex;
    StreamIdentity identity;
};
inline StreamIdentityStore& streamIdentityStore() {
    static StreamIdentityStore store;
    return store;
}
}  // namespace detail

inline void setStreamIdentity(StreamIdentity identity) {
#ifndef _WIN32
    // PulseAudio's client library takes these only from the environment, when
    // it connects (SDL passes on the names alone). A value the user set wins.
    // Programs this one starts (the web browser) inherit them.
    if (!identity.icon.empty()) setenv("PULSE_PROP_application.icon_name", identity.icon.c_str(), 0);
    if (!identity.role.empty()) setenv("PULSE_PROP_media.role", identity.role.c_str(), 0);
    // SDL's pipewire driver names its stream but gives it no icon; libpipewire
    // adds the properties in PIPEWIRE_PROPS to every stream it creates.
    if (!identity.icon.empty()) {
        const std::string props = "{ application.icon_name = \"" + identity.icon + "\" }";
        setenv("PIPEWIRE_PROPS", props.c_str(), 0);
    }
#endif
    auto& store = detail::streamIdentityStore();
    std::lock_guard lock(store.mutex);
    store.identity = std::move(identity);
}

inline StreamIdentity streamIdentity() {
    auto& store = detail::streamIdentityStore();
    std::lock_guard lock(store.mutex);
    return store.identity;
}

}  // namespace velquora::audio
