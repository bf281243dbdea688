/*
 * Finds a module on disk, checks it and maps it with dlopen. load() tries the paths from
 * candidates(), or the overriding one alone, and passes each through damage(), which gives
 * sealProblem() a reader over a file descriptor. The first module whose table is accepted stays
 * mapped, and later calls return that table while its path is still among those looked at. mutex_
 * guards chosen_, table_ and loadedFrom_.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/audio/base/module_seal.h"
#include "platform/audio/base/private_module.h"

namespace velquora::audio {
namespace fs = std::filesystem;
namespace {

// dlerror() clears its message as it returns it, so it is called once and the result kept.
const char* dlReason() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// "" when the module at `path` is whole (module_seal.h); else why not.
std::string damage(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else {
        why = sealProblem(static_cast<std::uint64_t>(st.st_size),
                          [fd](std::uint64_t at, void* out, std::size_t n) {
                              auto* p = static_cast<char*>(out);
                              // pread may return less than asked, so it is repeated until n is
                              // used up. A return of 0 means the file ended early, for instance
                              // because it shrank after fstat, and counts as a failure.
                              while (n > 0) {
                                  const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
                                  if (got < 0 && errno == EINTR) continue;
                                  if (got <= 0) return false;
                                  p += got;
                                  at += static_cast<std::uint64_t>(got);
                                  n -= static_cast<std::size_t>(got);
                              }
                              return true;
                          });
    }
    ::close(fd);
    return why;
}

}  // namespace

fs::path executablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::vector<fs::path> PrivateModule::candidates(const fs::path& exe) const {
    std::vector<fs::path> out;
    if (exe.empty()) return out;
    const fs::path dir = exe.parent_path();
    out.push_back(dir / kind_.file);
    out.push_back((dir / kind_.fromBindir / kind_.file).lexically_normal());
#ifdef VELQUORA_BUILD_TREE
    // A build with tests: any executable in its tree uses the build's modules.
    const fs::path tree = VELQUORA_BUILD_TREE;
    // A path outside the tree comes out starting with "..", or empty when the two cannot be
    // related.
    const fs::path inside = exe.lexically_relative(tree);
    if (!inside.empty() && *inside.begin() != "..") out.push_back(tree / "bin" / kind_.file);
#endif
    return out;
}

// Leaves a loaded table in place; the next load() decides whether it still applies.
void PrivateModule::override(const fs::path& path) {
    std::lock_guard lock(mutex_);
    chosen_ = path.string();
}

const void* PrivateModule::load(const void* (*tableOf)(void*), std::string* why) {
    std::lock_guard lock(mutex_);
    const std::vector<fs::path> paths =
        chosen_.empty() ? candidates(executablePath()) : std::vector{fs::path(chosen_)};
    // After an override to another path the cached table no longer matches, and the search runs
    // again.
    if (table_ && std::find(paths.begin(), paths.end(), fs::path(loadedFrom_)) != paths.end()) return table_;
    std::string first;
    for (const fs::path& p : paths) {
        std::error_code ec;
        // An overriding path is not skipped when absent: damage() then fails to open it and the
        // caller learns why.
        if (chosen_.empty() && !fs::exists(p, ec)) continue;
        // Checked before it is mapped: a damaged file kills the process in
        // the loader (module_seal.h).
        std::string reason = damage(p);
        void* handle = nullptr;
        if (!reason.empty()) {
            reason = p.string() + ": " + reason;
        } else if ((handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) == nullptr) {
            reason = dlReason();
        } else {
            void* entry = dlsym(handle, kind_.entry);
            const void* table = entry ? tableOf(entry) : nullptr;
            if (table) {
                table_ = table;
                loadedFrom_ = p.string();
                return table;
            }
            reason = p.string() + ": " + (entry ? kind_.otherBuild : kind_.notIt);
            // Closed only when no table was accepted; on success the handle stays open, as the
            // table lives in the module.
            dlclose(handle);
        }
        // The earliest candidate's reason is the one reported, even if later ones fail
        // differently.
        if (first.empty()) first = reason;
    }
    *why = std::string(kind_.missing) + ": " +
           (first.empty() ? std::string(kind_.file) + " is not installed beside the program" : first);
    return nullptr;
}

}  // namespace velquora::audio
