// Which SDL audio driver the SDL output starts with, from the environment;
// and what the program puts into the environment for the sound server.
#include "platform/audio/output/sdl_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/output/stream_identity.h"

namespace velquora::audio {
namespace {

// Checks the choice of a first SDL driver and the stream variables offered to the sound servers.
// The driver rules run first against a table, with lookups into a map and a set standing in for
// the environment and the file system, so the machine's own sound setup has no say. A second test
// repeats the choice through the real environment and a scratch runtime folder. The stream tests
// compare the variables built from an identity, then apply one to the process. Tests that change
// the process environment do so through a scoped guard, because that state is shared by the whole
// process.
struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::set<std::string> paths;  // what exists
    const char* first;
};

TEST(SdlDriver, PipeWireFirstOnlyWhenItIsTheOnlySoundServer) {
    const std::string pw = "/run/user/1000/pipewire-0";
    const std::string pulse = "/run/user/1000/pulse/native";
    const std::map<std::string, std::string> desktop{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
    const auto with = [&](std::map<std::string, std::string> more) {
        // insert leaves keys already present alone, so a row's own value would win over the
        // desktop's.
        more.insert(desktop.begin(), desktop.end());
        return more;
    };
    // An empty result means no driver is put first. In the row "PULSE_RUNTIME_PATH without a
    // socket", the named folder replaces the default one: /tmp/pulse-x/native is not in the set,
    // the existing /run/user/1000/pulse/native does not count, and PipeWire is taken to be alone.
    const Case cases[] = {
        {"PipeWire alone", desktop, {pw}, "pipewire"},
        {"PipeWire with its PulseAudio bridge", desktop, {pw, pulse}, ""},
        {"PulseAudio alone", desktop, {pulse}, ""},
        {"no sound server", desktop, {}, ""},
        // The user's word, whatever runs.
        {"a driver named by the user", with({{"SDL_AUDIODRIVER", "alsa"}}), {pw}, ""},
        {"the user's pipewire left to SDL", with({{"SDL_AUDIODRIVER", "pipewire"}}), {pw}, ""},
        {"an empty SDL_AUDIODRIVER is no choice", with({{"SDL_AUDIODRIVER", ""}}), {pw}, "pipewire"},
        {"a PulseAudio server named", with({{"PULSE_SERVER", "tcp:host"}}), {pw}, ""},
        {"an empty PULSE_SERVER names none", with({{"PULSE_SERVER", ""}}), {pw}, "pipewire"},
        // libpulse's and PipeWire's own variables for where their sockets are.
        {"PulseAudio's socket elsewhere",
         with({{"PULSE_RUNTIME_PATH", "/tmp/pulse-x"}}),
         {pw, "/tmp/pulse-x/native"},
         ""},
        {"PULSE_RUNTIME_PATH without a socket",
         with({{"PULSE_RUNTIME_PATH", "/tmp/pulse-x"}}),
         {pw, pulse},
         "pipewire"},
        {"PipeWire's socket elsewhere",
         with({{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}}),
         {"/tmp/pw/pipewire-0"},
         "pipewire"},
        {"PIPEWIRE_RUNTIME_DIR without a socket", with({{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}}), {pw}, ""},
        {"a remote named by the user", with({{"PIPEWIRE_REMOTE", "pipewire-1"}}), {}, "pipewire"},
        {"a remote named, PulseAudio there", with({{"PIPEWIRE_REMOTE", "pipewire-1"}}), {pulse}, ""},
        // Without a runtime folder nothing tells where PulseAudio would be.
        {"no runtime folder", {}, {"/pipewire-0", "pipewire-0"}, ""},
        {"no runtime folder, a remote named", {{"PIPEWIRE_REMOTE", "pipewire-0"}}, {}, ""},
    };
    for (const Case& c : cases) {
        // Keeps the contract of std::getenv: null for an unset variable, a pointer to "" for one
        // set empty. The rows with empty values depend on that difference. The pointer stays good
        // because the row outlives the call.
        const auto getenv = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        // Paths match as exact strings, so a doubled slash in a path asked for would count as a
        // missing socket.
        const auto exists = [&](const std::string& path) { return c.paths.count(path) > 0; };
        EXPECT_EQ(firstSdlAudioDriver(getenv, exists), c.first) << c.name;
    }
}

// Restores a variable of the process environment when it goes.
class ScopedVariable {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned. A null value removes the variable for the guard's lifetime.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Held as a pointer, not copied: the name must outlive the guard, as string literals do.
    const char* name_;
    // Empty optional means the variable was unset, which differs from set to an empty string.
    std::optional<std::string> old_;
};

// The process's own environment and files: a socket is any file of its name.
TEST(SdlDriver, ReadsThisProcesssEnvironmentAndFiles) {
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("velquora-sdl-driver-" + std::to_string(getpid()));
    // A folder left by an earlier process with the same id could hold sockets and spoil the first
    // expectation.
    std::filesystem::remove_all(runtime);
    // The pulse folder must exist beforehand, because ofstream creates files but not folders.
    std::filesystem::create_directories(runtime / "pulse");
    ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.c_str());
    // Cleared along with the four below, so that settings of whoever runs the tests cannot decide
    // the result.
    ScopedVariable sdl("SDL_AUDIODRIVER", nullptr);
    ScopedVariable server("PULSE_SERVER", nullptr);
    ScopedVariable pulsePath("PULSE_RUNTIME_PATH", nullptr);
    ScopedVariable remote("PIPEWIRE_REMOTE", nullptr);
    ScopedVariable pipewirePath("PIPEWIRE_RUNTIME_DIR", nullptr);

    EXPECT_EQ(firstSdlAudioDriver(), "");
    // The temporary stream closes at the end of the statement, so the file is there before the
    // next check.
    std::ofstream(runtime / "pipewire-0").put('\0');
    EXPECT_EQ(firstSdlAudioDriver(), "pipewire");
    std::ofstream(runtime / "pulse" / "native").put('\0');
    EXPECT_EQ(firstSdlAudioDriver(), "");
    std::filesystem::remove_all(runtime);
}

// PulseAudio and PipeWire spell the icon's key differently.
TEST(StreamIdentity, EachSoundServerGetsTheIconUnderItsOwnKey) {
    using Variables = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(streamEnvironment({"Velquora", "com.velquora.player", "music"}),
              (Variables{{"PULSE_PROP_application.icon_name", "com.velquora.player"},
                         {"PULSE_PROP_media.role", "music"},
                         {"PIPEWIRE_PROPS", "{ application.icon-name = \"com.velquora.player\" }"}}));
    EXPECT_EQ(streamEnvironment({"Velquora", "", ""}), Variables{});
    // Quote and backslash each gain a backslash inside the quoted value: a"b\c becomes a\"b\\c.
    // back() relies on PIPEWIRE_PROPS coming last.
    EXPECT_EQ(streamEnvironment({"", "a\"b\\c", ""}).back().second,
              "{ application.icon-name = \"a\\\"b\\\\c\" }");
}

// A value the user set wins, and is not among those the program set (which
// the programs it starts do not inherit).
TEST(StreamIdentity, SetsWhatTheUserHasNotSetAndTellsWhichItSet) {
    ScopedVariable icon("PULSE_PROP_application.icon_name", nullptr);
    ScopedVariable role("PULSE_PROP_media.role", "video");
    ScopedVariable pipewire("PIPEWIRE_PROPS", nullptr);
    setStreamIdentity({"Velquora", "com.velquora.player", "music"});
    EXPECT_STREQ(std::getenv("PULSE_PROP_application.icon_name"), "com.velquora.player");
    EXPECT_STREQ(std::getenv("PULSE_PROP_media.role"), "video");
    EXPECT_STREQ(std::getenv("PIPEWIRE_PROPS"), "{ application.icon-name = \"com.velquora.player\" }");
    // The role is missing from the list because "video" was already there; the identity read back
    // below still says "music".
    EXPECT_EQ(streamEnvironmentSet(),
              (std::vector<std::string>{"PULSE_PROP_application.icon_name", "PIPEWIRE_PROPS"}));
    EXPECT_EQ(streamIdentity().role, "music");
    // The identity outlives this test's scope, so a blank one replaces it before the guards
    // restore the variables.
    setStreamIdentity({});
}

}  // namespace
}  // namespace velquora::audio
