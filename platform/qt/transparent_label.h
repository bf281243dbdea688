// A label that draws its text in its own colour and font and paints no
// background, so whatever lies beneath shows through.
//
// Long texts (file paths rarely have spaces) wrap at any character onto as
// many whole lines as the box holds; lines that do not fit entirely are left
// out rather than drawn cut in half. 透明标签1 (600x56, 16-pixel font) thus
// shows two lines of a long path.
//
// Assistive technology sees it as a static text whose name is the text.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace velquora::qt {

class TransparentLabel final : public QWidget {
    Q_OBJECT
public:
    explicit TransparentLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

    // How many lines the current text is drawn on (at most as many as fit).
    int visibleLineCount() const;

    // Makes assistive technology see transparent labels as static texts.
    // Call once per process, before any label is shown.
    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_{Qt::black};
};

}  // namespace velquora::qt
