#include "app/qt/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QSettings>
#include <QSlider>
#include <QTranslator>

#include "form/names.h"
#include "platform/audio/output/stream_identity.h"
#include "platform/qt/fonts.h"
#include "platform/qt/transparent_label.h"

#ifdef VELQUORA_HEARTBEAT
#include <fcntl.h>
#include <unistd.h>

#include <QMouseEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#endif

// Resources live in a static library; pull them in explicitly.
static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace velquora::app {
namespace {

// How the desktop names the program: its media controls, its sound stream.
// The desktop entry and the icon are named by the application id
// (packaging/linux/com.velquora.player.desktop).
constexpr std::string_view kProductName = form::kChineseName;
const char* const kApplicationId = "com.velquora.player";

template <typename W>
W& unitWidget(qt::FormWindow& window, std::string_view name) {
    auto* widget = qobject_cast<W*>(window.unit(name));
    Q_ASSERT(widget);
    return *widget;
}

#ifdef VELQUORA_HEARTBEAT
// Developer builds only (-DVELQUORA_HEARTBEAT=ON): a 1 ms timer on the UI
// thread. Every gap between two of its ticks longer than 3 ms is appended to
// the file named by VELQUORA_HEARTBEAT_FILE as
//   END_SECONDS GAP_MS CPU_MS WAIT_MS
// END on the CLOCK_MONOTONIC clock; CPU: what the UI thread itself ran during
// the gap; WAIT: how long it sat runnable waiting for a core (schedstat). The
// rest of a gap is time the thread was blocked (a lock, I/O). Nothing runs
// without the variable.
double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds the calling thread has waited on a run queue (0 if unknown).
double runQueueWaitSeconds(int schedstat) {
    char buf[96];
    const ssize_t n = schedstat < 0 ? -1 : ::pread(schedstat, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    unsigned long long run = 0, wait = 0;
    if (std::sscanf(buf, "%llu %llu", &run, &wait) != 2) return 0;
    return static_cast<double>(wait) / 1e9;
}

void startHeartbeat() {
    const char* path = std::getenv("VELQUORA_HEARTBEAT_FILE");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    struct Tick {
        double wall, cpu, wait;
    };
    const auto now = [schedstat] {
        return Tick{clockSeconds(CLOCK_MONOTONIC), clockSeconds(CLOCK_THREAD_CPUTIME_ID),
                    runQueueWaitSeconds(schedstat)};
    };
    auto* timer = new QTimer(qApp);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    auto last = std::make_shared<Tick>(now());
    QObject::connect(timer, &QTimer::timeout, timer, [fd, last, now] {
        const Tick t = now();
        const Tick before = *last;
        *last = t;
        const double gapMs = (t.wall - before.wall) * 1000.0;
        if (gapMs <= 3.0) return;
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%.6f %.3f %.3f %.3f\n", t.wall, gapMs,
                                    (t.cpu - before.cpu) * 1000.0, (t.wait - before.wait) * 1000.0);
        if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n));
    });
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%.6f start\n", last->wall);
    if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n));
    timer->start();
}

// Developer builds only, as the heartbeat: with VELQUORA_EXIT_TRACE_FILE set
// (and no 1 ms timer: the figures are those of the plain program), the way
// of the click on 退出按钮 through the program is appended to that file:
//   release SERVER_MS NOW_S   the button's mouse release reaching the button,
//                             which runs the handler within it: the X
//                             server's timestamp of the event (its own clock
//                             in ms; Xvfb's is CLOCK_MONOTONIC) and
//                             CLOCK_MONOTONIC now
//   close NOW_S               the main window's close event (the handler's
//                             close() arriving; the exit watchdog is armed)
class ExitTrace : public QObject {
public:
    ExitTrace(int fd, QObject* button, QObject* window)
        : QObject(window), fd_(fd), button_(button), window_(window) {
        button->installEventFilter(this);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        char line[80];
        int n = 0;
        if (watched == button_ && event->type() == QEvent::MouseButtonRelease) {
            n = std::snprintf(line, sizeof line, "release %llu %.6f\n",
                              static_cast<unsigned long long>(static_cast<QMouseEvent*>(event)->timestamp()),
                              clockSeconds(CLOCK_MONOTONIC));
        } else if (watched == window_ && event->type() == QEvent::Close) {
            n = std::snprintf(line, sizeof line, "close %.6f\n", clockSeconds(CLOCK_MONOTONIC));
        }
        if (n > 0) (void)!::write(fd_, line, static_cast<size_t>(n));
        return false;
    }

private:
    int fd_;
    QObject* button_;
    QObject* window_;
};

void startExitTrace(qt::FormWindow& window) {
    const char* path = std::getenv("VELQUORA_EXIT_TRACE_FILE");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) new ExitTrace(fd, window.unit("退出按钮"), &window);
}
#endif

}  // namespace

namespace {

// A button picture with every scale it was drawn at (NAME.png, NAME@1.5x.png,
// NAME@2x.png; see app/assets/make_assets.py).
QIcon buttonPicture(const QString& name) {
    QIcon icon;
    for (const char* scale : {"", "@1.5x", "@2x"}) {
        icon.addFile(QStringLiteral(":/velquora/%1%2.png").arg(name, QLatin1String(scale)));
    }
    return icon;
}

// The window icon with every size it was drawn at.
QIcon windowIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/velquora/icon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace

qt::Pictures loadPictures() {
    initAssets();
    return {windowIcon(), buttonPicture(QStringLiteral("play")), buttonPicture(QStringLiteral("pause")),
            buttonPicture(QStringLiteral("stop"))};
}

Application::Application(audio::OutputMode output)
    : window_(loadPictures()),
      player_(output),
      mainWindow_(window_),
      dialog_(&window_),
      playlist_(unitWidget<QListWidget>(window_, "列表框1")),
      nowPlaying_(unitWidget<qt::TransparentLabel>(window_, "透明标签1")),
      volume_(unitWidget<QSlider>(window_, "滑块条1")),
      mediaControls_(
          &window_,
          {QStringLiteral("velquora"), QString::fromUtf8(kProductName.data(), qsizetype(kProductName.size())),
           QString::fromLatin1(kApplicationId)},
          {[this] { return player_.state(); }, [this] { return player_.position(); },
           [this] { return player_.lengthMs(); }, [this] { return dialog_.fileName().value_or(""); },
           [this] { return volume_.position(); },
           [this](int position) { unitWidget<QSlider>(window_, "滑块条1").setValue(position); },
           [this] {
               const audio::Tags t = player_.tags();
               return qt::MediaControls::Tags{t.title, t.artist, t.album};
           },
           [this] { return player_.jumps(); }, [this] { return player_.picture(); }}),
      units_{mainWindow_, dialog_, player_, playlist_, nowPlaying_, volume_, opener_, mediaControls_},
      events_(units_) {
    // The player starts at the level the slider shows, set as its handler
    // would set it (both levels at its position) but without running the
    // handler: that runs only when the slider moves.
    player_.setVolume(volume_.position(), volume_.position());
    for (const form::Wiring& w : form::wiring()) {
        // After each handler the media controls tell the desktop what changed.
        const auto slot = [this, h = w.handler] {
            events_.dispatch(h);
            mediaControls_.refresh();
        };
        const bool wired = window_.connectEvent(w.source, w.event, slot) ||
                           mediaControls_.connectEvent(w.source, w.event, slot);
        Q_ASSERT(wired);
        (void)wired;
    }
}

void setUpApplication() {
    // The program keeps no settings and writes no files. Qt's file dialog
    // saves its state (history, last folder, view) to QtProject.conf each time
    // it closes, with a locked write and fdatasync on the UI thread: point
    // Qt's own settings where no file can be made, so they are neither read
    // nor written.
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null"));
    }

    // The file dialog's own words in Simplified Chinese.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
    qt::installFontSubstitutions();
    qt::TransparentLabel::installAccessibility();
}

int run(const std::function<void(Application&)>& started) {
    // The command line is not read: Qt sees the program name only, so options
    // such as -platform or -style and file paths change nothing.
    static char programName[] = "velquora";
    static char* argv[] = {programName, nullptr};
    static int argc = 1;
    // Before any thread starts: it may set the process environment.
    audio::setStreamIdentity({std::string(kProductName), kApplicationId, "music"});
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velquora"));
    // Wayland and the desktop match the window to its menu entry by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    QApplication::setApplicationVersion(QStringLiteral(VELQUORA_VERSION));

    setUpApplication();

    Application app;
    QApplication::setWindowIcon(app.window().windowIcon());
    app.window().show();
#ifdef VELQUORA_HEARTBEAT
    startHeartbeat();
    startExitTrace(app.window());
#endif
    if (started) started(app);
    return QApplication::exec();
}

}  // namespace velquora::app
