// Runs the in-process UI tests on Qt's offscreen platform. Started as
// `<test> --exit-child=button|close`, the binary instead runs the whole
// program, ends it the named way and returns the program's exit status, so
// that a test can check that status from outside.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <string_view>

#include "app/qt/application.h"

namespace {

int runExitChild(std::string_view how) {
    return velquora::app::run([how](velquora::app::Application& app) {
        QTimer::singleShot(0, [&app, how] {
            if (how == "button") {
                QWidget* exitButton = app.window().unit("退出按钮");
                QTest::mouseClick(exitButton, Qt::LeftButton, {}, exitButton->rect().center());
            } else {
                // What the window frame's close button asks for.
                app.window().windowHandle()->close();
            }
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    constexpr std::string_view kChild = "--exit-child=";
    if (argc >= 2 && std::string_view(argv[1]).starts_with(kChild)) {
        return runExitChild(std::string_view(argv[1]).substr(kChild.size()));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    velquora::app::setUpApplication();
    return RUN_ALL_TESTS();
}
