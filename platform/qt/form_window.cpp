/*
 * Turns the form table into a fixed-size main window and lets the caller attach handlers to it
 * afterwards. The constructor does the work in order: menu bar, client area, one widget for each
 * shown unit, then names, keyboard handling, palette and finally the size. Object names are the
 * shared key: construction writes them, and unit() and menuItem() later find widgets and actions
 * by them, so naming and keyboard set-up must follow the creation of the units. connectEvent()
 * uses the same lookups and reports failure by returning false.
 */
#include "platform/qt/form_window.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStyleFactory>
#include <QToolBar>
#include <algorithm>
#include <array>

#include "platform/qt/fonts.h"
#include "platform/qt/transparent_label.h"

namespace velquora::qt {
namespace {

// Classic fixed-frame metrics the form's outer size was measured with.
constexpr int kFrameBorder = 3;
constexpr int kCaptionHeight = 19;
constexpr int kMenuRowHeight = 19;

// The length is passed explicitly because a string_view need not end in a null character.
QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QColor toQColor(form::Rgb c) { return QColor(c.r, c.g, c.b); }

// The window's background: the face colour of a classic light desktop, the
// background the form's colours were chosen for.
constexpr QColor kFace(240, 240, 240);

// The application's style, with Alt pressed and released alone taking the
// keyboard to the menu bar (Qt's own menu bar navigation, which most styles
// on Linux leave off).
class MenuBarKeysStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        // Hints other than the Alt one go to the wrapped style, so the menu bar otherwise keeps
        // that style's behaviour.
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

QIcon pictureIcon(form::Picture picture, const Pictures& pictures) {
    switch (picture) {
        case form::Picture::Play:
            return pictures.play;
        case form::Picture::Pause:
            return pictures.pause;
        case form::Picture::Stop:
            return pictures.stop;
        case form::Picture::None:
            break;
    }
    // A null icon: a picture button given None shows its text alone.
    return {};
}

}  // namespace

QPalette FormWindow::formPalette() {
    // This constructor derives a full set of roles from the two colours; the loop then fixes the
    // ones that matter in each group, so no desktop colour enters through them.
    QPalette palette(kFace, kFace);
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor grey(120, 120, 120);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? grey : black;
        palette.setColor(group, QPalette::Window, kFace);
        palette.setColor(group, QPalette::Button, kFace);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Text, text);
        // Disabled input areas take the window's face colour, so they merge with the background
        // instead of looking editable.
        palette.setColor(group, QPalette::Base, disabled ? kFace : white);
        palette.setColor(group, QPalette::AlternateBase, QColor(247, 247, 247));
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::Light, white);
        palette.setColor(group, QPalette::Midlight, QColor(227, 227, 227));
        palette.setColor(group, QPalette::Mid, QColor(160, 160, 160));
        palette.setColor(group, QPalette::Dark, QColor(105, 105, 105));
        palette.setColor(group, QPalette::Shadow, black);
        palette.setColor(group, QPalette::Highlight, disabled ? QColor(191, 205, 219) : QColor(0, 120, 215));
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, QColor(0, 102, 204));
        palette.setColor(group, QPalette::LinkVisited, QColor(128, 0, 128));
        palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 225));
        palette.setColor(group, QPalette::ToolTipText, black);
        palette.setColor(group, QPalette::PlaceholderText, grey);
    }
    return palette;
}

// Filters the form's reading order down to the units marked for focus. The views refer to the
// names held by the form's units. A unit that is not shown can still be listed here, which is why
// setUpKeyboard() checks each lookup.
std::vector<std::string_view> FormWindow::focusOrder() {
    std::vector<std::string_view> names;
    for (const form::Unit* u : form::readingOrder()) {
        if (u->focus) names.push_back(u->name);
    }
    return names;
}

QString FormWindow::accessibleNameOf(std::string_view unit) { return toQString(form::accessibleName(unit)); }

QSize FormWindow::clientSize() {
    const form::Window& w = form::window();
    const form::Size units = form::clientSize();
    // With the form's 857x521, the width is 857 - 2*3 = 851 and the height is 521 - 2*3 - 19 - 19
    // = 477. The larger of this and the units' own extent wins in each direction separately.
    return QSize(std::max(w.outerWidth - 2 * kFrameBorder, units.width),
                 std::max(w.outerHeight - 2 * kFrameBorder - kCaptionHeight - kMenuRowHeight, units.height));
}

FormWindow::FormWindow(const Pictures& pictures, QWidget* parent) : QMainWindow(parent) {
    const form::Window& w = form::window();
    setObjectName(QStringLiteral("主窗口"));
    setWindowTitle(toQString(w.title));
    setWindowIcon(pictures.window);

    addMenuItems(menuBar(), form::menuBar());

    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("客户区"));
    client_->setFixedSize(clientSize());
    setCentralWidget(client_);

    QWidget* toolbar = nullptr;
    for (const form::Unit& u : form::units()) {
        if (!u.shown) continue;
        QWidget* widget = createUnit(u, pictures);
        // unit() searches by this name, so a widget left unnamed could not be named, focused or
        // connected later.
        widget->setObjectName(toQString(u.name));
        widget->setGeometry(u.left, u.top, u.width, u.height);
        // Set in both cases because widget classes have defaults of their own: a push button would
        // take the focus unless told otherwise.
        widget->setFocusPolicy(u.focus ? Qt::StrongFocus : Qt::NoFocus);
        if (u.font) widget->setFont(requestFont(*u.font));
        if (u.kind == form::Kind::Toolbar) toolbar = widget;
    }
    // The strip lies beneath everything that overlaps it (the welcome title).
    if (toolbar) toolbar->lower();
    // Runs after the loop because a heading may come later in the table than the unit it names.
    nameUnits();
    // Also gives the menu bar its own style, which can affect its height, so it has to come before
    // the size hint is read.
    setUpKeyboard();
    setPalette(formPalette());

    // Fixed size: the menu bar's height depends on its font, so let the layout
    // settle first and then pin the window to its hint.
    move(w.left, w.top);
    setFixedSize(sizeHint());
}

void FormWindow::nameUnits() {
    for (const form::AccessibleName& n : form::accessibleNames()) {
        QWidget* widget = unit(n.unit);
        if (!widget) continue;
        // An empty or unknown heading makes unit() return nullptr, the cast below passes that on,
        // and the unit simply gets no buddy.
        widget->setAccessibleName(accessibleNameOf(n.unit));
        // A heading that is a label also tells assistive technology which
        // unit it labels.
        if (auto* heading = qobject_cast<QLabel*>(unit(n.heading))) heading->setBuddy(widget);
    }
}

// Links the focusable widgets pairwise into a Tab chain. The pairs must be set from first to last
// (a to b, then b to c), because each call places the second widget right after the first.
void FormWindow::setUpKeyboard() {
    QWidget* previous = nullptr;
    for (const std::string_view name : focusOrder()) {
        QWidget* widget = unit(name);
        if (!widget) continue;
        if (previous) {
            setTabOrder(previous, widget);
        } else {
            // The window is not on screen yet; Qt remembers this widget and gives it the focus
            // when the window becomes active.
            widget->setFocus();
        }
        previous = widget;
        // Only buttons get the filter, so Enter in the list box or on the slider keeps its usual
        // meaning.
        if (qobject_cast<QPushButton*>(widget)) widget->installEventFilter(this);
    }

    QMenuBar* bar = menuBar();
    // QProxyStyle takes ownership of the style it wraps, so it gets a fresh instance of the same
    // name; handing it QApplication::style() would make it the owner of the application's own
    // style.
    auto* keys = new MenuBarKeysStyle(QStyleFactory::create(QApplication::style()->name()));
    // setStyle() does not take ownership, so the bar is made the parent to free the style with it.
    keys->setParent(bar);
    bar->setStyle(keys);
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, this, [bar] {
        const QList<QAction*> menus = bar->actions();
        if (!menus.isEmpty()) bar->setActiveAction(menus.constFirst());
    });
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
    // Enter presses the focused button as Space does.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Auto-repeat is left out so that holding Enter clicks once. The keypad's Enter arrives
        // with KeypadModifier set, which is masked off and so still counts as plain; Ctrl+Enter or
        // Shift+Enter keeps its modifier and passes through.
        if (enter && !key->isAutoRepeat() && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (auto* button = qobject_cast<QPushButton*>(watched)) {
                button->click();
                // Stops the event here, so the button does not handle the same key press a second
                // time.
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Creates the bare widget for a unit's kind with its text, colour or range; the constructor adds
// name, geometry, focus policy and font. The widgets are direct children of client_, which owns
// them and which must therefore exist first; unit() searches exactly that level.
QWidget* FormWindow::createUnit(const form::Unit& u, const Pictures& pictures) {
    const QString text = toQString(u.text);
    switch (u.kind) {
        case form::Kind::Button:
            return new QPushButton(text, client_);
        case form::Kind::PictureButton: {
            auto* button = new QPushButton(pictureIcon(u.picture, pictures), text, client_);
            button->setIconSize(QSize(24, 24));
            return button;
        }
        case form::Kind::TransparentLabel: {
            auto* label = new TransparentLabel(client_);
            label->setText(text);
            if (u.colour) label->setColour(toQColor(*u.colour));
            return label;
        }
        case form::Kind::Label: {
            auto* label = new QLabel(text, client_);
            if (u.colour) {
                // Starts from the label's current palette and sets one role. The window palette
                // applied later fills in the roles not set explicitly, so this text colour
                // survives it.
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, toQColor(*u.colour));
                label->setPalette(palette);
            }
            return label;
        }
        case form::Kind::ProgressBar:
            return new QProgressBar(client_);
        case form::Kind::ListBox: {
            auto* list = new QListWidget(client_);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setEditTriggers(QAbstractItemView::NoEditTriggers);
            return list;
        }
        case form::Kind::Slider: {
            auto* slider = new QSlider(Qt::Horizontal, client_);
            const form::SliderRange& range = form::sliderRange();
            // The range comes before the value because setValue() clamps to the current range:
            // under Qt's default of 0 to 99, an initial value of 100 would become 99.
            slider->setRange(range.minimum, range.maximum);
            slider->setValue(range.initial);
            return slider;
        }
        case form::Kind::Toolbar: {
            auto* strip = new QToolBar(client_);
            strip->setMovable(false);
            strip->setFloatable(false);
            return strip;
        }
        case form::Kind::FileDialog:
        case form::Kind::MediaPlayer:
            break;
    }
    // Non-visual kinds are never shown; keep an inert placeholder should the
    // table ever mark one as shown.
    return new QWidget(client_);
}

// Walks the menu tree depth first: an item without children becomes an action, any other a submenu
// filled by a recursive call. Parenting each level to the one above lets menuItem() reach nested
// actions from the menu bar.
void FormWindow::addMenuItems(QWidget* parentMenu, std::span<const form::MenuItem> items) {
    for (const form::MenuItem& item : items) {
        const QString text = toQString(item.text);
        if (item.children.empty()) {
            auto* action = new QAction(text, parentMenu);
            action->setObjectName(text);
            parentMenu->addAction(action);
            continue;
        }
        auto* menu = new QMenu(text, parentMenu);
        menu->setObjectName(text);
        if (auto* bar = qobject_cast<QMenuBar*>(parentMenu)) {
            bar->addMenu(menu);
        } else {
            // The cast relies on the callers: parentMenu is either the menu bar, handled above, or
            // a QMenu made by this function.
            static_cast<QMenu*>(parentMenu)->addMenu(menu);
        }
        addMenuItems(menu, item.children);
    }
}

QWidget* FormWindow::unit(std::string_view name) const {
    // Qt treats a null name as matching any child, so a default-constructed view would otherwise
    // return some arbitrary widget.
    if (name.empty()) return nullptr;
    // Direct children only, so that the inner widgets of a list box or toolbar are not considered.
    return client_->findChild<QWidget*>(toQString(name), Qt::FindDirectChildrenOnly);
}

QAction* FormWindow::menuItem(std::string_view text) const {
    const QString wanted = toQString(text);
    // Searches all levels below the menu bar. If two items share a text, the first one found is
    // returned.
    const auto actions = menuBar()->findChildren<QAction*>(wanted);
    for (QAction* action : actions) {
        if (!action->menu()) return action;
    }
    return nullptr;
}

// Looks up the source in the way the event calls for and connects the matching Qt signal, dropping
// the signal's argument. The slot is copied into the connection, which ends when the source or
// this window is destroyed. Connecting the same event twice makes both slots run.
bool FormWindow::connectEvent(std::string_view source, form::Event event, std::function<void()> slot) {
    switch (event) {
        case form::Event::Chosen:
            if (QAction* action = menuItem(source)) {
                connect(action, &QAction::triggered, this, [slot] { slot(); });
                return true;
            }
            return false;
        case form::Event::Clicked:
            if (auto* button = qobject_cast<QPushButton*>(unit(source))) {
                connect(button, &QPushButton::clicked, this, [slot] { slot(); });
                return true;
            }
            return false;
        case form::Event::PositionChanged:
            if (auto* slider = qobject_cast<QSlider*>(unit(source))) {
                // valueChanged also fires when code changes the value, not just the user, so a
                // slot that moves this slider to a different value is entered again; setting the
                // current value emits nothing.
                connect(slider, &QSlider::valueChanged, this, [slot] { slot(); });
                return true;
            }
            return false;
        case form::Event::Play:
        case form::Event::PlayPause:
        case form::Event::Pause:
        case form::Event::Stop:
        case form::Event::Quit:
        case form::Event::Seek:
            // The media controls' events, raised by their own adapter.
            return false;
    }
    return false;
}

}  // namespace velquora::qt
