// An LD_PRELOAD shim that makes the program's orderly exit hang, for tests
// that start the real program. VELQUORA_EXIT_FAULT names where:
//   unmap-hangs  Qt's unmapping of a window (xcb_unmap_window) never returns:
//                the window's going hangs, before the event loop ends (a
//                stuck X call in Qt's teardown). Every window's: the test
//                opens no menu or dialog before the exit.
//   flush-hangs  flushing every stdio stream (fflush(NULL)) never returns:
//                the last step of the exit hangs, as it does when stdout is
//                a full pipe nobody reads.
// On entering the hang it creates the file VELQUORA_EXIT_FAULT_MARK, so the
// test knows the program was stuck there. Otherwise each call is passed on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool faultIs(const char* name) {
    const char* fault = std::getenv("VELQUORA_EXIT_FAULT");
    return fault != nullptr && std::strcmp(fault, name) == 0;
}

[[noreturn]] void hang() {
    if (const char* mark = std::getenv("VELQUORA_EXIT_FAULT_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    while (true) ::pause();
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// libxcb's own types, as xcb/xproto.h declares them.
struct xcb_connection_t;
struct xcb_void_cookie_t {
    unsigned int sequence;
};

extern "C" xcb_void_cookie_t xcb_unmap_window(xcb_connection_t* c, std::uint32_t window) {
    if (faultIs("unmap-hangs")) hang();
    static const auto real =
        next<xcb_void_cookie_t (*)(xcb_connection_t*, std::uint32_t)>("xcb_unmap_window");
    return real(c, window);
}

extern "C" int fflush(FILE* stream) {
    if (stream == nullptr && faultIs("flush-hangs")) hang();
    static const auto real = next<int (*)(FILE*)>("fflush");
    return real(stream);
}
