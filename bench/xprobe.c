/* xprobe: the benchmark's X11 stopwatch.
 *
 *   xprobe launch PROGRAM [ARG...]
 *       Starts PROGRAM and prints, one line each, as they happen:
 *         pid PID
 *         mapped MS WINDOW     (first map of a top-level window whose
 *                               _NET_WM_PID is PID; MS = milliseconds from
 *                               just before fork() to the MapNotify)
 *       then watches that window and waits for PROGRAM to end, printing
 *         unmapped T           (the window's first UnmapNotify, when read)
 *         ended T STATUS       (T: CLOCK_MONOTONIC seconds just after waitpid()
 *                               returned; STATUS: what xprobe exits with)
 *       and exits with its status. SIGTERM and SIGINT are passed on to PROGRAM.
 *   xprobe click X Y
 *       Left click at root coordinates X,Y through XTEST: moves the pointer
 *       there, waits 50 ms (hover), then presses and releases. Prints
 *         click T0 T1
 *       CLOCK_MONOTONIC seconds just before the press was sent and once the
 *       server has processed the release (XSync).
 *
 * Times are CLOCK_MONOTONIC, the clock of Python's time.monotonic() on Linux.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static volatile pid_t child = 0;

static void forward(int sig) {
    if (child > 0) kill(child, sig);
}

static int ignoreErrors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0; /* a window that went away before we looked at it */
}

static long windowPid(Display* d, Window w, Atom pidAtom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = (long)*(unsigned long*)data;
        XFree(data);
    }
    return pid;
}

static int launch(char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xprobe: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    Window root = DefaultRootWindow(d);
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    const double t0 = now();
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        close(ConnectionNumber(d));
        execvp(argv[0], argv);
        _exit(127);
    }
    child = pid;
    printf("pid %d\n", (int)pid);
    fflush(stdout);

    int mapped = 0;
    Window window = 0;
    int status = 0;
    struct pollfd pfd = {ConnectionNumber(d), POLLIN, 0};
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        while (!mapped && XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            const double t = now();
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root &&
                !ev.xcreatewindow.override_redirect) {
                /* Follow the new top-level window itself: its MapNotify comes
                 * to us wherever the window manager reparents it. */
                Window nw = ev.xcreatewindow.window;
                XSelectInput(d, nw, StructureNotifyMask);
                XWindowAttributes a;
                if (XGetWindowAttributes(d, nw, &a) && a.map_state != IsUnmapped &&
                    windowPid(d, nw, pidAtom) == pid) {
                    printf("mapped %.3f 0x%lx\n", (now() - t0) * 1000.0, nw);
                    mapped = 1;
                    window = nw;
                }
            } else if (ev.type == MapNotify && !ev.xmap.override_redirect &&
                       ev.xmap.event == ev.xmap.window) {
                if (windowPid(d, ev.xmap.window, pidAtom) == pid) {
                    printf("mapped %.3f 0x%lx\n", (t - t0) * 1000.0, ev.xmap.window);
                    mapped = 1;
                    window = ev.xmap.window;
                }
            }
            fflush(stdout);
        }
        if (mapped) break;
        poll(&pfd, 1, 20);
    }
    if (mapped) {
        /* Watch the window until it is unmapped and the program until it
         * ends; a pidfd wakes us the moment it does (else look every ms). */
        const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
        struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {pidfd, POLLIN, 0}};
        int unmapped = 0;
        for (;;) {
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (!unmapped && ev.type == UnmapNotify && ev.xunmap.window == window) {
                    printf("unmapped %.6f\n", now());
                    fflush(stdout);
                    unmapped = 1;
                }
            }
            const pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR)) break;
            poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 1);
        }
        if (pidfd >= 0) close(pidfd);
    }
    const double ended = now();
    XCloseDisplay(d);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    printf("ended %.6f %d\n", ended, code);
    fflush(stdout);
    return code;
}

static int click(int x, int y) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xprobe: cannot open display\n");
        return 2;
    }
    int ev, er, maj, min;
    if (!XTestQueryExtension(d, &ev, &er, &maj, &min)) {
        fprintf(stderr, "xprobe: no XTEST\n");
        return 2;
    }
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    usleep(50000);
    const double t0 = now();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    const double t1 = now();
    printf("click %.6f %.6f\n", t0, t1);
    XCloseDisplay(d);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "launch") == 0) return launch(argv + 2);
    if (argc == 4 && strcmp(argv[1], "click") == 0) return click(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "usage: xprobe launch PROGRAM [ARG...] | xprobe click X Y\n");
    return 2;
}
