// The window for a user at the keyboard, a screen reader and a dark desktop:
// names and roles, the Tab order, the keys that reach the menu bar and press
// buttons, and the light palette the window keeps.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/qt/application.h"
#include "platform/qt/form_window.h"

namespace {

using velquora::qt::FormWindow;

// Keyboard focus exists only in an active window, so tests that send keys start here. The check is
// an EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<FormWindow> shownWindow() {
    auto window = std::make_unique<FormWindow>(velquora::app::loadPictures());
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

QString focusedUnit() {
    QWidget* focus = QApplication::focusWidget();
    // The placeholder makes a lost focus show up as readable text in a failed comparison instead
    // of a null dereference.
    return focus ? focus->objectName() : QStringLiteral("(nothing)");
}

TEST(Access, EveryReachableUnitHasItsRoleAndName) {
    FormWindow window(velquora::app::loadPictures());
    struct Case {
        const char* unit;
        QAccessible::Role role;
        const char* name;
    };
    // The name a screen reader speaks is listed apart from the unit's object name, since the two
    // can differ: 滑块条1 has to be announced as 调节音量.
    const Case cases[] = {
        {"播放按钮", QAccessible::Button, "播放"},
        {"暂停按钮", QAccessible::Button, "暂停"},
        {"停止按钮", QAccessible::Button, "停止"},
        {"退出按钮", QAccessible::Button, "退出程序"},
        {"清空播放列表按钮", QAccessible::Button, "清空播放列表"},
        {"从列表中删除选中项按钮", QAccessible::Button, "从列表中删除选中项"},
        {"滑块条1", QAccessible::Slider, "调节音量"},
        {"列表框1", QAccessible::List, "播放列表"},
        {"进度条1", QAccessible::ProgressBar, "播放进度"},
        {"标签1", QAccessible::StaticText, "调节音量"},
        {"标签3", QAccessible::StaticText, "正在播放："},
        {"透明标签1", QAccessible::StaticText, "您尚未选择文件！"},
        {"透明标签2", QAccessible::StaticText, "播放列表"},
        {"透明标签3", QAccessible::StaticText, "欢迎使用Velquora播放器"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window.unit(c.unit));
        // Must be an ASSERT, because the next lines dereference the interface.
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.name));
    }
    // The heading 调节音量 labels the slider.
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(window.unit("滑块条1"));
    // relations() returns pairs of an interface and its relation, here the objects that label the
    // slider. There may be several, so one match is enough.
    bool labelled = false;
    for (const auto& [other, relation] : slider->relations(QAccessible::Label)) {
        labelled |= other->object() == window.unit("标签1");
    }
    EXPECT_TRUE(labelled) << "the slider is not labelled by its heading";
    EXPECT_EQ(qobject_cast<QLabel*>(window.unit("标签1"))->text(), QStringLiteral("调节音量"))
        << "the heading's caption changed";
}

TEST(Access, TabGoesThroughTheUnitsInReadingOrder) {
    const auto window = shownWindow();
    // Written out here rather than taken from FormWindow, so that both the real Tab behaviour and
    // the stated focusOrder() are checked against an independent list.
    const QStringList order{"播放按钮", "暂停按钮", "停止按钮",         "退出按钮",
                            "滑块条1",  "列表框1",  "清空播放列表按钮", "从列表中删除选中项按钮"};
    EXPECT_EQ(focusedUnit(), order.front()) << "the focus at start";
    QStringList seen{focusedUnit()};
    // Eight presses for eight units: with the starting entry `seen` holds nine names, and the last
    // must be the first unit again.
    for (int i = 0; i < order.size(); ++i) {
        // The target is looked up anew on each round, because the previous Tab moved the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << focusedUnit();
    }
    EXPECT_EQ(seen, order + QStringList{order.front()}) << "Tab, round once";
    // Qt reports Shift+Tab as Key_Backtab. The focus is back on the first unit, so one step
    // backwards has to wrap round to the last.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusedUnit(), order.back()) << "Shift+Tab from the first unit";

    std::vector<std::string_view> names = FormWindow::focusOrder();
    QStringList stated;
    // A string_view need not end in a null character, so its length is passed along.
    for (std::string_view n : names) stated << QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
    EXPECT_EQ(stated, order);
}

TEST(Access, EnterAndSpacePressTheFocusedButton) {
    const auto window = shownWindow();
    for (const char* name : {"播放按钮", "退出按钮", "清空播放列表按钮"}) {
        SCOPED_TRACE(name);
        auto* button = qobject_cast<QPushButton*>(window->unit(name));
        int clicks = 0;
        // The lambda refers to a counter that lives for one pass of the loop, so the connection
        // has to be cut before the pass ends.
        const auto connection = QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        button->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            // Key_Enter is the key on the number pad and carries the keypad modifier, as on a real
            // keyboard; Key_Return is the main one. Each of the three keys must count as exactly
            // one click.
            QTest::keyClick(button, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        }
        EXPECT_EQ(clicks, 3);
        // Modified Enter is not a press.
        QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        // The count stays at 3 from before, which shows that Ctrl+Return added nothing.
        EXPECT_EQ(clicks, 3);
        QObject::disconnect(connection);
    }
}

TEST(Access, F10AndAltAloneTakeTheKeyboardToTheMenuBar) {
    const auto window = shownWindow();
    QMenuBar* bar = window->menuBar();
    // value() returns null for an index out of range, so a menu bar with too few entries fails at
    // the ASSERT below instead of crashing.
    QAction* file = bar->actions().value(0);
    QAction* other = bar->actions().value(1);
    ASSERT_TRUE(file && other);
    ASSERT_EQ(file->text(), QStringLiteral("文件"));

    // F10 opens the first menu; Down and Enter choose 打开.
    bool opened = false;
    // `opened` is captured by reference, so this connection is removed once the choice has been
    // seen.
    const auto connection =
        QObject::connect(window->menuItem("打开"), &QAction::triggered, [&opened] { opened = true; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), file);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // The key presses below are sent to this menu, so the test cannot go on without it.
    ASSERT_NE(menu, nullptr) << "F10 opened no menu";
    EXPECT_EQ(menu, file->menu());
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    // Waits with the event loop running, so the action may also arrive after the key event has
    // returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 5000)) << "Enter on 打开 chose nothing";
    QObject::disconnect(connection);
    // An open popup takes the keyboard, so it has to be gone before the Alt checks begin.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000));

    // Alt pressed and released alone highlights the menu bar; arrows move
    // along it, Escape leaves it and the focus goes back where it was.
    window->unit("滑块条1")->setFocus();
    // keyClick sends the press and the release with no other key in between, which is what makes
    // it Alt alone. The slider has the focus, giving Escape a known place to return to.
    QTest::keyClick(window->unit("滑块条1"), Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(bar->activeAction(), file) << "Alt alone did not reach the menu bar";
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "Alt alone only highlights";
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(bar->activeAction(), other);
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_EQ(bar->activeAction(), nullptr);
    EXPECT_EQ(focusedUnit(), QStringLiteral("滑块条1"));

    // Alt as part of a combination leaves the menu bar alone.
    QTest::keyPress(window->unit("滑块条1"), Qt::Key_Alt, Qt::AltModifier);
    // X arrives between the separate press and release of Alt, so the release must not be taken
    // for Alt alone.
    QTest::keyClick(window->unit("滑块条1"), Qt::Key_X, Qt::AltModifier);
    QTest::keyRelease(window->unit("滑块条1"), Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(bar->activeAction(), nullptr);
}

TEST(Access, TheWindowKeepsItsLightPaletteOnADarkDesktop) {
    // Kept because the palette belongs to the whole application and would carry over into later
    // tests.
    const QPalette before = QApplication::palette();
    QPalette dark(QColor(49, 54, 59), QColor(35, 38, 41));
    dark.setColor(QPalette::WindowText, QColor(252, 252, 252));
    dark.setColor(QPalette::ButtonText, QColor(252, 252, 252));
    dark.setColor(QPalette::Text, QColor(252, 252, 252));
    dark.setColor(QPalette::Base, QColor(27, 30, 32));
    // A destructor puts the palette back even when a failed ASSERT or an exception leaves the test
    // early. It is declared before the window, so the window is destroyed first.
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{before};

    const QPalette form = FormWindow::formPalette();
    // Fixed colours anchor the form palette itself; the loop below only compares the widgets with
    // it.
    EXPECT_EQ(form.color(QPalette::Window), QColor(240, 240, 240));
    EXPECT_EQ(form.color(QPalette::WindowText), QColor(0, 0, 0));

    // Dark before the window is built (as the desktop hands it over), and a
    // change of the desktop's palette while it is up.
    QApplication::setPalette(dark);
    const auto window = shownWindow();
    const QPalette darker(QColor(20, 20, 20));
    // The first pass sets the palette the window was built under, the second changes it while the
    // window is up.
    for (const QPalette& desktop : {dark, darker}) {
        QApplication::setPalette(desktop);
        // Lets events caused by the palette change be delivered before the widgets are inspected.
        QCoreApplication::processEvents();
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->isWindow()) continue;  // menus follow the desktop
            SCOPED_TRACE(widget->objectName().toStdString() + " " + widget->metaObject()->className());
            for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Button,
                                                   QPalette::ButtonText, QPalette::Base, QPalette::Text}) {
                EXPECT_EQ(widget->palette().color(QPalette::Active, role), form.color(QPalette::Active, role))
                    << "role " << role;
            }
        }
        // What is drawn: the background behind the transparent labels and
        // the heading 播放列表 in black on it.
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // geometry() is relative to the parent, so the client area's position is added to get
        // coordinates in the grabbed window picture.
        const QRect heading = window->unit("透明标签2")->geometry().translated(window->clientArea()->pos());
        // Neutral greys from smoothed text fall into none of the three counts: (120, 120, 120) is
        // ignored, while the dark desktop's (49, 54, 59) counts as `other`.
        int black = 0, background = 0, other = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
        for (int y = heading.top(); y <= heading.bottom(); ++y) {
            for (int x = heading.left(); x <= heading.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (p == qRgb(240, 240, 240)) {
                    ++background;
                } else if (qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40) {
                    ++black;
                } else if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) {
                    ++other;  // anything but black text on the light background
                }
            }
        }
        // Needed besides the colour test: a background of (20, 20, 20) would count as black and
        // leave `other` at 0, but it fails here.
        EXPECT_GT(background, heading.width() * heading.height() / 2);
        // White heading text would be a neutral grey and pass the `other` check, so enough black
        // pixels are required too.
        EXPECT_GT(black, 20);
        EXPECT_EQ(other, 0);
    }
}

}  // namespace
