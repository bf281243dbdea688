#include "platform/qt/units_qt.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QListWidget>
#include <QPixmapCache>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QUrl>
#include <initializer_list>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

namespace {

// The dialog's folder model as it is, but for the pictures of the column
// headings: the folder model hands out a new (blank) picture for the name
// column's heading each time the heading is drawn, and the header draws it
// as an icon; each one would leave a name in the pixmap cache (see
// keepPictures()). Here the heading shows one icon made of the first such
// picture while the model's picture stays the same.
class SteadyHeadings final : public QIdentityProxyModel {
public:
    SteadyHeadings(QHash<int, std::pair<QImage, QIcon>>& icons, QObject* parent)
        : QIdentityProxyModel(parent), icons_(icons) {}

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        QVariant value = QIdentityProxyModel::headerData(section, orientation, role);
        if (role != Qt::DecorationRole || orientation != Qt::Horizontal ||
            value.typeId() != QMetaType::QImage)
            return value;
        const QImage picture = value.value<QImage>();
        auto kept = icons_.find(section);
        if (kept == icons_.end() || kept->first != picture)
            kept = icons_.insert(section, {picture, QIcon(QPixmap::fromImage(picture))});
        return kept->second;
    }

private:
    QHash<int, std::pair<QImage, QIcon>>& icons_;
};

// An icon with only the pictures of `full` at the given sizes, made for the
// screens' pixel ratio. Qt's standard icons carry 16, 32 and 128 pixel
// pictures; a 128 pixel one is 64 KB, and the dialog never draws it. Other
// modes (disabled, selected) are made from these as they would be from the
// full icon's picture of that size.
QIcon leanIcon(const QIcon& full, std::initializer_list<QSize> sizes) {
    if (full.isNull()) return full;
    const qreal ratio = qApp->devicePixelRatio();
    QIcon lean;
    for (const QSize& size : sizes) {
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            const QPixmap picture = full.pixmap(size, ratio, QIcon::Normal, state);
            if (!picture.isNull()) lean.addPixmap(picture, QIcon::Normal, state);
        }
    }
    return lean.isNull() ? full : lean;
}

// The id of a widget's accessible interface, made now if it has none.
QAccessible::Id accessibleId(QWidget& widget) {
    return QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&widget));
}

// Qt's accessible tree view (6.4) makes a new interface for a row's cell or a
// heading each time an assistive technology asks for one, and nothing ever
// deletes it: the cache holds it for good, with its persistent index, after
// the view is gone. A screen reader, or the end-to-end suite's AT-SPI client,
// reading the dialog's detail view left about 1.7 KB an open. The layer hands
// out ids in order, so what the dialog left lies between the dialog's own id
// and that of a widget made once it has closed; of those, the interfaces that
// belong to no object and are no longer valid (their view is gone) are
// dropped. Ids that wrapped around in between are left alone.
void dropDeadAccessibles(QAccessible::Id from, QAccessible::Id to) {
    if (to < from) return;
    for (QAccessible::Id id = from; id != to; ++id) {
        QAccessibleInterface* iface = QAccessible::accessibleInterface(id);
        if (iface && !iface->object() && !iface->isValid()) QAccessible::deleteAccessibleInterface(id);
    }
}

}  // namespace

QIcon LeanFileIcons::icon(IconType type) const { return lean(QFileIconProvider::icon(type)); }

QIcon LeanFileIcons::icon(const QFileInfo& info) const { return lean(QFileIconProvider::icon(info)); }

// Qt's provider hands out the same icon for every file of a kind (and the
// icon theme the same icon for a name), so there are as many lean icons as
// kinds the dialogs have shown.
QIcon LeanFileIcons::lean(const QIcon& full) const {
    if (full.isNull()) return full;
    auto kept = lean_.constFind(full.cacheKey());
    if (kept == lean_.cend()) {
        const QStyle* style = QApplication::style();
        const int small = style->pixelMetric(QStyle::PM_SmallIconSize);
        const int large = style->pixelMetric(QStyle::PM_LargeIconSize);
        kept = lean_.insert(full.cacheKey(), leanIcon(full, {QSize(small, small), QSize(large, large)}));
    }
    return *kept;
}

// Qt's pixmap cache keeps the name of every pixmap put in it after the pixmap
// itself is gone (cleared, or pushed out by newer ones): some 160 bytes each
// (Qt 6.4). The icon engine names the pixmaps it scales for a button or a row
// after the picture they were scaled from, and a new dialog makes new
// pictures: the buttons' standard icons, the file icons, and the name
// column's heading at each drawing. So every dialog left some 35 names behind
// for good, about 5 KB an open. Here each dialog shows the same pictures as
// the first one (the same style, the same icon theme: they look the same), so
// the names repeat and the cache holds as many names as there are pictures.
// What is kept is only what the dialog draws: each button's icon at its size,
// the file icons at the small and large sizes.
void QtFileDialog::keepPictures(QFileDialog& dialog) {
    const QString from = QIcon::themeName() + QLatin1Char('|') + QApplication::style()->name();
    if (from != picturesFrom_ || !fileIcons_) {
        picturesFrom_ = from;
        fileIcons_ = std::make_unique<LeanFileIcons>();
        buttonIcons_.clear();
        headingIcons_.clear();
    }
    dialog.setIconProvider(fileIcons_.get());
    dialog.setProxyModel(new SteadyHeadings(headingIcons_, &dialog));
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->icon().isNull()) continue;
        QString name = button->objectName();
        auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
        if (name.isEmpty() && box && box->standardButton(button) != QDialogButtonBox::NoButton)
            name = QStringLiteral("box %1").arg(box->standardButton(button));
        if (name.isEmpty()) continue;
        auto kept = buttonIcons_.constFind(name);
        if (kept == buttonIcons_.cend())
            kept = buttonIcons_.insert(name, leanIcon(button->icon(), {button->iconSize()}));
        button->setIcon(*kept);
    }
}

bool QtFileDialog::showOpen() {
    QStringList files;
    bool accepted = false;
    QAccessible::Id idsFrom = 0;
    QAccessible::Id idsTo = 0;
    {
        QFileDialog dialog(parent_);
        idsFrom = accessibleId(dialog);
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
        accepted = dialog.exec() == QDialog::Accepted;
        if (accepted) files = dialog.selectedFiles();
        // Made once the dialog has closed: its interface takes the next id.
        QWidget last(&dialog);
        idsTo = accessibleId(last);
    }
    // The pixmaps scaled for the dialog's icons would stay in the process's
    // pixmap cache (some 20 KB a dialog, more for pictures that are not kept,
    // up to the cache's 10 MB). What the window itself draws from the cache
    // is drawn again once.
    QPixmapCache::clear();
    dropDeadAccessibles(idsFrom, idsTo);
#if defined(__GLIBC__)
    // What the dialog freed (its views, models, pictures, the folder reader's
    // thread) lies about in the heaps as free pages, some 0.8 MB; give them
    // back before the chosen file is played for hours.
    malloc_trim(0);
#endif
    if (!accepted || files.isEmpty()) return false;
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
