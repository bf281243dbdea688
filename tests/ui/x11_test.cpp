// The real program under a real X server: what the window shows, and the exit
// status when it is ended through 退出按钮 or through its frame. Starts its
// own Xvfb (and openbox, for the frame) on a free display; skips when they
// are not installed.
//
// Waiting for the server and the window polls a bounded number of times; no
// assertion depends on how long anything takes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "form/form.h"
#include "platform/qt/form_window.h"

namespace {

namespace form = velquora::form;

constexpr int kPolls = 200;  // of 50 ms each, at most
const QString kTitle = QStringLiteral("Velquora Music Player");
// Set on the screen once the window manager has finished starting.
const QString kStarted = QStringLiteral("VELQUORA_TEST_WM_STARTED");

bool poll(const std::function<bool()>& ready) {
    for (int i = 0; i < kPolls; ++i) {
        if (ready()) return true;
        QThread::msleep(50);
    }
    return false;
}

class XServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty()) return;
        server_ = std::make_unique<QProcess>();
        // -displayfd picks a free display and writes its number once ready.
        // -noreset: by default the server starts afresh each time its last
        // client leaves, and a client connecting just then is thrown off; the
        // polls below come and go while openbox and the program connect.
        server_->start("Xvfb",
                       {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
        if (!server_->waitForStarted()) return;
        QByteArray number;
        poll([&] {
            server_->waitForReadyRead(50);
            number += server_->readAllStandardOutput();
            return number.contains('\n');
        });
        if (!number.contains('\n')) return;
        display_ = ":" + QString::fromLatin1(number.trimmed());

        if (!QStandardPaths::findExecutable("openbox").isEmpty()) {
            windowManager_ = std::make_unique<QProcess>();
            windowManager_->setProcessEnvironment(environment());
            windowManager_->setProcessChannelMode(QProcess::MergedChannels);
            // openbox names itself on the screen early in its start, but a
            // window mapped before it has finished starting is never shown
            // (about one in seven, mapped at once). What it runs with
            // --startup comes once it has finished: it marks the screen.
            windowManager_->start(
                "openbox", {"--startup", "xprop -root -f " + kStarted + " 8s -set " + kStarted + " yes"});
            windowManagerReady_ = windowManager_->waitForStarted() && poll([] {
                                      return run("xprop", {"-root", kStarted}).value_or("").contains("yes");
                                  });
        }
    }

    static void TearDownTestSuite() {
        for (auto* p : {&windowManager_, &server_}) {
            if (*p) {
                (*p)->terminate();
                (*p)->waitForFinished(5000);
                p->reset();
            }
        }
    }

    void SetUp() override {
        if (display_.isEmpty()) GTEST_SKIP() << "Xvfb is not installed or did not start";
        for (const char* tool : {"xdotool", "import", "xprop"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
        }
    }

    static QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.insert("DISPLAY", display_);
        return env;
    }

    // Runs a helper on the test display; its output, or nothing if it failed.
    static std::optional<QByteArray> run(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            return std::nullopt;
        }
        return p.readAllStandardOutput();
    }

    // Starts the program with arguments that it must ignore (a different
    // platform, a style and a file to load) and waits for its window.
    void startProgram() {
        program_.setProcessEnvironment(environment());
        program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program_.start(VELQUORA_PROGRAM,
                       {"-platform", "offscreen", "-style", "windows", "/nowhere/歌曲.mp3"});
        ASSERT_TRUE(program_.waitForStarted());
        const bool shown = poll([&] {
            const auto found = run("xdotool", {"search", "--onlyvisible", "--name", "^" + kTitle + "$"});
            if (!found || found->trimmed().isEmpty()) return false;
            window_ = QString::fromLatin1(found->trimmed().split('\n').first());
            return true;
        });
        ASSERT_TRUE(shown) << "no window appeared on the X server; " << whatIsThere();
        if (windowManagerReady_) {
            ASSERT_TRUE(poll([&] {
                return run("xprop", {"-id", window_, "_NET_FRAME_EXTENTS"}).value_or("").contains("=");
            })) << "the window manager did not frame the window";
        }
    }

    // What the server and the processes show when the window cannot be found.
    std::string whatIsThere() {
        QString s = program_.waitForFinished(0) || program_.state() == QProcess::NotRunning
                        ? QStringLiteral("the program ended with status %1").arg(program_.exitCode())
                        : QStringLiteral("the program is running");
        if (windowManager_) {
            s += windowManager_->waitForFinished(0) || windowManager_->state() == QProcess::NotRunning
                     ? QStringLiteral("; openbox ended: ") + QString::fromStdString(windowManagerOutput())
                     : QStringLiteral("; openbox is running");
        }
        // The same search without --onlyvisible: a window made but never mapped.
        const auto any = run("xdotool", {"search", "--name", "^" + kTitle + "$"});
        s += QStringLiteral("; windows of that name, mapped or not: ") +
             QString::fromLatin1(any.value_or("none").simplified());
        return s.toStdString();
    }

    // What openbox printed; once it has ended, all of it.
    static std::string windowManagerOutput() {
        windowManager_->waitForFinished(1000);
        return QString::fromLocal8Bit(windowManager_->readAll()).simplified().toStdString();
    }

    void expectExitStatusZero() {
        ASSERT_TRUE(program_.waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program_.exitCode(), 0);
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    QImage grab() {
        const auto png = run("import", {"-window", window_, "png:-"});
        return png ? QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32) : QImage();
    }

    static inline std::unique_ptr<QProcess> server_;
    static inline std::unique_ptr<QProcess> windowManager_;
    static inline bool windowManagerReady_ = false;
    static inline QString display_;
    QProcess program_;
    QString window_;
};

int countPixels(const QImage& image, QRect rect, const std::function<bool(QRgb)>& match) {
    int n = 0;
    rect &= image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) n += match(image.pixel(x, y));
    return n;
}

bool isGreen(QRgb p) { return qGreen(p) > 180 && qRed(p) < 90 && qBlue(p) < 90; }
bool isPink(QRgb p) { return qRed(p) > 200 && qGreen(p) < 170 && qBlue(p) > 90 && qBlue(p) < 200; }

TEST_F(XServer, WindowShowsTheTextsAndIgnoresTheCommandLine) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QSize client = velquora::qt::FormWindow::clientSize();
    QImage shot;
    int menuBar = 0;
    const form::Unit* nowPlaying = form::findUnit("透明标签1");
    // Wait until the green caption is painted: then the window has been drawn.
    ASSERT_TRUE(poll([&] {
        shot = grab();
        if (shot.isNull() || shot.width() != client.width() || shot.height() <= client.height()) return false;
        menuBar = shot.height() - client.height();
        const QRect r(nowPlaying->left, menuBar + nowPlaying->top, nowPlaying->width, nowPlaying->height);
        return countPixels(shot, r, isGreen) > 0;
    })) << "the window never showed its caption";

    const auto frame = run("xprop", {"-id", window_, "_NET_FRAME_EXTENTS"});
    RecordProperty("frame_extents", frame.value_or("none").trimmed().toStdString());
    RecordProperty("window_size", QString("%1x%2").arg(shot.width()).arg(shot.height()).toStdString());

    // An empty corner of the client area gives the background colour.
    const QRgb background = shot.pixel(shot.width() - 4, shot.height() - 4);
    for (const form::Unit& u : form::units()) {
        if (u.kind != form::Kind::Label && u.kind != form::Kind::TransparentLabel) continue;
        SCOPED_TRACE(std::string(u.name));
        const QRect r(u.left, menuBar + u.top, u.width, u.height);
        EXPECT_GE(countPixels(shot, r, [&](QRgb p) { return p != background; }), 20) << "no text drawn";
    }
    // "您尚未选择文件！" in green: the file on the command line was not loaded.
    const QRect caption(nowPlaying->left, menuBar + nowPlaying->top, nowPlaying->width, nowPlaying->height);
    EXPECT_GE(countPixels(shot, caption, isGreen), 40);
    const form::Unit* welcome = form::findUnit("透明标签3");
    EXPECT_GE(countPixels(shot, QRect(welcome->left, menuBar + welcome->top, welcome->width, welcome->height),
                          isPink),
              40);
    // The picture buttons show their black pictures.
    for (const char* name : {"播放按钮", "暂停按钮", "停止按钮"}) {
        const form::Unit* b = form::findUnit(name);
        EXPECT_GE(countPixels(shot, QRect(b->left, menuBar + b->top, 24, b->height),
                              [](QRgb p) { return qGray(p) < 40; }),
                  40)
            << name;
    }
    shot.save(QStringLiteral(VELQUORA_SCREENSHOT));

    // Nothing else on screen: the program did not also start elsewhere.
    const auto all = run("xdotool", {"search", "--name", "^" + kTitle + "$"});
    EXPECT_EQ(all.value_or("").trimmed().split('\n').size(), 1);
}

TEST_F(XServer, ExitButtonEndsTheProgramWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QSize client = velquora::qt::FormWindow::clientSize();
    QImage shot;
    ASSERT_TRUE(poll([&] {
        shot = grab();
        return !shot.isNull() && shot.height() > client.height();
    }));
    const int menuBar = shot.height() - client.height();
    const form::Unit* exit = form::findUnit("退出按钮");
    const QString x = QString::number(exit->left + exit->width / 2);
    const QString y = QString::number(menuBar + exit->top + exit->height / 2);
    ASSERT_TRUE(run("xdotool", {"mousemove", "--window", window_, x, y, "click", "1"}));
    expectExitStatusZero();
}

TEST_F(XServer, ClosingFromTheFrameEndsTheProgramWithStatusZero) {
    if (!windowManager_) GTEST_SKIP() << "openbox is not installed: no frame to close the window with";
    if (QStandardPaths::findExecutable("wmctrl").isEmpty()) GTEST_SKIP() << "wmctrl is not installed";
    ASSERT_TRUE(windowManagerReady_) << "openbox did not start: " << windowManagerOutput();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // What the frame's close button does: the window manager asks the window to close.
    ASSERT_TRUE(run("wmctrl", {"-i", "-c", window_}));
    expectExitStatusZero();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
