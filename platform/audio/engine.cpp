#include "platform/audio/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/audio/output/keeper.h"
#include "platform/audio/decode/loader.h"
#include "platform/audio/midi/midiout_player.h"
#include "platform/audio/output/mixer.h"
#include "platform/audio/base/player_state.h"
#include "platform/audio/output/ring.h"

namespace velquora::audio {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Room for what a deep output holds in the sound server (a second), what it
// may still take back, and the worker's lead: about 3 s at 44.1 kHz.
constexpr std::size_t kRingFrames = 131072;
// What is decoded before the output starts: a start is heard at once, the
// rest follows while the first frames play.
constexpr std::size_t kStartFrames = 16384;
constexpr std::size_t kRenderChunk = 4096;
// While playing the worker sleeps until the ring is down to kStartFrames,
// but at least this long and at most the longest: the output keeper looks at the
// device on every turn (a device that stopped calling back is replaced
// within its stall deadline).
constexpr auto kRefillShortest = 20ms;
constexpr auto kRefillLongest = 500ms;
constexpr auto kHaltPoll = 2ms;
// How long a fade-out may take before the worker halts the mixer itself: the
// mixer's fade is 10 ms, a device calls back every 10-20 ms, so only a
// device that stopped calling back reaches it.
constexpr auto kHaltDeadline = 200ms;
// After the exit budget a shutting-down worker has only bookkeeping left.
constexpr auto kLastSteps = 20ms;

// Whatever a decoder or the synthesizer produced, the device gets finite
// samples in [-1, 1]: a loud MIDI file is clipped rather than wrapped, and a
// damaged stream can never send NaN or infinities on.
void limit(float* samples, std::size_t frames) {
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        const float x = samples[i];
        samples[i] = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
    }
}

}  // namespace

// Two kinds of state live here. The requests and what the UI sees (load,
// want, seek, heldMs, ...) are guarded by `mutex`, which the worker only ever
// holds for bookkeeping, never across I/O, decoding or a device call. What the
// worker does about them (source, keeper, phase) is the worker's alone. The
// audio callback sees neither: it talks to the worker through the mixer's
// atomics and the ring.
struct Engine::Impl {
    enum class Phase { kIdle, kRunning, kHalting };

    Impl(OutputMode mode, OutputFactory factory, MidiPortFactory midiPort)
        : mixer(ring),
          keeper(mixer, mode, std::move(factory)),
          port(midiPort ? std::make_unique<midi::MidiOutPlayer>(std::move(midiPort)) : nullptr) {}

    FrameRing ring;
    Mixer mixer;
    OutputKeeper keeper;  // the worker's, once it runs
    // MIDI's port route, where MIDI plays on the system's synthesizer: called
    // with `mutex` held (its own lock is taken after the engine's, never the
    // other way round), and it returns at once.
    const std::unique_ptr<midi::MidiOutPlayer> port;

    mutable std::mutex mutex;
    std::condition_variable wake;  // to the worker: a request, or a pull wants frames
    std::condition_variable news;  // from the worker: settled, or frames decoded
    std::thread worker;

    // Guarded by `mutex`.
    Load load = Load::kNone;
    Want want = Want::kStopped;
    std::uint64_t openSerial = 0;
    std::string openPath;
    bool seekPending = false;
    std::int64_t seekMs = 0;
    std::optional<std::int64_t> heldMs;  // the position to report until the worker has acted
    std::uint64_t heldSerial = 0;        // bumps whenever a request sets heldMs
    std::uint64_t jumps = 0;             // see Engine::jumps()
    std::int64_t length = -1;
    int rate = 0;
    Tags tags;
    Picture picture;
    std::string error;
    std::string outputName;
    std::string outputError;
    std::uint64_t generation = 0;  // bumps on every request
    bool settled = true;
    bool refillWanted = false;
    bool quit = false;
    bool ended = false;  // the worker has left run()
    bool onPort = false;  // the file opened last is a MIDI file, and `port` plays it

    // The worker's own.
    std::uint64_t loadedSerial = 0;
    std::unique_ptr<Source> source;
    int sourceRate = 0;
    Phase phase = Phase::kIdle;
    Clock::time_point haltSince;
    std::uint64_t reportedStarvations = 0;

    // --- UI side (callers hold `mutex`) ---

    void request() {
        ++generation;
        settled = false;
        wake.notify_one();
    }

    std::int64_t positionLocked() const {
        if (load == Load::kNone) return 0;
        if (heldMs) return *heldMs;
        if (want == Want::kStopped || rate <= 0) return 0;
        std::int64_t ms = mixer.playedFrames() * 1000 / rate;
        if (length >= 0) ms = std::min(ms, length);
        return ms;
    }

    void startWorker() {
        if (worker.joinable()) return;
        ring.allocate(kRingFrames);
        worker = std::thread([this] { run(); });
    }

    // --- worker ---

    // What the worker waits for after a step.
    struct Next {
        bool again = false;                        // act once more at once
        std::optional<Clock::time_point> until{};  // otherwise: wait for a request, or this time
    };
    static Next again() { return {true, std::nullopt}; }
    static Next waitFor(Clock::duration d) { return {false, Clock::now() + d}; }

    void run() {
        std::unique_lock lock(mutex);
        while (!quit) {
            const std::uint64_t seen = generation;
            if (openSerial != loadedSerial) {
                loadFile(lock);
                continue;
            }
            const Next next = step(lock);
            if (next.again || generation != seen || quit) continue;
            if (refillWanted) {
                refillWanted = false;
                continue;
            }
            // An open the keeper has out in the background is part of it:
            // waitIdle() then knows no call into the audio library is under way.
            settled = !keeper.opening();
            news.notify_all();
            if (next.until) {
                wake.wait_until(lock, *next.until);
            } else {
                wake.wait(lock);
            }
        }
        lock.unlock();
        haltAndDrop();
        keeper.close();
        lock.lock();
        ended = true;
        news.notify_all();
    }

    void loadFile(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t serial = openSerial;
        const std::string path = openPath;
        lock.unlock();
        haltAndDrop();
        std::string why;
        Opened opened = openFile(path, port ? MidiRoute::kPort : MidiRoute::kSynth, &why);
        std::unique_ptr<Source> loaded = std::move(opened.source);
        Tags loadedTags;
        Picture loadedPicture;
        if (loaded) {
            loadedTags = loaded->tags();
            loadedPicture = loaded->picture();
            sourceRate = loaded->sampleRate();
            mixer.setRate(sourceRate);
            mixer.rewind(0, true);
        }
        lock.lock();
        loadedSerial = serial;
        if (openSerial != serial) {  // superseded while loading
            lock.unlock();
            loaded.reset();
            lock.lock();
            return;
        }
        if (!opened.midiFile.empty()) {
            // The port's player answers for the file from now on; what was
            // asked for while it loaded goes with it.
            port->open(std::move(opened.midiFile));
            if (want == Want::kPlaying) port->playFrom(seekPending ? static_cast<int>(seekMs) : -1);
            onPort = true;
        }
        if (!loaded) {
            load = Load::kNone;
            want = Want::kStopped;
            seekPending = false;
            heldMs.reset();
            length = -1;
            rate = 0;
            tags = {};
            picture = nullptr;
            error = why;
            return;
        }
        source = std::move(loaded);
        load = Load::kLoaded;
        length = source->lengthMs();
        rate = sourceRate;
        tags = std::move(loadedTags);
        picture = std::move(loadedPicture);
        error.clear();
        if (length >= 0) {
            seekMs = std::min(seekMs, length);
            if (heldMs) heldMs = std::min(*heldMs, length);
        }
    }

    // Stops the output (after a fade when it was playing) and drops the file.
    // Once the engine is shutting down, the fade has what is left of the exit
    // budget at most: the output is then stopped, which cuts the sound.
    void haltAndDrop() {
        if (phase != Phase::kIdle) {
            mixer.setRunning(false);
            const auto deadline = std::min(Clock::now() + kHaltDeadline, keeper.exitBy());
            while (!mixer.halted() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        }
        stopOutput();
        source.reset();
        mixer.rewind(0, true);
    }

    void stopOutput() {
        mixer.setRunning(false);
        keeper.stop();
        if (!mixer.halted()) mixer.forceHalt();
        phase = Phase::kIdle;
    }

    // One step from what the worker has (`phase`: what the output does)
    // towards what is requested (`want`, `seekPending`). The first row that
    // matches acts; "again" steps at once, "wait" sleeps until a request or
    // the time given.
    //
    //   phase    request                          action                              then
    //   -------  -------------------------------  ----------------------------------  --------------
    //   (none loaded)                             idle(): let the device go           wait
    //   Halting  playing, no seek (pause undone)  mixer runs again                    Running, again
    //   Halting  fade not done, deadline ahead    -                                   wait 2 ms
    //   Halting  otherwise                        device stops, mixer halts           Idle, again
    //   Running  not playing, or a seek           mixer fades out                     Halting, again
    //   Idle     a seek                           source and mixer jump               Idle, again
    //   Idle     playing                          decode ahead, device starts         Running, again
    //   Running  file ended                       stopped, seek to 0 requested        Running, again
    //   Running  playing                          decode ahead, replace a lost device wait 20-500 ms
    //                                             (and undo a pause made and undone
    //                                             before this thread saw it)
    //   Idle     nothing                          idle(): let the device go           wait
    Next step(std::unique_lock<std::mutex>& lock) {
        if (load != Load::kLoaded) return idle(lock);
        if (phase == Phase::kHalting) {
            if (want == Want::kPlaying && !seekPending) {  // resumed before the fade-out ended
                mixer.setRunning(true);
                phase = Phase::kRunning;
                heldMs.reset();
                return again();
            }
            if (!mixer.halted() && Clock::now() - haltSince < kHaltDeadline) return waitFor(kHaltPoll);
            lock.unlock();
            stopOutput();
            lock.lock();
            return again();
        }
        if (phase == Phase::kRunning && (want != Want::kPlaying || seekPending)) {
            mixer.setRunning(false);  // the callback fades out, then reports halted
            phase = Phase::kHalting;
            haltSince = Clock::now();
            return again();
        }
        if (phase == Phase::kIdle && seekPending) {
            const std::int64_t ms = seekMs;
            seekPending = false;
            lock.unlock();
            source->seek(ms);
            mixer.rewind(frameAtMs(ms, sourceRate), ms == 0);
            lock.lock();
            return again();
        }
        if (phase == Phase::kIdle && want == Want::kPlaying) {
            const std::uint64_t held = heldSerial;
            lock.unlock();
            refill(kStartFrames);
            keeper.start(sourceRate);
            lock.lock();
            publishDevice();
            phase = Phase::kRunning;
            // Under the lock: a pause or stop made meanwhile has the last word.
            if (want == Want::kPlaying && !seekPending) mixer.setRunning(true);
            if (heldSerial == held) heldMs.reset();  // else a newer request holds its own position
            return again();
        }
        if (phase == Phase::kRunning) {
            // A pause undone before this thread saw it: the mixer is halting
            // and the paused position is still held.
            if (!mixer.running()) {
                mixer.setRunning(true);
                heldMs.reset();
            }
            if (mixer.ended()) {  // the end of the file: stopped, rewound
                want = Want::kStopped;
                seekPending = true;
                seekMs = 0;
                heldMs = 0;
                return again();
            }
            lock.unlock();
            refill(kRingFrames);
            reportStarvation();
            keeper.keepAlive();
            lock.lock();
            publishDevice();
            return waitFor(refillWait());
        }
        return idle(lock);
    }

    // Nothing to do but, a while after the last sound, let the device go.
    Next idle(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        const auto next = keeper.closeWhenIdle();
        lock.lock();
        return {false, next};
    }

    // What the UI may read about the device. Caller holds `mutex`.
    void publishDevice() {
        outputName = keeper.name();
        outputError = keeper.lastError();
    }

    // Decodes until the ring holds `upTo` frames (or is full, or the stream
    // has ended).
    void refill(std::size_t upTo) {
        bool added = false;
        while (!mixer.endMarked() && ring.readable() < upTo) {
            std::size_t frames = 0;
            float* span = ring.writeSpan(&frames);
            if (frames == 0) break;
            frames = std::min({frames, kRenderChunk, upTo - ring.readable()});
            const std::size_t got = source->render(span, frames);
            limit(span, got);
            ring.commit(got);
            added = true;
            if (got < frames) mixer.markEnd();
        }
        if (added) mixer.added();
        news.notify_all();
    }

    // How long what is decoded and not yet taken by the output lasts before
    // it is down to kStartFrames (or, after the end of the stream, before it
    // has been played out). A deep output holds a second more in the server.
    Clock::duration refillWait() const {
        const int r = sourceRate > 0 ? sourceRate : 44100;
        const std::size_t have = ring.readable();
        std::size_t spare = 0;
        if (mixer.endMarked()) {
            spare = have + static_cast<std::size_t>(mixer.queuedFrames());
        } else if (have > kStartFrames) {
            spare = have - kStartFrames;
        }
        const auto wait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(spare) / r));
        return std::clamp<Clock::duration>(wait, kRefillShortest, kRefillLongest);
    }

    // The device found the ring empty before the end of the file: decoding
    // fell behind playing, and silence filled in. Never expected; said on
    // stderr, as a player's log would, once for each new occurrence.
    void reportStarvation() {
        const std::uint64_t n = mixer.starvations();
        if (n == reportedStarvations) return;
        reportedStarvations = n;
        std::fprintf(stderr, "velquora: playback ran ahead of decoding (%llu times so far)\n",
                     static_cast<unsigned long long>(n));
    }
};

namespace {

// Where MIDI files play by default: on Windows the synthesizer is the
// system's, reached through its MIDI mapper; elsewhere the engine's own.
MidiPortFactory systemMidiPort() {
#ifdef _WIN32
    return midi::openSystemMidiPort;
#else
    return nullptr;
#endif
}

}  // namespace

Engine::Engine() : impl_(std::make_unique<Impl>(OutputMode::kDevice, makeDeviceOutput, systemMidiPort())) {}

Engine::Engine(OutputMode mode) : impl_(std::make_unique<Impl>(mode, makeDeviceOutput, nullptr)) {}

Engine::Engine(OutputFactory device)
    : impl_(std::make_unique<Impl>(OutputMode::kDevice, std::move(device), nullptr)) {}

Engine::Engine(OutputMode mode, MidiPortFactory midiPort)
    : impl_(std::make_unique<Impl>(mode, makeDeviceOutput, std::move(midiPort))) {}

// Bounded: the worker never waits for the device longer than the exit
// budget from the first shutDown(), and a call thread stuck in the audio
// library is left behind (OutputKeeper), so that closing the window ends the
// process.
Engine::~Engine() {
    shutDown();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void Engine::shutDown() {
    // The budget first: the worker may be waiting for the device right now.
    impl_->keeper.interrupt();
    std::lock_guard lock(impl_->mutex);
    impl_->quit = true;
    impl_->wake.notify_one();
}

bool Engine::shutDownAndWait() {
    shutDown();
    std::unique_lock lock(impl_->mutex);
    if (!impl_->worker.joinable()) return true;
    return impl_->news.wait_until(lock, impl_->keeper.exitBy() + kLastSteps, [this] { return impl_->ended; });
}

void Engine::open(const platform::Text& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->startWorker();
    if (impl_->onPort) {
        impl_->port->stop();  // the song on the port falls silent
        impl_->onPort = false;
    }
    ++impl_->openSerial;
    impl_->openPath = path;
    impl_->load = Load::kLoading;
    impl_->want = Want::kStopped;
    impl_->seekPending = false;
    impl_->seekMs = 0;
    impl_->heldMs = 0;
    ++impl_->heldSerial;
    impl_->length = -1;
    impl_->rate = 0;
    impl_->mixer.setRunning(false);
    impl_->request();
}

namespace {

// Whether playFrom(p) (p < 0: resume or start) or, `paused`, movePaused(p)
// takes a player in `state`, standing at `at`, elsewhere than it would go
// on its own: see Engine::jumps(). `p` is clamped to the length already.
bool jumpsFrom(int state, std::int64_t at, std::int64_t p) {
    switch (state) {
        case platform::MediaPlayer::kPlaying:
            return true;
        case platform::MediaPlayer::kPaused:
            return p >= 0 && p != at;
        case platform::MediaPlayer::kStopped:
            return p > 0;
        default:
            return false;
    }
}

std::int64_t clampedTarget(int positionMs, std::int64_t length) {
    if (positionMs < 0) return positionMs;
    return length >= 0 ? std::min<std::int64_t>(positionMs, length) : positionMs;
}

}  // namespace

void Engine::playFrom(int positionMs) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.onPort) {
        if (jumpsFrom(s.port->state(), s.port->position(), clampedTarget(positionMs, s.port->lengthMs())))
            ++s.jumps;
        return s.port->playFrom(positionMs);
    }
    if (s.load == Load::kNone) return;
    if (jumpsFrom(reportedState(s.load, s.want), s.positionLocked(), clampedTarget(positionMs, s.length)))
        ++s.jumps;
    if (s.want == Want::kPaused && (positionMs < 0 || (s.heldMs && positionMs == *s.heldMs))) {
        s.want = Want::kPlaying;  // resume in place: no seek
        s.request();
        return;
    }
    std::int64_t target = std::max(positionMs, 0);
    if (s.length >= 0) target = std::min(target, s.length);
    s.want = Want::kPlaying;
    s.seekPending = true;
    s.seekMs = target;
    s.heldMs = target;
    ++s.heldSerial;
    s.mixer.setRunning(false);  // fade out before the jump
    s.request();
}

void Engine::followUp() {}

int Engine::state() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->onPort) return impl_->port->state();
    return reportedState(impl_->load, impl_->want);
}

int Engine::position() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->onPort) return impl_->port->position();
    return static_cast<int>(impl_->positionLocked());
}

void Engine::pause() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.onPort) return s.port->pause();
    if (s.load == Load::kNone || s.want != Want::kPlaying) return;
    s.heldMs = s.positionLocked();
    ++s.heldSerial;
    s.want = Want::kPaused;
    s.mixer.setRunning(false);  // the fade-out starts with the next callback
    s.request();
}

void Engine::movePaused(int positionMs) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.onPort) {
        if (s.port->state() == kPaused &&
            jumpsFrom(kPaused, s.port->position(),
                      clampedTarget(std::max(positionMs, 0), s.port->lengthMs())))
            ++s.jumps;
        return s.port->movePaused(positionMs);
    }
    if (s.load == Load::kNone || s.want != Want::kPaused) return;
    std::int64_t target = std::max(positionMs, 0);
    if (s.length >= 0) target = std::min(target, s.length);
    if (s.heldMs && *s.heldMs == target) return;
    ++s.jumps;
    // The worker finishes the fade-out, if it is still fading, then seeks
    // the source and rewinds the mixer there while the output stays halted.
    s.seekPending = true;
    s.seekMs = target;
    s.heldMs = target;
    ++s.heldSerial;
    s.request();
}

void Engine::stop() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.onPort) return s.port->stop();
    if (s.load == Load::kNone) return;
    s.want = Want::kStopped;
    s.seekPending = true;
    s.seekMs = 0;
    s.heldMs = 0;
    ++s.heldSerial;
    s.mixer.setRunning(false);
    s.request();
}

void Engine::setVolume(int left, int right) {
    impl_->mixer.setVolume(left, right);
    if (impl_->port) {
        std::lock_guard lock(impl_->mutex);
        impl_->port->setVolume(left, right);
    }
}

std::uint64_t Engine::jumps() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->jumps;
}

std::int64_t Engine::lengthMs() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->onPort) return impl_->port->lengthMs();
    return impl_->load == Load::kLoaded ? impl_->length : -1;
}

int Engine::sampleRate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->load == Load::kLoaded ? impl_->rate : 0;
}

Tags Engine::tags() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->load == Load::kLoaded ? impl_->tags : Tags{};
}

Picture Engine::picture() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->load == Load::kLoaded ? impl_->picture : nullptr;
}

std::string Engine::lastError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

std::uint64_t Engine::starvations() const { return impl_->mixer.starvations(); }

std::string Engine::outputName() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->outputName;
}

std::string Engine::outputError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->outputError;
}

std::size_t Engine::pull(float* out, std::size_t frames) {
    Impl& s = *impl_;
    ManualOutput* manual = s.keeper.manual();
    if (!manual) {
        std::fill(out, out + 2 * frames, 0.0f);
        return 0;
    }
    // An offline reader is faster than real time: wait for the worker to
    // decode what is asked for, rather than hand out a gap of silence.
    std::size_t fromFile = 0;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t chunk = std::min(frames - done, kRingFrames / 4);
        if (s.mixer.running() && !s.mixer.endMarked() && s.ring.readable() < kRingFrames / 2) {
            std::lock_guard lock(s.mutex);  // decode ahead while this chunk plays
            s.refillWanted = true;
            s.wake.notify_one();
        }
        const auto deadline = Clock::now() + 1s;
        while (s.mixer.running() && !s.mixer.endMarked() && s.ring.readable() < chunk &&
               Clock::now() < deadline) {
            std::unique_lock lock(s.mutex);
            s.refillWanted = true;
            s.wake.notify_one();
            s.news.wait_for(lock, 5ms);
        }
        fromFile += manual->pull(out + 2 * done, chunk);
        done += chunk;
    }
    return fromFile;
}

bool Engine::waitIdle(int timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->worker.joinable()) return true;
    // One more step of the worker, to see what the callback has reported.
    impl_->request();
    return impl_->news.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return impl_->settled; });
}

}  // namespace velquora::audio
