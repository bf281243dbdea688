// The system's audio device on Linux and other desktop Unixes: the native
// PulseAudio output where a PulseAudio server (or PipeWire's PulseAudio
// bridge) is there, SDL2 for every other sound system, and for a PulseAudio
// that refuses the native stream.
#include <cstdlib>
#include <string>

#include "platform/audio/output/output.h"
#include "platform/audio/output/pulse.h"
#include "platform/audio/output/sdl.h"
#include "platform/audio/output/sdl_driver.h"

namespace velquora::audio {
namespace {

// Whether to try PulseAudio before SDL: unless the user named another of
// SDL's drivers, or only PipeWire's own socket is there.
bool pulseFirst() {
    const char* named = std::getenv("SDL_AUDIODRIVER");
    if (named != nullptr && *named != '\0') {
        const std::string driver = named;
        return driver == "pulseaudio" || driver == "pulse";
    }
    return firstSdlAudioDriver() != "pipewire";
}

class DeviceOutput final : public Output {
public:
    explicit DeviceOutput(Feed& feed) : feed_(feed) {}

    bool open(int rate) override {
        close();
        error_.clear();
        if (pulseFirst()) {
            if (!pulse_) pulse_ = makePulseOutput(feed_);
            if (pulse_->open(rate)) {
                current_ = pulse_.get();
                return true;
            }
            error_ = "pulse: " + pulse_->lastError();
            // A server that is there but does not answer would not answer
            // SDL either.
            if (pulseDidNotAnswer(*pulse_)) return false;
        }
        if (!sdl_) sdl_ = makeSdlOutput(feed_);
        if (sdl_->open(rate)) {
            current_ = sdl_.get();
            return true;
        }
        error_ += (error_.empty() ? "" : "; ") + sdl_->lastError();
        return false;
    }
    void close() override {
        if (current_ != nullptr) current_->close();
        current_ = nullptr;
    }
    void setRunning(bool run) override {
        if (current_ != nullptr) current_->setRunning(run);
    }
    bool lost() const override { return current_ != nullptr && current_->lost(); }
    std::string name() const override {
        if (current_ != nullptr) return current_->name();
        return sdl_ ? sdl_->name() : std::string("pulse");
    }
    std::string lastError() const override {
        if (current_ != nullptr && !current_->lastError().empty()) return current_->lastError();
        return error_;
    }

private:
    Feed& feed_;
    std::unique_ptr<Output> pulse_;
    std::unique_ptr<Output> sdl_;
    Output* current_ = nullptr;
    std::string error_;
};

}  // namespace

std::unique_ptr<Output> makeDeviceOutput(Feed& feed) { return std::make_unique<DeviceOutput>(feed); }

}  // namespace velquora::audio
