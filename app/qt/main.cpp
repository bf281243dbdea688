// Velquora Music Player: shows the main window and runs until it is closed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <cstdio>
#include <cstdlib>

#include "app/qt/application.h"
#include "app/qt/exit_watchdog.h"

// LeakSanitizer's check: present in builds that have it (weak: absent otherwise).
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// Once the event loop has ended (the main window is closed), the process
// ends as soon as the player has let its sound go: faded out, the device
// stopped and closed, within the engine's exit budget. Nothing else needs
// taking down before the process ends (the X server, the session bus and
// the sound server drop what a client leaves), and on a loaded machine
// destroying the window and Qt would take longer than the rest of the exit.
// Neither do the libraries' exit-time destructors run: a sound device
// thread left behind in the audio library past the budget may be inside one
// of them (SDL closing, the sound server's client library being unloaded).
[[noreturn]] void endProcess(velquora::app::Application& app) {
    app.player().shutDownAndWait();
    // What the program has queued on the session bus goes out first: the
    // reply to the media controls' Quit that ended the loop, say. Messages
    // leave a connection in order, so one bounded round trip to the bus
    // itself sees them all written.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.call(QDBusMessage::createMethodCall(
                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
                 QDBus::Block, 100);
    }
    std::fflush(nullptr);
    std::_Exit(0);  // the loop ends only when the window closes: status 0
}

// Arms the exit watchdog the moment the main window is asked to close
// (退出按钮, the media controls' Quit, the window frame's close): whatever
// the window's going, the loop's end or the player then get stuck in, the
// process ends (app/qt/exit_watchdog.h).
class ArmOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) velquora::app::armExitWatchdog(0);
        return QObject::eventFilter(watched, event);
    }
};

// exit() called by a library while the program runs (Qt's X connection
// breaking as the session ends, say): its exit-time destructors may hang
// too. Status 1: no such exit is one the user asked for.
void armOnExit() { velquora::app::armExitWatchdog(1); }

}  // namespace

int main() {
    // Built with LeakSanitizer: everything is torn down and the process ends
    // the usual way, so that the leak check at exit does not count what Qt and
    // the libraries would have freed; no exit watchdog cuts that check short.
    if (__lsan_do_leak_check) return velquora::app::run();
    return velquora::app::run([](velquora::app::Application& app) {
        velquora::app::startExitWatchdog();
        app.window().installEventFilter(new ArmOnClose(&app.window()));
        std::atexit(armOnExit);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&app] {
            // Whatever ended the loop (the session manager's "die" too).
            velquora::app::armExitWatchdog(0);
            endProcess(app);
        });
    });
}
