// The unit interfaces of platform/units.h over Qt widgets. Each adapter holds
// a reference to a widget that the main window owns and outlives the adapter.
// UI thread only.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/units.h"

class QFileDialog;
class QListWidget;
class QSlider;

namespace velquora::qt {

class TransparentLabel;

class QtMainWindow final : public platform::MainWindow {
public:
    explicit QtMainWindow(QWidget& window) : window_(window) {}
    void close() override;

private:
    QWidget& window_;
};

// Single selection. After a deletion no row is selected and no row is current.
class QtListBox final : public platform::ListBox {
public:
    explicit QtListBox(QListWidget& list) : list_(list) {}
    void addRow(const platform::Text& text) override;
    int currentSelection() const override;
    void deleteRow(int index) override;
    void clear() override;

private:
    QListWidget& list_;
};

class QtSlider final : public platform::Slider {
public:
    explicit QtSlider(QSlider& slider) : slider_(slider) {}
    int position() const override;

private:
    QSlider& slider_;
};

class QtTransparentLabel final : public platform::TransparentLabel {
public:
    explicit QtTransparentLabel(qt::TransparentLabel& label) : label_(label) {}
    void setCaption(const platform::Text& text) override;

private:
    qt::TransparentLabel& label_;
};

// The file icons of Qt's provider, each kept at the sizes the dialog draws
// (see QtFileDialog::keepPictures()).
class LeanFileIcons final : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;

private:
    QIcon lean(const QIcon& full) const;
    mutable QHash<qint64, QIcon> lean_;
};

// Qt's own file dialog (never the desktop's), modal over `parent`, opening one
// existing file. The filter's "description|pattern|..." pairs become name
// filters; only the descriptions are shown, since they already name their
// patterns.
class QtFileDialog final : public platform::FileDialog {
public:
    explicit QtFileDialog(QWidget* parent) : parent_(parent) {}
    void setFilter(const platform::Text& filter) override;
    bool showOpen() override;
    platform::MaybeText fileName() const override { return fileName_; }

private:
    void keepPictures(QFileDialog& dialog);

    QWidget* parent_;
    QStringList nameFilters_;
    platform::MaybeText fileName_;
    // The pictures every dialog shows, made for the first one (see
    // keepPictures()), and the icon theme and style they were made under.
    std::unique_ptr<LeanFileIcons> fileIcons_;
    QHash<QString, QIcon> buttonIcons_;
    QHash<int, std::pair<QImage, QIcon>> headingIcons_;
    QString picturesFrom_;
};

// "desc|pattern|desc|pattern" to Qt name filters "desc (pattern)". Several
// patterns in one entry may be separated by ';' (the Windows habit) or spaces.
// A description without a pattern gets "*".
QStringList nameFiltersFromFilter(std::string_view filter);

// Hands the address to the desktop's browser and returns at once: through
// Qt's desktop services, or straight to xdg-open where the platform plugin
// offers none.
class QtAddressOpener final : public platform::AddressOpener {
public:
    void open(const platform::Text& address) override;
};

}  // namespace velquora::qt
