#include "platform/qt/units_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListWidget>
#include <QPixmapCache>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QUrl>

#include "platform/audio/output/stream_identity.h"
#include "platform/qt/transparent_label.h"

namespace velquora::qt {

void QtMainWindow::close() { window_.close(); }

void QtListBox::addRow(const platform::Text& text) { list_.addItem(QString::fromStdString(text)); }

int QtListBox::currentSelection() const {
    const QList<QListWidgetItem*> selected = list_.selectedItems();
    return selected.isEmpty() ? kNoSelection : list_.row(selected.first());
}

void QtListBox::deleteRow(int index) {
    if (index < 0 || index >= list_.count()) return;
    delete list_.takeItem(index);
    list_.clearSelection();
    list_.setCurrentRow(-1);
}

void QtListBox::clear() { list_.clear(); }

int QtSlider::position() const { return slider_.value(); }

void QtTransparentLabel::setCaption(const platform::Text& text) {
    label_.setText(QString::fromStdString(text));
}

QStringList nameFiltersFromFilter(std::string_view filter) {
    const QStringList parts =
        QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = i + 1 < parts.size() ? parts[i + 1] : QString();
        patterns = patterns.split(QRegularExpression(QStringLiteral("[; ]+")), Qt::SkipEmptyParts).join(' ');
        if (description.isEmpty() && patterns.isEmpty()) continue;
        if (patterns.isEmpty()) patterns = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return filters;
}

void QtFileDialog::setFilter(const platform::Text& filter) { nameFilters_ = nameFiltersFromFilter(filter); }

// Qt's pixmap cache keeps the name of every pixmap put in it after the pixmap
// itself is gone (cleared, or pushed out by newer ones): some 160 bytes each
// (Qt 6.4). The icon engine names the pixmaps it scales for a button or a row
// after the picture they were scaled from, and a new dialog makes new
// pictures: the buttons' standard icons and the file icons. So every dialog
// left some 25 names behind for good, about 4 KB an open. Here each dialog
// shows the same pictures as the first one (the same style, the same icon
// theme: they look the same), so the names repeat and the cache's own names
// stay as many as the pictures.
void QtFileDialog::keepPictures(QFileDialog& dialog) {
    const QString from = QIcon::themeName() + QLatin1Char('|') + QApplication::style()->name();
    if (from != picturesFrom_ || !fileIcons_) {
        picturesFrom_ = from;
        fileIcons_ = std::make_unique<QFileIconProvider>();
        buttonIcons_.clear();
    }
    dialog.setIconProvider(fileIcons_.get());
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->icon().isNull()) continue;
        QString name = button->objectName();
        auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
        if (name.isEmpty() && box && box->standardButton(button) != QDialogButtonBox::NoButton)
            name = QStringLiteral("box %1").arg(box->standardButton(button));
        if (name.isEmpty()) continue;
        const auto kept = buttonIcons_.constFind(name);
        if (kept == buttonIcons_.cend())
            buttonIcons_.insert(name, button->icon());
        else
            button->setIcon(*kept);
    }
}

bool QtFileDialog::showOpen() {
    QFileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    // No folder watcher. Closing one (inotify) can take the kernel 15 ms or
    // more on the UI thread; a dialog that kept it would close it as it goes,
    // just when the chosen file is being opened. Dropped here, before the
    // dialog shows, the cost falls where the user waits for the dialog
    // anyway. The listing is read when a folder is entered and does not follow
    // changes made while the dialog is up.
    if (auto* folder = dialog.findChild<QFileSystemModel*>()) {
        folder->setOption(QFileSystemModel::DontWatchForChanges);
    }
    keepPictures(dialog);
    if (!nameFilters_.isEmpty()) {
        dialog.setNameFilters(nameFilters_);
        dialog.selectNameFilter(nameFilters_.first());
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The dialog's file icons, scaled for its list, stay in the process's
    // pixmap cache under keys of icons that are gone with the dialog: each
    // dialog added its own (some 20 KB a time, up to the cache's 10 MB).
    // What the window itself draws from the cache is drawn again once.
    QPixmapCache::clear();
    if (!accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    fileName_ = files.first().toStdString();
    return true;
}

void QtAddressOpener::open(const platform::Text& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // The browser must not inherit the variables that name this program's
    // sound stream (audio::streamEnvironmentSet()), or its sound would pass
    // for the player's. QDesktopServices hands a child this process's
    // environment as it is, and changing the environment while other threads
    // may read it is a race; so xdg-open, the desktop's opener, is started
    // here with an environment of its own. Detached, no shell; only where
    // there is no xdg-open does QDesktopServices try its other ways. A
    // failure shows nothing.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string& name : audio::streamEnvironmentSet())
        environment.remove(QString::fromStdString(name));
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({url.toString()});
    opener.setProcessEnvironment(environment);
    if (opener.startDetached()) return;
    QDesktopServices::openUrl(url);
}

}  // namespace velquora::qt
