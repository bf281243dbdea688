/*
 * Draws text over whatever lies beneath the widget and presents it to assistive technology.
 * Painting and line counting run the same layout routine on a fresh layout from the current font
 * and size, so the reported count matches what is drawn. A text change schedules a repaint and
 * announces a new name, which the accessible object reads back from the label.
 */
#include "platform/qt/transparent_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace velquora::qt {
namespace {

// Lays `text` out in `width` pixels, wrapping anywhere, and keeps the lines
// that fit entirely within `height` pixels.
int layoutLines(QTextLayout& layout, int width, int height) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int kept = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        if (y > height && kept > 0) break;
        ++kept;
    }
    layout.endLayout();
    return kept;
}

class AccessibleLabel final : public QAccessibleWidget {
public:
    explicit AccessibleLabel(TransparentLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<TransparentLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TransparentLabel::staticMetaObject.className())) {
        if (auto* label = qobject_cast<TransparentLabel*>(object)) return new AccessibleLabel(label);
    }
    // A null result lets Qt go on to other factories or its built-in interfaces.
    return nullptr;
}

}  // namespace

void TransparentLabel::installAccessibility() { QAccessible::installFactory(accessibleFactory); }

TransparentLabel::TransparentLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void TransparentLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
    // Sent after text_ is assigned, since a listener may ask for the name while handling the
    // event.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void TransparentLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

int TransparentLabel::visibleLineCount() const {
    if (text_.isEmpty()) return 0;
    QTextLayout layout(text_, font());
    return layoutLines(layout, width(), height());
}

void TransparentLabel::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QTextLayout layout(text_, font());
    const int kept = layoutLines(layout, width(), height());
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setPen(colour_);
    for (int i = 0; i < kept; ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
}

}  // namespace velquora::qt
