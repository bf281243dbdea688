#include "platform/audio/base/shared_library.h"

#include <dlfcn.h>

namespace velquora::audio {

bool SharedLibrary::open(const char* soname, std::string* why) {
    soname_ = soname;
    // Local: the library's names stay out of the way of anything loaded later.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        *why = reason != nullptr ? reason : soname_ + ": cannot be loaded";
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    if (void* interposed = dlsym(RTLD_DEFAULT, name)) return interposed;
    return dlsym(handle_, name);
}

}  // namespace velquora::audio
