// Soak: 10,000 random actions (fixed seed) on the real window and engine,
// dispatched through the form's own wiring: the menu item "打开" with the
// file dialog answered by the test (good and bad files, and cancels), clicks
// on Play, Pause, Stop, Delete and Clear, slider moves, row selections and
// pauses that let the null output play. After every action the window and
// the player must agree with what the actions did; at the end resident
// memory is back within 2 MiB of where it stood after a warm-up.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/qt/application.h"
#include "platform/qt/transparent_label.h"
#include "tests/hostile/fixtures.h"

namespace velquora::hostile {
namespace {

namespace fs = std::filesystem;
using audio::Engine;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The files the soak opens: two that play (short, so that they end often)
// and the bad ones a user can confirm in the dialog through "所有文件" (the
// dialog itself turns down missing files and folders).
std::vector<std::string> goodFiles() {
    std::vector<std::string> files{writeFile(scratchDir() + "/音阶.mid", midiScale(4))};
    const Bytes mp3 = sineMp3(44100, 0.6, 440.0, 0.5);
    if (!mp3.empty()) files.push_back(writeFile(scratchDir() + "/正弦 短.mp3", mp3));
    return files;
}

std::vector<std::string> badFiles() {
    const std::string s = scratchDir();
    Bytes noise(64 << 10);
    Random(7).fill(noise.data(), noise.size());
    const std::string fifo = s + "/管道.mp3";
    ::mkfifo(fifo.c_str(), 0600);
    return {writeFile(s + "/空.mp3", ""),
            writeFile(s + "/文字.mid", "这不是音乐\n"),
            writeFile(s + "/随机.mp3", noise),
            fifo,
            "/dev/zero",
            "/dev/urandom"};
}

class Soak {
public:
    Soak() : app_(audio::OutputMode::kNull), good_(goodFiles()), bad_(badFiles()) {
        app_.window().show();
        list_ = qobject_cast<QListWidget*>(app_.window().unit("列表框1"));
        slider_ = qobject_cast<QSlider*>(app_.window().unit("滑块条1"));
        caption_ = qobject_cast<qt::TransparentLabel*>(app_.window().unit("透明标签1"));
        open_ = app_.window().menuItem("打开");
    }

    bool ready() const { return list_ && slider_ && caption_ && open_; }

    // `count` random actions, checking after each one.
    void run(int count) {
        for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i) {
            act();
            check();
            if (++actions_ % 1000 == 0) {
                std::printf("%d actions\n", actions_);
                std::fflush(stdout);
            }
            if (actions_ % 500 == 0) {
                ASSERT_TRUE(app_.player().waitIdle(10000))
                    << "the engine hung after " << actions_ << " actions";
            }
        }
    }

    // Back to an empty list and a stopped player, everything settled.
    void settle() {
        click("停止按钮");
        click("清空播放列表按钮");
        rows_ = 0;
        ASSERT_TRUE(app_.player().waitIdle(10000));
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        malloc_trim(0);
    }

    int actions() const { return actions_; }
    int playingSeen() const { return playingSeen_; }

private:
    void click(const char* name) {
        QWidget* w = app_.window().unit(name);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    // Chooses "打开" and answers the dialog: a file, or a cancel.
    void openThroughDialog(const std::string* path) {
        bool answered = false;
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {  // not up yet
                QTimer::singleShot(1, answer);
                return;
            }
            answered = true;
            if (path) {
                // Typed into the name box and confirmed, as a user would: the
                // dialog's own checks apply. (selectFile() leaves the box alone
                // while it has the focus.)
                dialog->selectFile(QString::fromStdString(*path));
                if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                    name->setText(QString::fromStdString(*path));
                }
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);  // the Open button
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "the dialog did not take " << *path
                                  << " (selected: " << dialog->selectedFiles().join("|").toStdString() << ")";
                    dialog->reject();
                }
            } else {
                dialog->reject();
            }
        };
        QTimer::singleShot(0, answer);
        open_->trigger();
        ASSERT_TRUE(answered);
    }

    void act() {
        const auto roll = random_.below(100);
        if (roll < 8) {
            openThroughDialog(&good_[random_.below(good_.size())]);
        } else if (roll < 14) {
            openThroughDialog(&bad_[random_.below(bad_.size())]);
        } else if (roll < 16) {
            openThroughDialog(nullptr);
        } else if (roll < 30) {
            click("播放按钮");
            ++rows_;
            const QString file = QString::fromStdString(app_.units().通用对话框1.fileName().value_or(""));
            EXPECT_EQ(list_->item(list_->count() - 1)->text(), file);
            EXPECT_EQ(caption_->text(), file);
        } else if (roll < 44) {
            click("暂停按钮");
        } else if (roll < 52) {
            click("停止按钮");
        } else if (roll < 64) {
            slider_->setValue(static_cast<int>(random_.below(101)));
        } else if (roll < 72) {
            if (list_->count() > 0) list_->setCurrentRow(static_cast<int>(random_.below(list_->count())));
        } else if (roll < 80) {
            if (list_->currentRow() >= 0 && !list_->selectedItems().isEmpty()) --rows_;
            click("从列表中删除选中项按钮");
        } else if (roll < 83) {
            click("清空播放列表按钮");
            rows_ = 0;
        } else {
            QTest::qWait(static_cast<int>(random_.below(15)));  // let it play
        }
    }

    void check() {
        Engine& player = app_.player();
        const int state = player.state();
        if (state == Engine::kPlaying) ++playingSeen_;
        EXPECT_GE(state, 0);
        EXPECT_LE(state, 3);
        const int position = player.position();
        EXPECT_GE(position, 0);
        const std::int64_t length = player.lengthMs();
        if (length >= 0) {
            EXPECT_LE(position, length);
        }
        EXPECT_EQ(list_->count(), rows_) << "after action " << actions_;
    }

    app::Application app_;
    std::vector<std::string> good_;
    std::vector<std::string> bad_;
    QListWidget* list_ = nullptr;
    QSlider* slider_ = nullptr;
    qt::TransparentLabel* caption_ = nullptr;
    QAction* open_ = nullptr;
    Random random_{20261213};
    int rows_ = 0;
    int actions_ = 0;
    int playingSeen_ = 0;  // checks that found the player playing
};

TEST(Soak, TenThousandRandomActions) {
    Soak soak;
    ASSERT_TRUE(soak.ready());
    soak.run(1000);  // warm-up: SoundFont, decoder, dialog and fonts all loaded
    ASSERT_NO_FATAL_FAILURE(soak.settle());
    const std::int64_t baseline = residentBytes();
    soak.run(10000);
    ASSERT_NO_FATAL_FAILURE(soak.settle());
    const std::int64_t after = residentBytes();
    std::printf("resident memory: %.2f MiB after warm-up, %.2f MiB after %d actions; playing at %d checks\n",
                baseline / 1048576.0, after / 1048576.0, soak.actions(), soak.playingSeen());
    EXPECT_GT(soak.playingSeen(), 1000) << "the soak hardly ever played anything";
    if (kAddressSanitizer) return;  // the sanitizer's quarantine holds freed memory
    EXPECT_LE(after - baseline, 2 << 20) << "memory grew";
}

}  // namespace
}  // namespace velquora::hostile

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    velquora::app::setUpApplication();
    return RUN_ALL_TESTS();
}
