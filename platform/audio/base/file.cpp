// What every platform's InputFile does the same way, on top of its read()
// and seek().
#include <cstdio>

#include "platform/audio/base/file.h"

namespace velquora::audio {

bool InputFile::readAll(std::size_t cap, std::vector<std::uint8_t>* out) {
    if (size_ < 0 || static_cast<std::uint64_t>(size_) > cap || seek(0, SEEK_SET) != 0) return false;
    out->assign(static_cast<std::size_t>(size_), 0);
    std::size_t have = 0;
    while (have < out->size()) {
        const std::int64_t got = read(out->data() + have, out->size() - have);
        if (got < 0) return false;
        if (got == 0) break;  // shrank since it was opened
        have += static_cast<std::size_t>(got);
    }
    out->resize(have);
    return true;
}

}  // namespace velquora::audio
