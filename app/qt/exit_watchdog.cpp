#include "app/qt/exit_watchdog.h"

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace velquora::app {
namespace {

sem_t armed;
std::atomic<bool> started{false};
std::atomic<bool> wasArmed{false};
// Written before the semaphore is posted, read after it is taken.
std::atomic<long long> armedAtNs{0};
std::atomic<int> endStatus{0};

long long monotonicNs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// stderr may be a pipe nobody reads, or a terminal held by flow control:
// the line goes out only if it can at once, and the process ends either way.
void sayOnStderr() noexcept {
    static const char line[] = "velquora: the exit had not finished after 0.9 s; ending the process\n";
    static_assert(kExitWatchdogBudget.count() == 900, "the line above names the budget");
    pollfd fd{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0) {
        (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    }
}

void* watch(void*) {
    while (::sem_wait(&armed) != 0 && errno == EINTR) {
    }
    const long long due = armedAtNs.load() + std::chrono::nanoseconds(kExitWatchdogBudget).count();
    const timespec at{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    sayOnStderr();
    std::_Exit(endStatus.load());
}

}  // namespace

void startExitWatchdog() {
    if (started.exchange(true)) return;
    ::sem_init(&armed, 0, 0);
    // The thread takes no signal meant for the process: it is created with
    // every signal blocked, and keeps that mask.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, watch, nullptr) == 0) {
        pthread_setname_np(thread, "exit watchdog");
    } else {
        started = false;  // no watchdog: arming does nothing
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void armExitWatchdog(int status) noexcept {
    if (!started.load() || wasArmed.exchange(true)) return;
    endStatus.store(status);
    armedAtNs.store(monotonicNs());
    ::sem_post(&armed);
}

}  // namespace velquora::app
