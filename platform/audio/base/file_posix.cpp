#include "platform/audio/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velquora::audio {
namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}  // namespace

std::unique_ptr<InputFile> InputFile::open(const std::string& path, std::string* why) {
    if (path.empty()) {
        *why = "no file name";
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "not a regular file";
        return nullptr;
    }
    // Back to blocking reads for the regular file (no effect on disk files,
    // but keeps network file systems from returning EAGAIN).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<InputFile>(new InputFile(fd, st.st_size));
}

InputFile::~InputFile() { ::close(fd_); }

std::int64_t InputFile::read(void* buffer, std::size_t n) {
    if (bufferAt_ == bufferEnd_) {
        if (n >= kBufferBytes) {  // large reads go straight through
            ssize_t got;
            do {
                got = ::read(fd_, buffer, n);
            } while (got < 0 && errno == EINTR);
            return got;
        }
        buffer_.resize(kBufferBytes);
        ssize_t got;
        do {
            got = ::read(fd_, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return got;
        bufferAt_ = 0;
        bufferEnd_ = static_cast<std::size_t>(got);
    }
    const std::size_t take = std::min(n, bufferEnd_ - bufferAt_);
    std::memcpy(buffer, buffer_.data() + bufferAt_, take);
    bufferAt_ += take;
    return static_cast<std::int64_t>(take);
}

std::int64_t InputFile::seek(std::int64_t offset, int whence) {
    // The descriptor stands at the end of what is buffered.
    const auto buffered = static_cast<std::int64_t>(bufferEnd_ - bufferAt_);
    if (whence == SEEK_CUR && offset == 0) {  // where are we: keep the buffer
        const std::int64_t at = ::lseek(fd_, 0, SEEK_CUR);
        return at < 0 ? at : at - buffered;
    }
    if (whence == SEEK_CUR) offset -= buffered;
    bufferAt_ = bufferEnd_ = 0;
    return ::lseek(fd_, offset, whence);
}

std::vector<std::uint8_t> InputFile::head(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::size_t have = 0;
    while (have < n) {
        const ssize_t got = ::pread(fd_, bytes.data() + have, n - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
}

}  // namespace velquora::audio
