/*
 * Keeps one output under the mixer and takes it through open, running, idle and closed. start()
 * and keepAlive() both go through open(), which reuses, reopens or replaces the output, and then
 * set it running. stop() only halts it and stamps the time from which closeWhenIdle() counts. out_
 * points at what manual_ or owned_ holds, while open_ and running_ track its state.
 */
#include "platform/audio/device.h"

namespace velquora::audio {

Device::Device(Mixer& mixer, OutputMode mode) : mixer_(mixer), mode_(mode) {
    if (mode_ == OutputMode::kManual) manual_ = std::make_unique<ManualOutput>(mixer_);
}

Device::~Device() {
    close();
    owned_.reset();
}

void Device::start(int rate) {
    open(rate);
    out_->setRunning(true);
    running_ = true;
}

void Device::stop() {
    if (out_ && running_) out_->setRunning(false);
    running_ = false;
    // Restarts the idle period on every call, even when nothing was running.
    idleSince_ = Clock::now();
}

void Device::keepAlive() {
    if (!out_ || !open_ || !out_->lost()) return;
    const std::string why = out_->lastError();
    // In device mode a failed reopening below overwrites this text with its own reason.
    error_ = "the device went away" + (why.empty() ? std::string() : ": " + why);
    closeOutput();
    open(rate_);
    out_->setRunning(true);
    running_ = true;
}

std::optional<Device::Clock::time_point> Device::closeWhenIdle() {
    if (!open_ || running_ || mode_ == OutputMode::kManual) return std::nullopt;
    const auto closeAt = idleSince_ + kCloseAfterIdle;
    // With the limit of 1 s, a call 0.4 s after stop() returns a time 0.6 s ahead.
    if (Clock::now() < closeAt) return closeAt;
    closeOutput();
    return std::nullopt;
}

void Device::close() {
    stop();
    closeOutput();
}

void Device::closeOutput() {
    // The object itself stays, so open() can reopen it without making another.
    if (out_ && open_) out_->close();
    open_ = false;
    running_ = false;
}

void Device::open(int rate) {
    if (onFallback_) {  // try the real device again on every start
        closeOutput();
        owned_.reset();
        out_ = nullptr;
        onFallback_ = false;
    }
    // An output open at 44100 and asked for 48000 is closed here and reopened below.
    if (out_ && open_ && (rate_ != rate || out_->lost())) closeOutput();
    if (!out_) {
        switch (mode_) {
            case OutputMode::kManual:
                out_ = manual_.get();
                break;
            case OutputMode::kNull:
                owned_ = makeNullOutput(mixer_);
                out_ = owned_.get();
                break;
            case OutputMode::kDevice:
                owned_ = makeDeviceOutput(mixer_);
                out_ = owned_.get();
                break;
        }
    }
    if (!open_) {
        open_ = out_->open(rate);
        // Must be read before the fallback below destroys this output.
        if (!open_ && mode_ == OutputMode::kDevice) error_ = out_->lastError();
    }
    if (!open_ && mode_ == OutputMode::kDevice) {  // no device: play into silence
        owned_ = makeNullOutput(mixer_);
        out_ = owned_.get();
        open_ = out_->open(rate);
        onFallback_ = true;
    }
    rate_ = rate;
    name_ = out_->name();
}

}  // namespace velquora::audio
