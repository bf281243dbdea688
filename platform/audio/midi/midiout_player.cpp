#include "platform/audio/midi/midiout_player.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/file.h"
#include "platform/audio/midi/smf.h"

namespace velquora::audio::midi {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The sequencer counts in milliseconds: one "frame" per millisecond.
constexpr int kRate = 1000;
constexpr auto kTick = 2ms;
constexpr std::int64_t kMaxCatchUpMs = 1000;  // after a stall, skip ahead rather than burst

std::optional<Song> readSong(const std::string& path) {
    std::string why;
    auto file = InputFile::open(path, &why);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (!file->readAll(kMidiOutMaxBytes, &bytes)) return std::nullopt;
    return parseSmf(bytes);
}

}  // namespace

struct MidiOutPlayer::Impl {
    enum class Load { kNone, kLoading, kLoaded };
    enum class Want { kStopped, kPlaying, kPaused };

    explicit Impl(PortFactory f) : openPort(std::move(f)) {}

    PortFactory openPort;
    std::thread worker;

    // Everything below is guarded by `mutex`; the port and the sequencer
    // are only ever used with it held, so UI and worker never overlap.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable loaded;
    bool quit = false;

    std::unique_ptr<MidiPort> port;
    bool portTried = false;
    std::unique_ptr<Sequencer> sequencer;
    MidiOutSink* sink = nullptr;  // owned by the sequencer

    Load load = Load::kNone;
    Want want = Want::kStopped;
    std::uint64_t openSerial = 0;
    bool loadPending = false;
    std::string openPath;
    int pendingStart = -1;  // playFrom() asked for while loading
    int volume = 100;

    std::int64_t anchorMs = 0;  // song position at anchorTime
    Clock::time_point anchorTime;
    std::int64_t pausedMs = 0;

    std::vector<float> scratch;  // the silence the sequencer renders

    std::int64_t lengthMs() const { return sequencer ? sequencer->lengthMs() : 0; }
    std::int64_t songMs() const {
        return sequencer ? std::min<std::int64_t>(sequencer->positionFrames(), lengthMs()) : 0;
    }

    void startWorker() {
        if (!worker.joinable()) worker = std::thread([this] { run(); });
    }

    // Caller holds `mutex`, the file is loaded.
    void startAt(int positionMs) {
        if (positionMs < 0) {
            if (want == Want::kPaused) {
                positionMs = static_cast<int>(pausedMs);  // resume where it paused
            } else {
                positionMs = 0;
            }
        }
        const std::int64_t target = std::clamp<std::int64_t>(positionMs, 0, lengthMs());
        if (!(want == Want::kPaused && target == pausedMs)) sequencer->seek(target);
        anchorMs = sequencer->positionFrames();
        anchorTime = Clock::now();
        want = Want::kPlaying;
        wake.notify_all();
    }

    void halt() {
        if (sink) sink->silence();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!quit) {
            if (loadPending) {
                loadPending = false;
                const std::uint64_t serial = openSerial;
                const std::string path = openPath;
                const bool needPort = !portTried;
                portTried = true;
                lock.unlock();
                std::optional<Song> song = readSong(path);
                std::unique_ptr<MidiPort> newPort;
                if (song && needPort) newPort = openPort();
                lock.lock();
                if (newPort) port = std::move(newPort);
                if (serial != openSerial) continue;  // another open() came meanwhile
                if (song && port) {
                    auto owned = std::make_unique<MidiOutSink>(*port);
                    sink = owned.get();
                    sink->setVolume(volume);
                    sequencer = std::make_unique<Sequencer>(std::move(*song), std::move(owned), kRate);
                    load = Load::kLoaded;
                    const Want wanted = want;
                    want = Want::kStopped;
                    if (wanted == Want::kPlaying) startAt(pendingStart);
                } else {
                    load = Load::kNone;
                    want = Want::kStopped;
                }
                loaded.notify_all();
                continue;
            }
            if (load == Load::kLoaded && want == Want::kPlaying) {
                advance();
                wake.wait_for(lock, kTick);
                continue;
            }
            wake.wait(lock, [this] {
                return quit || loadPending || (load == Load::kLoaded && want == Want::kPlaying);
            });
        }
    }

    // Sends what is due by now. Caller holds `mutex`.
    void advance() {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - anchorTime).count();
        std::int64_t due = anchorMs + elapsed - sequencer->positionFrames();
        if (due > kMaxCatchUpMs) {
            // The thread was held up (a suspended machine): carry on from
            // here rather than sending a second's worth of notes at once.
            anchorMs = sequencer->positionFrames();
            anchorTime = Clock::now();
            due = 0;
        }
        if (due <= 0) return;
        scratch.resize(static_cast<std::size_t>(due) * 2);
        const std::size_t got = sequencer->render(scratch.data(), static_cast<std::size_t>(due));
        if (got < static_cast<std::size_t>(due)) {  // the song has ended
            want = Want::kStopped;
            halt();
            sequencer->seek(0);
        }
    }
};

MidiOutPlayer::MidiOutPlayer(PortFactory openPort) : impl_(std::make_unique<Impl>(std::move(openPort))) {}

MidiOutPlayer::~MidiOutPlayer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;
        impl_->halt();
    }
    impl_->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void MidiOutPlayer::open(const platform::Text& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->halt();
    impl_->sink = nullptr;
    impl_->sequencer.reset();
    impl_->load = Impl::Load::kLoading;
    impl_->want = Impl::Want::kStopped;
    impl_->pendingStart = -1;
    impl_->pausedMs = 0;
    ++impl_->openSerial;
    impl_->openPath = path;
    impl_->loadPending = true;
    impl_->startWorker();
    impl_->wake.notify_all();
}

void MidiOutPlayer::playFrom(int positionMs) {
    std::lock_guard lock(impl_->mutex);
    switch (impl_->load) {
        case Impl::Load::kNone:
            return;
        case Impl::Load::kLoading:
            impl_->want = Impl::Want::kPlaying;
            impl_->pendingStart = positionMs;
            return;
        case Impl::Load::kLoaded:
            impl_->startAt(positionMs);
            return;
    }
}

int MidiOutPlayer::state() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->load == Impl::Load::kNone) return kNothingLoaded;
    switch (impl_->want) {
        case Impl::Want::kPlaying:
            return kPlaying;
        case Impl::Want::kPaused:
            return kPaused;
        case Impl::Want::kStopped:
            return kStopped;
    }
    return kStopped;
}

int MidiOutPlayer::position() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->load != Impl::Load::kLoaded) return 0;
    switch (impl_->want) {
        case Impl::Want::kPlaying:
            return static_cast<int>(impl_->songMs());
        case Impl::Want::kPaused:
            return static_cast<int>(impl_->pausedMs);
        case Impl::Want::kStopped:
            return 0;
    }
    return 0;
}

void MidiOutPlayer::pause() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->want != Impl::Want::kPlaying) return;
    if (impl_->load == Impl::Load::kLoading) {
        impl_->want = Impl::Want::kStopped;
        return;
    }
    impl_->halt();
    impl_->pausedMs = impl_->songMs();
    impl_->want = Impl::Want::kPaused;
}

void MidiOutPlayer::stop() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->load == Impl::Load::kLoading) impl_->want = Impl::Want::kStopped;
    if (impl_->load != Impl::Load::kLoaded || impl_->want == Impl::Want::kStopped) return;
    impl_->halt();
    impl_->sequencer->seek(0);
    impl_->pausedMs = 0;
    impl_->want = Impl::Want::kStopped;
}

void MidiOutPlayer::setVolume(int left, int right) {
    std::lock_guard lock(impl_->mutex);
    impl_->volume = std::clamp((std::clamp(left, 0, 100) + std::clamp(right, 0, 100) + 1) / 2, 0, 100);
    if (impl_->sink) impl_->sink->setVolume(impl_->volume);
}

bool MidiOutPlayer::waitLoaded(int timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    return impl_->loaded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return impl_->load != Impl::Load::kLoading; });
}

}  // namespace velquora::audio::midi
