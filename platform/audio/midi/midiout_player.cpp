#include "platform/audio/midi/midiout_player.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/midi/smf.h"
#include "platform/audio/base/player_state.h"

namespace velquora::audio::midi {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The sequencer counts in milliseconds: one "frame" per millisecond.
constexpr int kRate = 1000;
constexpr auto kTick = 2ms;
constexpr std::int64_t kMaxCatchUpMs = 1000;  // after a stall, skip ahead rather than burst

}  // namespace

// Two kinds of state. The requests and what the UI reads (load, want, the
// positions, the pending port work) are guarded by `mutex`, which is never
// held across a port call or file I/O: a port may take its time (a SysEx on
// a slow port waits for the device), and the UI's calls still return at once.
// The port, the sequencer and the clock anchor are the worker's alone.
struct MidiOutPlayer::Impl {
    explicit Impl(PortFactory f) : openPort(std::move(f)) {}

    PortFactory openPort;
    std::thread worker;

    // Guarded by `mutex`.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable loaded;
    bool quit = false;
    Load load = Load::kNone;
    Want want = Want::kStopped;
    std::uint64_t openSerial = 0;
    bool loadPending = false;
    std::vector<std::uint8_t> openFile;
    int pendingStart = -1;  // playFrom() asked for while loading
    int volume = 100;
    std::int64_t length = 0;
    std::int64_t shownMs = 0;    // where playing stands, as the worker last saw it
    std::int64_t pausedMs = 0;   // where it paused
    std::uint64_t requests = 0;  // bumps on every request that moves the position
    // Port work the UI asked for, done by the worker.
    bool silenceWanted = false;
    std::optional<std::int64_t> seekWanted;
    bool restartClock = false;

    // The worker's own.
    std::unique_ptr<MidiPort> port;
    bool portTried = false;
    std::unique_ptr<Sequencer> sequencer;
    MidiOutSink* sink = nullptr;  // owned by the sequencer
    int sinkVolume = 100;
    std::int64_t anchorMs = 0;  // song position at anchorTime
    Clock::time_point anchorTime;
    std::vector<float> scratch;  // the silence the sequencer renders

    std::int64_t songMs() const {
        return sequencer ? std::min<std::int64_t>(sequencer->positionFrames(), sequencer->lengthMs()) : 0;
    }

    void startWorker() {
        if (!worker.joinable()) worker = std::thread([this] { run(); });
    }

    // --- UI side (callers hold `mutex`) ---

    // The file is loaded: play from `positionMs` (-1: where it paused, else
    // from the start).
    void startAt(int positionMs) {
        if (positionMs < 0) positionMs = want == Want::kPaused ? static_cast<int>(pausedMs) : 0;
        const std::int64_t target = std::clamp<std::int64_t>(positionMs, 0, length);
        if (!(want == Want::kPaused && target == pausedMs)) seekWanted = target;
        restartClock = true;
        shownMs = target;
        want = Want::kPlaying;
        ++requests;
        wake.notify_all();
    }

    bool portWorkPending() const {
        return silenceWanted || seekWanted || restartClock || (sink && volume != sinkVolume);
    }

    // --- worker ---

    void run() {
        std::unique_lock lock(mutex);
        while (!quit) {
            if (loadPending) {
                loadNext(lock);
                continue;
            }
            if (portWorkPending()) {
                doPortWork(lock);
                continue;
            }
            if (load == Load::kLoaded && want == Want::kPlaying) {
                play(lock);
                wake.wait_for(lock, kTick, [this] { return quit || loadPending || portWorkPending(); });
                continue;
            }
            wake.wait(lock, [this] {
                return quit || loadPending || portWorkPending() ||
                       (load == Load::kLoaded && want == Want::kPlaying);
            });
        }
        lock.unlock();
        if (sink) sink->silence();
    }

    void loadNext(std::unique_lock<std::mutex>& lock) {
        loadPending = false;
        const std::uint64_t serial = openSerial;
        const std::vector<std::uint8_t> file = std::move(openFile);
        openFile.clear();
        const int level = volume;
        lock.unlock();
        if (sink) sink->silence();
        sink = nullptr;
        sequencer.reset();
        std::optional<Song> song = parseSmf(file);
        if (song && !portTried) {
            portTried = true;
            port = openPort();
        }
        if (song && port) {
            auto owned = std::make_unique<MidiOutSink>(*port);
            sink = owned.get();
            sink->setVolume(level);
            sinkVolume = level;
            sequencer = std::make_unique<Sequencer>(std::move(*song), std::move(owned), kRate);
        }
        lock.lock();
        if (serial != openSerial) return;  // another open() came meanwhile
        if (sequencer) {
            load = Load::kLoaded;
            length = sequencer->lengthMs();
            shownMs = 0;
            const Want wanted = want;
            want = Want::kStopped;
            if (wanted == Want::kPlaying) startAt(pendingStart);
        } else {
            load = Load::kNone;
            want = Want::kStopped;
        }
        loaded.notify_all();
    }

    void doPortWork(std::unique_lock<std::mutex>& lock) {
        const bool silence = std::exchange(silenceWanted, false);
        const std::optional<std::int64_t> seek = std::exchange(seekWanted, std::nullopt);
        const bool restart = std::exchange(restartClock, false);
        const int level = volume;
        lock.unlock();
        if (sink) {
            if (silence) sink->silence();
            if (level != sinkVolume) sink->setVolume(level);
            sinkVolume = level;
        }
        if (sequencer) {
            if (seek) sequencer->seek(*seek);
            if (restart) {
                anchorMs = sequencer->positionFrames();
                anchorTime = Clock::now();
            }
        }
        lock.lock();
    }

    // Sends what is due by now, then says where playing stands.
    void play(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t seen = requests;
        lock.unlock();
        const bool ended = advance();
        const std::int64_t at = songMs();
        lock.lock();
        if (requests != seen) return;  // a newer request has the last word
        if (ended) {                   // stopped, rewound
            want = Want::kStopped;
            pausedMs = 0;
            shownMs = 0;
            silenceWanted = true;
            seekWanted = 0;
        } else {
            shownMs = at;
        }
    }

    // Sends what is due by now; true once the song has ended. Worker.
    bool advance() {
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
        if (due <= 0) return false;
        scratch.resize(static_cast<std::size_t>(due) * 2);
        return sequencer->render(scratch.data(), static_cast<std::size_t>(due)) <
               static_cast<std::size_t>(due);
    }
};

MidiOutPlayer::MidiOutPlayer(PortFactory openPort) : impl_(std::make_unique<Impl>(std::move(openPort))) {}

MidiOutPlayer::~MidiOutPlayer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;  // the worker silences the port on its way out
    }
    impl_->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void MidiOutPlayer::open(std::vector<std::uint8_t> file) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    s.load = Load::kLoading;
    s.want = Want::kStopped;
    s.pendingStart = -1;
    s.pausedMs = 0;
    s.shownMs = 0;
    s.silenceWanted = false;  // the worker silences the old song before loading
    s.seekWanted.reset();
    s.restartClock = false;
    ++s.requests;
    ++s.openSerial;
    s.openFile = std::move(file);
    s.loadPending = true;
    s.startWorker();
    s.wake.notify_all();
}

void MidiOutPlayer::playFrom(int positionMs) {
    std::lock_guard lock(impl_->mutex);
    switch (impl_->load) {
        case Load::kNone:
            return;
        case Load::kLoading:
            impl_->want = Want::kPlaying;
            impl_->pendingStart = positionMs;
            return;
        case Load::kLoaded:
            impl_->startAt(positionMs);
            return;
    }
}

int MidiOutPlayer::state() const {
    std::lock_guard lock(impl_->mutex);
    return reportedState(impl_->load, impl_->want);
}

std::int64_t MidiOutPlayer::lengthMs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->load == Load::kLoaded ? impl_->length : -1;
}

int MidiOutPlayer::position() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->load != Load::kLoaded) return 0;
    switch (impl_->want) {
        case Want::kPlaying:
            return static_cast<int>(std::min(impl_->shownMs, impl_->length));
        case Want::kPaused:
            return static_cast<int>(impl_->pausedMs);
        case Want::kStopped:
            return 0;
    }
    return 0;
}

void MidiOutPlayer::pause() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.want != Want::kPlaying) return;
    if (s.load == Load::kLoading) {
        s.want = Want::kStopped;
        return;
    }
    s.pausedMs = std::min(s.shownMs, s.length);
    s.want = Want::kPaused;
    s.silenceWanted = true;
    ++s.requests;
    s.wake.notify_all();
}

void MidiOutPlayer::movePaused(int positionMs) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.load != Load::kLoaded || s.want != Want::kPaused) return;
    s.pausedMs = std::clamp<std::int64_t>(positionMs, 0, s.length);
    s.shownMs = s.pausedMs;
    s.seekWanted = s.pausedMs;  // the sequencer moves now; the resume finds it there
    ++s.requests;
    s.wake.notify_all();
}

void MidiOutPlayer::stop() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.load == Load::kLoading) s.want = Want::kStopped;
    if (s.load != Load::kLoaded || s.want == Want::kStopped) return;
    s.want = Want::kStopped;
    s.pausedMs = 0;
    s.shownMs = 0;
    s.silenceWanted = true;
    s.seekWanted = 0;
    s.restartClock = false;
    ++s.requests;
    s.wake.notify_all();
}

void MidiOutPlayer::setVolume(int left, int right) {
    std::lock_guard lock(impl_->mutex);
    impl_->volume = std::clamp((std::clamp(left, 0, 100) + std::clamp(right, 0, 100) + 1) / 2, 0, 100);
    impl_->wake.notify_all();
}

bool MidiOutPlayer::waitLoaded(int timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    return impl_->loaded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return impl_->load != Load::kLoading; });
}

}  // namespace velquora::audio::midi
