// The rendered main window against the form table, unit by unit, and the
// connection of every wired event.
#include "form/form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <vector>

#include "app/qt/application.h"
#include "platform/qt/fonts.h"
#include "platform/qt/form_window.h"
#include "platform/qt/transparent_label.h"
#include "tests/ui/qt_printers.h"

namespace {

using velquora::form::Kind;
namespace form = velquora::form;
namespace qt = velquora::qt;

// The size is passed on because a string_view need not end in a null byte. It counts UTF-8 bytes,
// not characters: 滑块条1 is four characters but ten bytes.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The test framework builds a new fixture for each test, so slider moves and connections made in
// one test do not reach the next, and each starts from a freshly built window.
class RenderedForm : public ::testing::Test {
protected:
    // A child widget reports isVisible() only when its ancestors are shown too, so the visibility
    // checks and the simulated clicks depend on this call.
    void SetUp() override { window.show(); }
    qt::FormWindow window{velquora::app::loadPictures()};
};

// The text a unit shows, whatever its kind.
QString shownText(QWidget* w) {
    // qobject_cast gives null for any other class, so the tests fall through one by one. A widget
    // of none of these classes ends at the null QString below, which compares equal to an empty
    // one.
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* t = qobject_cast<qt::TransparentLabel*>(w)) return t->text();
    return {};
}

// Button and PictureButton are both QPushButton and are told apart by the icon alone: a picture
// button that lost its picture counts as a plain Button and fails its row.
bool hasKind(QWidget* w, Kind kind) {
    switch (kind) {
        case Kind::Button:
            return qobject_cast<QPushButton*>(w) && static_cast<QPushButton*>(w)->icon().isNull();
        case Kind::PictureButton:
            return qobject_cast<QPushButton*>(w) && !static_cast<QPushButton*>(w)->icon().isNull();
        case Kind::TransparentLabel:
            return qobject_cast<qt::TransparentLabel*>(w);
        case Kind::Label:
            return qobject_cast<QLabel*>(w);
        case Kind::ProgressBar:
            return qobject_cast<QProgressBar*>(w);
        case Kind::ListBox:
            return qobject_cast<QListWidget*>(w);
        case Kind::Slider:
            return qobject_cast<QSlider*>(w);
        case Kind::Toolbar:
            return qobject_cast<QToolBar*>(w);
        // These kinds have no widget class here, so a row of either kind marked as shown fails the
        // kind check.
        case Kind::FileDialog:
        case Kind::MediaPlayer:
            return false;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a kind is added.
    return false;
}

TEST_F(RenderedForm, EveryUnitMatchesTheTable) {
    const QSize client = qt::FormWindow::clientSize();
    for (const form::Unit& u : form::units()) {
        SCOPED_TRACE(std::string(u.name));
        QWidget* w = window.unit(u.name);
        if (!u.shown) {
            EXPECT_EQ(w, nullptr) << "non-visual units have no widget";
            continue;
        }
        // Fatal, because everything below dereferences w. The first missing widget ends the whole
        // test, not just this row.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), q(u.name));
        EXPECT_TRUE(hasKind(w, u.kind));
        // geometry() is measured from the parent's corner, not the screen's, so the result does
        // not depend on where the desktop places the window.
        EXPECT_EQ(w->geometry(), QRect(u.left, u.top, u.width, u.height));
        // Left plus width is the first column past the unit, so equality is allowed: in a client
        // area 851 wide, a unit at 800 may be 51 wide but not 52.
        EXPECT_LE(u.left + u.width, client.width());
        EXPECT_LE(u.top + u.height, client.height());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(w->focusPolicy(), u.focus ? Qt::StrongFocus : Qt::NoFocus);
        EXPECT_EQ(shownText(w), q(u.text));

        // font() is the font asked for, and the checks on f compare that request with the table.
        // QFontInfo further down tells which installed face was really matched.
        const QFont f = w->font();
        EXPECT_FALSE(f.italic());
        EXPECT_FALSE(f.underline());
        EXPECT_FALSE(f.strikeOut());
        if (u.font) {
            EXPECT_EQ(f.family(), q(u.font->family));
            // pixelSize() is -1 for a font set by point size, so this also requires the height to
            // have been set in pixels, which keeps it independent of the screen's resolution.
            EXPECT_EQ(f.pixelSize(), u.font->characterHeight);
            EXPECT_EQ(f.weight(), u.font->weight);
            // The face actually used is one of the Chinese stand-ins.
            EXPECT_TRUE(qt::substitutesFor(u.font->family).contains(QFontInfo(f).family()))
                << QFontInfo(f).family().toStdString();
        } else {
            // Compared with the client area's font rather than a fixed one, since the default
            // differs between desktops.
            EXPECT_EQ(f, window.clientArea()->font()) << "default font expected";
        }
        if (auto* t = qobject_cast<qt::TransparentLabel*>(w)) {
            // Fatal, because the next line dereferences the optional colour.
            ASSERT_TRUE(u.colour.has_value());
            EXPECT_EQ(t->colour(), QColor(u.colour->r, u.colour->g, u.colour->b));
            // With auto-fill on, Qt would paint the palette's background before the label draws
            // itself, covering what lies beneath.
            EXPECT_FALSE(t->autoFillBackground());
        }
        if (u.kind == Kind::PictureButton) {
            auto* b = static_cast<QPushButton*>(w);
            EXPECT_EQ(b->iconSize(), QSize(24, 24));
            // value(0) gives an invalid QSize for an empty list, so an icon without sizes fails
            // the comparison instead of reading out of range.
            EXPECT_EQ(b->icon().availableSizes().value(0), QSize(24, 24));
        }
    }
}

TEST_F(RenderedForm, WindowSettings) {
    EXPECT_EQ(window.windowTitle(), q(form::window().title));
    const QList<QSize> iconSizes{{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                 {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    // The comparison is ordered: a size that is absent or comes out of turn fails it.
    EXPECT_EQ(window.windowIcon().availableSizes(), iconSizes);
    EXPECT_EQ(window.clientArea()->size(), QSize(851, 477));
    // Not resizable: the minimum and maximum sizes are the size.
    EXPECT_EQ(window.minimumSize(), window.size());
    EXPECT_EQ(window.maximumSize(), window.size());
    // The client area sits right below the menu bar and is not cut off.
    EXPECT_EQ(window.clientArea()->geometry().top(), window.menuBar()->geometry().bottom() + 1);
    // QRect::bottom() is top + height - 1, the last row inside. With a menu bar 25 high on rows
    // 0-24, the client area starts at row 25, its 477 rows end at 501, and the window must be 502
    // high.
    EXPECT_EQ(window.clientArea()->geometry().bottom(), window.height() - 1);
    EXPECT_EQ(window.clientArea()->width(), window.width());
}

TEST_F(RenderedForm, InitialStateOfTheUnits) {
    auto* slider = qobject_cast<QSlider*>(window.unit("滑块条1"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    // EverySliderMoveDispatches also relies on this start: its first key press expects 51.
    EXPECT_EQ(slider->value(), 50);
    EXPECT_TRUE(slider->hasTracking()) << "every position during a drag counts";

    auto* list = qobject_cast<QListWidget*>(window.unit("列表框1"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    // Without triggers, a double click or key press cannot open an editor on a row.
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The progress bar keeps the component's defaults.
    auto* progress = qobject_cast<QProgressBar*>(window.unit("进度条1"));
    ASSERT_NE(progress, nullptr);
    // A newly built bar supplies the expected values, so the check holds whatever defaults the Qt
    // in use has.
    const QProgressBar pristine;
    EXPECT_EQ(progress->minimum(), pristine.minimum());
    EXPECT_EQ(progress->maximum(), pristine.maximum());
    EXPECT_EQ(progress->value(), pristine.value());
    EXPECT_EQ(progress->orientation(), pristine.orientation());
    EXPECT_EQ(progress->text(), pristine.text());

    auto* strip = qobject_cast<QToolBar*>(window.unit("工具条1"));
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->actions().isEmpty());
    // The welcome title overlapping the strip is drawn above it.
    const QObjectList& stack = window.clientArea()->children();
    // Siblings are painted in children() order, the later over the earlier, so the strip needs the
    // smaller index. Creating the units in another order, or raising the strip, would cover the
    // title.
    EXPECT_LT(stack.indexOf(strip), stack.indexOf(window.unit("透明标签3")));
}

// Compares one level of the menu with the table, recursively.
void expectMenu(const QList<QAction*>& actions, std::span<const form::MenuItem> items,
                const std::string& path) {
    // The equal count makes the indexing below valid. A fatal failure here leaves only this call,
    // so the caller still goes on to the neighbouring submenus.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(items.size())) << path;
    for (size_t i = 0; i < items.size(); ++i) {
        const form::MenuItem& item = items[i];
        QAction* a = actions[static_cast<qsizetype>(i)];
        // The path grows by one step per level, from an empty start to /A and then /A/B, so a
        // failure names the exact item.
        const std::string here = path + "/" + std::string(item.text);
        SCOPED_TRACE(here);
        EXPECT_EQ(a->text(), q(item.text));
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_FALSE(a->text().contains('&')) << "no mnemonics";
        EXPECT_FALSE(a->isCheckable());
        EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(a->isVisible());
        if (item.children.empty()) {
            EXPECT_EQ(a->menu(), nullptr);
        } else {
            ASSERT_NE(a->menu(), nullptr) << "items with children only open a submenu";
            // The recursion ends at items without children, which must have no submenu at all.
            expectMenu(a->menu()->actions(), item.children, here);
        }
    }
}

TEST_F(RenderedForm, MenuBarMatchesTheTree) { expectMenu(window.menuBar()->actions(), form::menuBar(), ""); }

// Each wired source of the window raises its event once and reaches exactly
// its handler; nothing is dispatched by building the window or wiring it. The
// media controls' rows are not the window's (their adapter has its own test).
TEST_F(RenderedForm, EveryWiredEventReachesItsHandler) {
    std::vector<form::Handler> calls;
    std::vector<form::Wiring> windowRows;
    for (const form::Wiring& w : form::wiring()) {
        if (w.source == form::kMediaControls) {
            EXPECT_FALSE(window.connectEvent(w.source, w.event, [] {}));
            continue;
        }
        windowRows.push_back(w);
        // The handler is copied into the callback because w changes with each turn. All rows are
        // connected before any is raised, so a source that reaches another row's handler shows up
        // as a wrong or extra entry.
        ASSERT_TRUE(window.connectEvent(w.source, w.event, [&calls, h = w.handler] { calls.push_back(h); }))
            << std::string(w.source);
    }
    EXPECT_TRUE(calls.empty()) << "wiring dispatched something";

    for (const form::Wiring& w : windowRows) {
        SCOPED_TRACE(std::string(w.source));
        // Cleared per row, so the comparison below sees this row's dispatches alone.
        calls.clear();
        switch (w.event) {
            case form::Event::Chosen:
                window.menuItem(w.source)->trigger();
                break;
            case form::Event::Clicked: {
                QWidget* button = window.unit(w.source);
                // The position is in the button's own coordinates, and the click is a press and a
                // release inside it, which a button needs to report a click.
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
                break;
            }
            case form::Event::PositionChanged:
                // Any value other than the current one would do. The slider starts at 50, and
                // setting 50 again would emit no change.
                qobject_cast<QSlider*>(window.unit(w.source))->setValue(7);
                break;
            case form::Event::Play:
            case form::Event::PlayPause:
            case form::Event::Pause:
            case form::Event::Stop:
            case form::Event::Quit:
            case form::Event::Seek:
                FAIL() << "a media-control event on the window";
        }
        // Comparing the whole list rejects a missing dispatch, a double one and a wrong handler
        // alike.
        EXPECT_EQ(calls, std::vector<form::Handler>{w.handler});
    }
    // Sources that are not wired have no such event.
    EXPECT_FALSE(window.connectEvent("列表框1", form::Event::Clicked, [] {}));
    EXPECT_FALSE(window.connectEvent("关于我们", form::Event::Chosen, [] {}));
    EXPECT_FALSE(window.connectEvent("透明标签1", form::Event::Clicked, [] {}));
}

// Every way of moving the slider counts once per change of position.
TEST_F(RenderedForm, EverySliderMoveDispatches) {
    auto* slider = qobject_cast<QSlider*>(window.unit("滑块条1"));
    int dispatched = 0;
    ASSERT_TRUE(window.connectEvent("滑块条1", form::Event::PositionChanged, [&] { ++dispatched; }));
    slider->setFocus();

    struct Move {
        const char* what;
        std::function<void()> act;
        int expected;  // dispatches
        int value;     // position afterwards
    };
    // The order matters, as each move starts where the last one ended: 50, 51, 61, 100, 100, 0, 3,
    // 3. An arrow key moves by 1 and a page key by 10, so a move inserted here shifts the values
    // expected after it.
    const std::vector<Move> moves{
        {"key right", [&] { QTest::keyClick(slider, Qt::Key_Right); }, 1, 51},
        {"key page up", [&] { QTest::keyClick(slider, Qt::Key_PageUp); }, 1, 61},
        {"key end", [&] { QTest::keyClick(slider, Qt::Key_End); }, 1, 100},
        {"key end at the end", [&] { QTest::keyClick(slider, Qt::Key_End); }, 0, 100},
        {"key home", [&] { QTest::keyClick(slider, Qt::Key_Home); }, 1, 0},
        {"drag over three positions",
         [&] {
             // While the slider is held down, tracking makes each new position a value change,
             // giving three dispatches. Without tracking, only the release would count, giving
             // one. The release itself adds none, since the value is already 3.
             slider->setSliderDown(true);
             slider->setSliderPosition(1);
             slider->setSliderPosition(2);
             slider->setSliderPosition(3);
             slider->setSliderDown(false);
         },
         3, 3},
        {"same value again", [&] { slider->setValue(3); }, 0, 3},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        dispatched = 0;
        m.act();
        EXPECT_EQ(dispatched, m.expected);
        EXPECT_EQ(slider->value(), m.value);
    }
}

}  // namespace
