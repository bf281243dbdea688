// velquora-wakebench FILE [SECONDS [SERVER_PID]]: plays FILE on the system's
// audio device and prints, per thread of this process, how often it was
// switched out (voluntary and involuntary context switches, the wake-ups a
// laptop pays for) and its CPU, over SECONDS (default 20) of steady playing;
// with SERVER_PID, the sound server's own figures over the same time.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "platform/audio/engine.h"

namespace {

struct ThreadFigures {
    std::string name;
    long switches = 0;
    long ticks = 0;  // user + system, in clock ticks
};

// Every thread of `pid`, by its id.
std::map<int, ThreadFigures> threadsOf(int pid) {
    std::map<int, ThreadFigures> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return out;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ThreadFigures t;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) t.name = line.substr(6);
            if (line.find("ctxt_switches:") != std::string::npos) t.switches += std::stol(line.substr(line.find(':') + 1));
        }
        std::ifstream statFile(tasks + "/" + entry->d_name + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto end = stat.rfind(')');
        long user = 0, system = 0;
        if (end != std::string::npos)
            std::sscanf(stat.c_str() + end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system);
        t.ticks = user + system;
        out[std::atoi(entry->d_name)] = t;
    }
    closedir(dir);
    return out;
}

// Prints the growth from `before` to `after` over `seconds`; `threads` a row per thread.
void report(const char* who, const std::map<int, ThreadFigures>& before, const std::map<int, ThreadFigures>& after,
            double seconds, bool threads) {
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    long switches = 0, ticks = 0;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        const long s = t.switches - (was != before.end() ? was->second.switches : 0);
        const long k = t.ticks - (was != before.end() ? was->second.ticks : 0);
        switches += s;
        ticks += k;
        if (threads && s > 0)
            std::printf("  %-16s %7.1f switches/s  %6.3f s CPU per 60 s\n", t.name.c_str(), s / seconds,
                        k / hz * 60 / seconds);
    }
    std::printf("%s: %.1f switches/s, %.3f s CPU per 60 s\n", who, switches / seconds, ticks / hz * 60 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velquora-wakebench FILE [SECONDS [SERVER_PID]]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    const int server = argc > 3 ? std::atoi(argv[3]) : 0;
    velquora::audio::Engine engine(velquora::audio::OutputMode::kDevice);
    engine.open(argv[1]);
    engine.playFrom(-1);
    engine.waitIdle();
    if (engine.state() != velquora::platform::MediaPlayer::kPlaying) {
        std::fprintf(stderr, "velquora-wakebench: %s\n", engine.lastError().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start
    const auto player0 = threadsOf(getpid());
    const auto server0 = server ? threadsOf(server) : std::map<int, ThreadFigures>{};
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto player1 = threadsOf(getpid());
    const auto server1 = server ? threadsOf(server) : std::map<int, ThreadFigures>{};
    std::printf("output %s, %.0f s of %s\n", engine.outputName().c_str(), seconds, argv[1]);
    report("player", player0, player1, seconds, true);
    if (server) report("server", server0, server1, seconds, false);
    return 0;
}
