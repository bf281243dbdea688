// The Qt implementations of the unit interfaces, and the assembled program
// driven through its real widgets.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QMap>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <cmath>
#include <functional>
#include <vector>

#include "app/qt/application.h"
#include "form/form.h"
#include "links/links.h"
#include "platform/audio/output/mixer.h"
#include "platform/qt/transparent_label.h"
#include "platform/qt/units_qt.h"
#include "playback/playback.h"
#include "tests/support/support.h"
#include "tests/ui/qt_printers.h"

namespace {

namespace qt = velquora::qt;
using velquora::platform::ListBox;

QStringList rows(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
    return out;
}

struct DeleteCase {
    const char* name;
    int selected;  // row selected before, or -1
    int index;     // passed to deleteRow
    QStringList after;
};

TEST(ListBox, DeleteRow) {
    const std::vector<DeleteCase> cases{
        {"no selection value, nothing selected", -1, ListBox::kNoSelection, {"a", "b", "c"}},
        {"no selection value, a row selected", 1, ListBox::kNoSelection, {"a", "b", "c"}},
        {"index one past the end", 0, 3, {"a", "b", "c"}},
        {"far out of range", 0, 99, {"a", "b", "c"}},
        {"other negative", 0, -2, {"a", "b", "c"}},
        {"first row", 0, 0, {"b", "c"}},
        {"middle row", 1, 1, {"a", "c"}},
        {"last row", 2, 2, {"a", "b"}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        QListWidget widget;
        widget.setSelectionMode(QAbstractItemView::SingleSelection);
        qt::QtListBox list(widget);
        for (const char* row : {"a", "b", "c"}) list.addRow(row);
        if (c.selected >= 0) widget.setCurrentRow(c.selected);
        EXPECT_EQ(list.currentSelection(), c.selected);

        list.deleteRow(c.index);
        EXPECT_EQ(rows(widget), c.after);
        if (rows(widget).size() < 3) {
            EXPECT_EQ(list.currentSelection(), ListBox::kNoSelection) << "nothing selected after a deletion";
            EXPECT_EQ(widget.currentRow(), -1);
            EXPECT_TRUE(widget.selectedItems().isEmpty());
        } else {
            EXPECT_EQ(list.currentSelection(), c.selected) << "a refused deletion keeps the selection";
        }
    }
}

TEST(ListBox, RowsKeepOrderDuplicatesAndEmptyTexts) {
    QListWidget widget;
    qt::QtListBox list(widget);
    for (const char* row : {"/音乐/一 首.mp3", "", "/音乐/一 首.mp3"}) list.addRow(row);
    EXPECT_EQ(rows(widget), (QStringList{"/音乐/一 首.mp3", "", "/音乐/一 首.mp3"}));
    EXPECT_EQ(list.currentSelection(), ListBox::kNoSelection);
    list.deleteRow(0);
    list.deleteRow(0);
    list.deleteRow(0);
    EXPECT_EQ(widget.count(), 0);
    list.deleteRow(0);  // an empty list: nothing to remove, no failure
    list.clear();
    EXPECT_EQ(widget.count(), 0);
}

TEST(FileDialogFilter, PairsBecomeNameFilters) {
    struct Case {
        const char* filter;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {velquora::playback::kOpenFilter,
         {"Velquora播放器支持的文件（*.mp3） (*.mp3)", "Velquora播放器支持的文件（*.mid） (*.mid)",
          "所有文件 (*.*)"}},
        {"音频|*.mp3;*.mid", {"音频 (*.mp3 *.mid)"}},
        {"没有样式", {"没有样式 (*)"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(qt::nameFiltersFromFilter(c.filter), c.expected);
    }
}

// Runs `act` on the modal file dialog as soon as it is up (it may take a
// moment), then makes sure it is closed: a test can fail, never hang on a
// dialog nobody answers.
void whenDialogIsUp(std::function<void(QFileDialog&)> act, bool* found) {
    QTimer::singleShot(1, [act = std::move(act), found]() mutable {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) return whenDialogIsUp(std::move(act), found);
        *found = true;
        act(*d);
        if (d->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            d->reject();
        }
    });
}

// Chooses `file` as a user would: the file type, then the path typed into the
// name box (selectFile() leaves that box alone while it has the focus), then
// the Open button.
void chooseFile(QFileDialog& d, const QString& file, int filter) {
    d.selectNameFilter(d.nameFilters().value(filter));
    d.selectFile(file);
    if (auto* name = d.findChild<QLineEdit*>("fileNameEdit")) name->setText(file);
    QMetaObject::invokeMethod(&d, "accept", Qt::DirectConnection);
}

// Shows the dialog and lets `act` handle it once it is up.
bool showWith(qt::QtFileDialog& dialog, std::function<void(QFileDialog&)> act) {
    bool found = false;
    whenDialogIsUp(std::move(act), &found);
    const bool result = dialog.showOpen();
    EXPECT_TRUE(found) << "no modal file dialog was shown";
    return result;
}

class FileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        song = dir.filePath("中文 文件夹/歌 曲.mp3");
        ASSERT_TRUE(QDir(dir.path()).mkpath("中文 文件夹"));
        QFile f(song);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ID3");
    }
    QTemporaryDir dir;
    QString song;
    QWidget parent;
    qt::QtFileDialog dialog{&parent};
};

TEST_F(FileDialog, OpensModalWithTheFilterFirstEntrySelected) {
    dialog.setFilter(velquora::playback::kOpenFilter);
    const bool confirmed = showWith(dialog, [&](QFileDialog& d) {
        EXPECT_TRUE(d.isModal());
        EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(d.nameFilters(), qt::nameFiltersFromFilter(velquora::playback::kOpenFilter));
        // The first entry is selected and in force.
        EXPECT_EQ(d.selectedNameFilter(), "Velquora播放器支持的文件（*.mp3）");
        auto* model = d.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->nameFilters(), QStringList{"*.mp3"});
        // Only the descriptions are shown; they already name their patterns.
        auto* combo = d.findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(combo, nullptr);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        EXPECT_EQ(shown, (QStringList{"Velquora播放器支持的文件（*.mp3）",
                                      "Velquora播放器支持的文件（*.mid）", "所有文件"}));
        EXPECT_EQ(combo->currentIndex(), 0);
        // The dialog speaks Chinese.
        auto* buttons = d.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "取消");
        d.reject();
    });
    EXPECT_FALSE(confirmed);
    EXPECT_FALSE(dialog.fileName().has_value()) << "no file before the first confirmation";
}

TEST_F(FileDialog, ConfirmedPathIsKeptUntilTheNextConfirmation) {
    dialog.setFilter(velquora::playback::kOpenFilter);
    EXPECT_TRUE(showWith(dialog, [&](QFileDialog& d) {
        d.selectFile(song);
        static_cast<QDialog&>(d).accept();
    }));
    EXPECT_EQ(dialog.fileName(), song.toStdString());

    EXPECT_FALSE(showWith(dialog, [](QFileDialog& d) { d.reject(); }));
    EXPECT_EQ(dialog.fileName(), song.toStdString()) << "a cancelled dialog keeps the previous file";
}

// What a dialog draws is drawn from the same pictures in every dialog: the
// buttons' icons, the file icons' provider and the name column's heading. A
// picture made anew for each dialog leaves a name in Qt's pixmap cache for
// good once drawn.
TEST_F(FileDialog, EveryDialogDrawsTheSamePictures) {
    struct Pictures {
        QMap<QString, qint64> buttons;
        const QAbstractFileIconProvider* files = nullptr;
        qint64 heading = 0;
    };
    const auto read = [](QFileDialog& d) {
        Pictures p;
        for (auto* button : d.findChildren<QToolButton*>())
            if (!button->icon().isNull()) p.buttons[button->objectName()] = button->icon().cacheKey();
        if (auto* box = d.findChild<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (!button->icon().isNull()) p.buttons[button->text()] = button->icon().cacheKey();
        p.files = d.iconProvider();
        auto* tree = d.findChild<QTreeView*>("treeView");
        const QVariant heading = tree->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole);
        EXPECT_EQ(heading.typeId(), QMetaType::QIcon);
        EXPECT_EQ(qvariant_cast<QIcon>(heading).cacheKey(),
                  qvariant_cast<QIcon>(tree->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole)).cacheKey())
            << "the heading's picture is new at each drawing";
        p.heading = qvariant_cast<QIcon>(heading).cacheKey();
        return p;
    };
    Pictures first, second;
    showWith(dialog, [&](QFileDialog& d) {
        first = read(d);
        d.reject();
    });
    showWith(dialog, [&](QFileDialog& d) {
        second = read(d);
        d.reject();
    });
    EXPECT_GE(first.buttons.size(), 6) << "the folder buttons have icons";
    EXPECT_EQ(second.buttons, first.buttons);
    EXPECT_NE(first.files, nullptr);
    EXPECT_EQ(second.files, first.files);
    EXPECT_EQ(second.heading, first.heading);
}

// The pictures kept from one dialog to the next are those drawn, no larger:
// each button's icon at the button's size and the file icons at the views'
// sizes, drawn as Qt's full icons would draw them.
TEST_F(FileDialog, KeptPicturesAreTheSizesDrawnAndLookTheSame) {
    const QStyle* style = QApplication::style();
    const int small = style->pixelMetric(QStyle::PM_SmallIconSize);
    const int large = style->pixelMetric(QStyle::PM_LargeIconSize);
    const qreal ratio = qApp->devicePixelRatio();
    const auto same = [&](const QIcon& kept, const QIcon& full, QSize size) {
        return kept.pixmap(size, ratio).toImage() == full.pixmap(size, ratio).toImage();
    };
    showWith(dialog, [&](QFileDialog& d) {
        int buttons = 0;
        for (auto* button : d.findChildren<QToolButton*>()) {
            if (button->icon().isNull()) continue;
            ++buttons;
            EXPECT_EQ(button->icon().availableSizes(), QList<QSize>{button->iconSize()})
                << qPrintable(button->objectName());
        }
        EXPECT_GE(buttons, 4) << "the folder buttons have icons";
        auto* back = d.findChild<QToolButton*>("backButton");
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(same(back->icon(), style->standardIcon(QStyle::SP_ArrowBack, nullptr, back), back->iconSize()));

        const QAbstractFileIconProvider* files = d.iconProvider();
        const QFileIconProvider full;
        for (const auto type : {QAbstractFileIconProvider::File, QAbstractFileIconProvider::Folder,
                                QAbstractFileIconProvider::Drive}) {
            const QIcon kept = files->icon(type);
            const QList<QSize> sizes = kept.availableSizes();
            EXPECT_TRUE(sizes.contains(QSize(small, small))) << type;
            for (const QSize& size : sizes)
                EXPECT_TRUE(size == QSize(small, small) || size == QSize(large, large)) << type;
            EXPECT_TRUE(same(kept, full.icon(type), QSize(small, small))) << type;
            EXPECT_EQ(files->icon(type).cacheKey(), kept.cacheKey()) << "the same icon each time: " << type;
        }
        const QIcon song = files->icon(QFileInfo(this->song));
        EXPECT_TRUE(same(song, full.icon(QFileInfo(this->song)), QSize(small, small)));
        EXPECT_EQ(files->icon(QFileInfo(this->song)).cacheKey(), song.cacheKey());
        d.reject();
    });
}

// The cells of the dialog's detail view that an assistive technology asked
// for go with the dialog (Qt's tree view makes them anew at each question and
// never deletes them); those of a view still up stay.
TEST_F(FileDialog, AccessibleCellsGoWithTheDialog) {
    QListWidget other;
    other.addItem("行");
    QAccessibleInterface* otherView = QAccessible::queryAccessibleInterface(&other);
    ASSERT_NE(otherView, nullptr);
    std::vector<QAccessible::Id> dialogCells;
    QAccessible::Id otherCell = 0;
    showWith(dialog, [&](QFileDialog& d) {
        d.setDirectory(dir.filePath("中文 文件夹"));
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(d.findChild<QTreeView*>("treeView"));
        ASSERT_NE(tree, nullptr);
        for (int asked = 0; asked < 2; ++asked)
            for (int i = 0; i < tree->childCount(); ++i)
                if (QAccessibleInterface* cell = tree->child(i)) dialogCells.push_back(QAccessible::uniqueId(cell));
        // A view outside the dialog, read while the dialog is up.
        ASSERT_GT(otherView->childCount(), 0);
        otherCell = QAccessible::uniqueId(otherView->child(otherView->childCount() - 1));
        d.reject();
    });
    ASSERT_FALSE(dialogCells.empty()) << "the detail view has at least its headings";
    for (QAccessible::Id id : dialogCells) EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << id;
    EXPECT_NE(QAccessible::accessibleInterface(otherCell), nullptr);
}

// The whole program in process, on the placeholder-free parts: rows, caption,
// double-click and closing.
class Program : public ::testing::Test {
protected:
    void SetUp() override { app.window().show(); }
    velquora::app::Application app;
    QListWidget& list = *qobject_cast<QListWidget*>(app.window().unit("列表框1"));
    qt::TransparentLabel& caption = *qobject_cast<qt::TransparentLabel*>(app.window().unit("透明标签1"));
    void click(std::string_view name) {
        QWidget* w = app.window().unit(name);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
};

TEST_F(Program, StartsEmptyAndPlayBeforeOpenWritesEmptyRowAndCaption) {
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(caption.text(), "您尚未选择文件！");
    click("播放按钮");
    EXPECT_EQ(rows(list), QStringList{""});
    EXPECT_EQ(caption.text(), "");
    click("播放按钮");
    click("播放按钮");
    EXPECT_EQ(list.count(), 3);
}

TEST_F(Program, DoubleClickOnARowOnlySelectsIt) {
    for (int i = 0; i < 2; ++i) click("播放按钮");
    caption.setText("不变");
    const QRect second = list.visualItemRect(list.item(1));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_EQ(list.findChild<QLineEdit*>(), nullptr) << "no editor opened";
    EXPECT_EQ(caption.text(), "不变");

    click("从列表中删除选中项按钮");
    EXPECT_EQ(list.count(), 1);
    EXPECT_TRUE(list.selectedItems().isEmpty());
    click("从列表中删除选中项按钮");  // nothing selected: nothing removed
    EXPECT_EQ(list.count(), 1);
    click("清空播放列表按钮");
    EXPECT_EQ(list.count(), 0);
}

TEST_F(Program, ExitButtonClosesTheWindow) {
    ASSERT_TRUE(app.window().isVisible());
    click("退出按钮");
    EXPECT_FALSE(app.window().isVisible());
}

TEST(TransparentLabel, LongPathWrapsOntoWholeLinesOnly) {
    velquora::app::Application app;
    auto& label = *qobject_cast<qt::TransparentLabel*>(app.window().unit("透明标签1"));
    label.setText("/短.mp3");
    EXPECT_EQ(label.visibleLineCount(), 1);
    label.setText(QString("/很长的文件夹名称").repeated(20) + "/歌曲.mp3");
    EXPECT_EQ(label.visibleLineCount(), 2) << "56 pixels hold two lines of the 16-pixel font";
}

TEST(TransparentLabel, AssistiveTechnologyReadsItsText) {
    velquora::app::Application app;
    app.window().show();
    auto* label = app.window().unit("透明标签1");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), "您尚未选择文件！");
    qobject_cast<qt::TransparentLabel*>(label)->setText("/音乐/歌.mp3");
    EXPECT_EQ(accessible->text(QAccessible::Name), "/音乐/歌.mp3");
}

}  // namespace

namespace {

// Opening through the real dialog (found and filled in by the test) and
// playing: the row and the caption carry the path exactly as the dialog gave
// it; a cancelled dialog and a later Open change neither until Play.
TEST_F(Program, OpenThroughTheDialogThenPlay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList songs;
    for (const char* name : {"第一 首.mp3", "第二首.mid"}) {
        songs << dir.filePath(name);
        QFile f(songs.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto open = [&](std::optional<QString> file) {
        bool answered = false;
        whenDialogIsUp(
            [&](QFileDialog& d) {
                if (file) chooseFile(d, *file, 2);  // 所有文件
                else d.reject();
            },
            &answered);
        app.window().menuItem("打开")->trigger();
        ASSERT_TRUE(answered);
    };

    open(songs[0]);
    EXPECT_EQ(list.count(), 0) << "opening does not touch the playlist";
    EXPECT_EQ(caption.text(), "您尚未选择文件！");
    click("播放按钮");
    EXPECT_EQ(rows(list), QStringList{songs[0]});
    EXPECT_EQ(caption.text(), songs[0]);

    open(std::nullopt);
    click("播放按钮");
    EXPECT_EQ(rows(list), (QStringList{songs[0], songs[0]})) << "a cancelled dialog keeps the current file";

    open(songs[1]);
    EXPECT_EQ(caption.text(), songs[0]);
    click("播放按钮");
    EXPECT_EQ(rows(list), (QStringList{songs[0], songs[0], songs[1]}));
    EXPECT_EQ(caption.text(), songs[1]);
}

// The real opener hands each address to the desktop's opener (xdg-open, here
// a script that records what it was given) and returns at once.
TEST(AddressOpener, MenuItemsHandTheirAddressToTheBrowser) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath("opened.txt");
    QFile script(dir.filePath("xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(record).toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    qputenv("PATH", dir.path().toUtf8() + ":" + qgetenv("PATH"));

    velquora::app::Application app;
    struct Case {
        const char* item;
        const char* address;
    };
    const std::vector<Case> cases{{"访问官方网站", velquora::links::websiteAddress()},
                                  {"访问官方论坛", velquora::links::forumAddress()},
                                  {"访问官方网站", velquora::links::websiteAddress()}};
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        app.window().menuItem(c.item)->trigger();
        expected << QString::fromUtf8(c.address);
        // The opener runs detached; wait for it to have written its line.
        QStringList lines;
        for (int i = 0; i < 200 && lines.size() < expected.size(); ++i) {
            QTest::qWait(25);
            QFile f(record);
            if (f.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        }
        // A trailing slash is how a URL with an empty path may be written; the host is what counts.
        for (QString& line : lines) {
            if (line.endsWith('/')) line.chop(1);
        }
        QStringList wanted = expected;
        for (QString& line : wanted) {
            if (line.endsWith('/')) line.chop(1);
        }
        EXPECT_EQ(lines, wanted);
    }
}

}  // namespace

namespace {

// The assembled program with the real engine on its null output, driven
// through the real dialog and buttons. Needs a long MIDI file of the corpus.
TEST(ProgramWithEngine, PlayPauseStopAndPlaylistEditingWhilePlaying) {
    const QString song = QDir::cleanPath(
        QStringLiteral(VELQUORA_CORPUS_DIR "/jazz-soft-test-midi-files/midi/test-all-gm-percussion.mid"));
    if (!QFile::exists(song)) GTEST_SKIP() << "corpus file missing: " << song.toStdString();

    velquora::app::Application app(velquora::audio::OutputMode::kNull);
    app.window().show();
    auto& player = app.player();
    auto& list = *qobject_cast<QListWidget*>(app.window().unit("列表框1"));
    auto& caption = *qobject_cast<qt::TransparentLabel*>(app.window().unit("透明标签1"));
    auto click = [&](std::string_view name) {
        QWidget* w = app.window().unit(name);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        ASSERT_TRUE(player.waitIdle());
    };
    using velquora::platform::MediaPlayer;

    bool answered = false;
    whenDialogIsUp([&](QFileDialog& d) { chooseFile(d, song, 1); }, &answered);  // the MIDI entry
    app.window().menuItem("打开")->trigger();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(player.waitIdle());
    ASSERT_EQ(player.lastError(), "");
    EXPECT_EQ(player.state(), MediaPlayer::kStopped) << "opening does not play";

    click("播放按钮");
    EXPECT_EQ(player.state(), MediaPlayer::kPlaying);
    EXPECT_EQ(rows(list), QStringList{song});
    EXPECT_EQ(caption.text(), song);

    click("暂停按钮");
    EXPECT_EQ(player.state(), MediaPlayer::kPaused);
    click("暂停按钮");
    EXPECT_EQ(player.state(), MediaPlayer::kPlaying) << "the second click resumes";

    qobject_cast<QSlider*>(app.window().unit("滑块条1"))->setValue(20);
    list.setCurrentRow(0);
    click("从列表中删除选中项按钮");
    EXPECT_EQ(list.count(), 0);
    click("播放按钮");
    click("清空播放列表按钮");
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(player.state(), MediaPlayer::kPlaying) << "editing the playlist leaves playback alone";
    EXPECT_EQ(caption.text(), song);

    click("停止按钮");
    EXPECT_EQ(player.state(), MediaPlayer::kStopped);
    EXPECT_EQ(player.position(), 0);
}

}  // namespace

namespace {

// The player starts at the level the slider shows: the first file, played
// before the slider is touched, is as loud as after the slider has been
// moved away and back, and that is the taper's level at the slider's
// initial position (not the file's own level).
TEST(ProgramWithEngine, FirstPlaySoundsAtTheLevelTheSliderShows) {
    namespace support = velquora::support;
    constexpr double kAmplitude = 0.5;
    const std::string wav = support::writeFile(support::scratchDir() + "/正弦 440.wav",
                                               support::sineWav(44100, 2, 4.0, 440.0, kAmplitude));

    velquora::app::Application app(velquora::audio::OutputMode::kManual);
    auto& player = app.player();
    auto& slider = *qobject_cast<QSlider*>(app.window().unit("滑块条1"));
    const int initial = velquora::form::sliderRange().initial;
    ASSERT_EQ(slider.value(), initial);
    player.open(wav);
    player.playFrom(-1);
    ASSERT_TRUE(player.waitIdle());
    ASSERT_EQ(player.lastError(), "");

    // Left-channel RMS of what plays next, past any volume ramp.
    auto level = [&] {
        std::vector<float> out(2 * 8192);
        player.pull(out.data(), 4096);
        EXPECT_EQ(player.pull(out.data(), 8192), 8192u);
        double sum = 0;
        for (std::size_t i = 0; i < out.size(); i += 2) sum += double(out[i]) * out[i];
        return std::sqrt(sum / 8192.0);
    };
    const double untouched = level();
    slider.setValue(initial + 30);
    const double moved = level();
    slider.setValue(initial);
    const double back = level();

    EXPECT_GT(moved, 1.5 * back) << "the slider's handler sets the volume";
    EXPECT_NEAR(untouched, back, 0.01 * back) << "before and after touching the slider";
    EXPECT_NEAR(untouched, kAmplitude / std::sqrt(2.0) * velquora::audio::volumeGain(initial), 0.01 * back);
}

}  // namespace
