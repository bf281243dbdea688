#include "platform/qt/form_window.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <algorithm>

#include "platform/qt/fonts.h"
#include "platform/qt/transparent_label.h"

namespace velquora::qt {
namespace {

// Classic fixed-frame metrics the form's outer size was measured with.
constexpr int kFrameBorder = 3;
constexpr int kCaptionHeight = 19;
constexpr int kMenuRowHeight = 19;

QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QColor toQColor(form::Rgb c) { return QColor(c.r, c.g, c.b); }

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
    return {};
}

}  // namespace

QSize FormWindow::clientSize() {
    const form::Window& w = form::window();
    const form::Size units = form::clientSize();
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
        widget->setObjectName(toQString(u.name));
        widget->setGeometry(u.left, u.top, u.width, u.height);
        widget->setFocusPolicy(u.focus ? Qt::StrongFocus : Qt::NoFocus);
        if (u.font) widget->setFont(requestFont(*u.font));
        if (u.kind == form::Kind::Toolbar) toolbar = widget;
    }
    // The strip lies beneath everything that overlaps it (the welcome title).
    if (toolbar) toolbar->lower();

    // Fixed size: the menu bar's height depends on its font, so let the layout
    // settle first and then pin the window to its hint.
    move(w.left, w.top);
    setFixedSize(sizeHint());
}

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
            static_cast<QMenu*>(parentMenu)->addMenu(menu);
        }
        addMenuItems(menu, item.children);
    }
}

QWidget* FormWindow::unit(std::string_view name) const {
    if (name.empty()) return nullptr;
    return client_->findChild<QWidget*>(toQString(name), Qt::FindDirectChildrenOnly);
}

QAction* FormWindow::menuItem(std::string_view text) const {
    const QString wanted = toQString(text);
    const auto actions = menuBar()->findChildren<QAction*>(wanted);
    for (QAction* action : actions) {
        if (!action->menu()) return action;
    }
    return nullptr;
}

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
                connect(slider, &QSlider::valueChanged, this, [slot] { slot(); });
                return true;
            }
            return false;
    }
    return false;
}

}  // namespace velquora::qt
