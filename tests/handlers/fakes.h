// Fakes of the unit interfaces. Every call is written to one shared log, so a
// test can assert the exact calls a handler made and their order, and each
// fake keeps the state a real unit would.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/units.h"

namespace velquora::testing {

using Log = std::vector<std::string>;

// Closing only sets a flag, so a test can go on looking at the units after the exit handler has
// run.
class FakeWindow : public platform::MainWindow {
public:
    explicit FakeWindow(Log& log) : log_(log) {}
    void close() override {
        log_.push_back("window.close");
        closed = true;
    }
    bool closed = false;

private:
    // A reference to the log of the owning FakeUnits. It also lets the const getters of the other
    // fakes record their calls, since a const method may still write through a reference.
    Log& log_;
};

// Keeps rows and selection as plain public fields: a test sets `selection` to stand for the
// person's click and reads `rows` without adding to the log.
class FakeListBox : public platform::ListBox {
public:
    explicit FakeListBox(Log& log) : log_(log) {}
    void addRow(const platform::Text& text) override {
        log_.push_back("list.addRow(" + text + ")");
        rows.push_back(text);
    }
    int currentSelection() const override {
        log_.push_back("list.currentSelection");
        return selection;
    }
    void deleteRow(int index) override {
        log_.push_back("list.deleteRow(" + std::to_string(index) + ")");
        // An index outside the list, -1 for no selection among them, is logged but removes
        // nothing. The cast keeps the comparison signed, so -1 does not turn into a huge unsigned
        // number.
        if (index >= 0 && index < static_cast<int>(rows.size())) rows.erase(rows.begin() + index);
        // The selection is dropped after each call, even one that removed nothing, so a second
        // delete needs a new selection.
        selection = kNoSelection;
    }
    void clear() override {
        log_.push_back("list.clear");
        rows.clear();
        selection = kNoSelection;
    }
    std::vector<std::string> rows;
    int selection = kNoSelection;

private:
    Log& log_;
};

// Has no setter that notifies anyone: a test writes `value` and then fires the position event
// itself.
class FakeSlider : public platform::Slider {
public:
    explicit FakeSlider(Log& log) : log_(log) {}
    int position() const override {
        log_.push_back("slider.position");
        return value;
    }
    int value = 50;

private:
    Log& log_;
};

class FakeLabel : public platform::TransparentLabel {
public:
    explicit FakeLabel(Log& log) : log_(log) {}
    void setCaption(const platform::Text& text) override {
        log_.push_back("label.setCaption(" + text + ")");
        caption = text;
    }
    // The text shown before the first play. Tests compare against this same text to prove that no
    // handler has written a caption.
    std::string caption = "您尚未选择文件！";

private:
    Log& log_;
};

// Answers each showOpen() with the next scripted answer: a path confirms it,
// nullopt cancels.
class FakeDialog : public platform::FileDialog {
public:
    explicit FakeDialog(Log& log) : log_(log) {}
    void setFilter(const platform::Text& filter) override {
        // Only the call is logged, not the long filter text; the text itself is kept in `filter`
        // for tests that check it.
        log_.push_back("dialog.setFilter");
        this->filter = filter;
    }
    bool showOpen() override {
        log_.push_back("dialog.showOpen");
        // With no scripted answer left the dialog acts as if it was cancelled, so a test that
        // forgets one sees no open call and does not crash.
        if (answers.empty()) return false;
        // Copied before pop_front(), which destroys the element that front() refers to.
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        // A cancel leaves `name` alone, so fileName() still gives the path confirmed before it.
        if (!answer) return false;
        name = *answer;
        return true;
    }
    platform::MaybeText fileName() const override {
        log_.push_back("dialog.fileName");
        return name;
    }
    std::deque<std::optional<std::string>> answers;
    platform::MaybeText name;  // absent until the first confirmation
    std::string filter;

private:
    Log& log_;
};

// A media player with the engine's state rules, but no sound: position is
// whatever the test sets.
class FakePlayer : public platform::MediaPlayer {
public:
    explicit FakePlayer(Log& log) : log_(log) {}
    void open(const platform::Text& path) override {
        log_.push_back("player.open(" + path + ")");
        // An empty path unloads: the state becomes kNothingLoaded, not kStopped. Opening a file
        // does not start it, whatever was playing before.
        loaded = path.empty() ? std::nullopt : std::optional<std::string>(path);
        currentState = loaded ? kStopped : kNothingLoaded;
        pos = 0;
    }
    void playFrom(int positionMs) override {
        log_.push_back("player.playFrom(" + std::to_string(positionMs) + ")");
        if (!loaded) return;
        // A negative position means "go on": a paused player keeps its place, while a stopped or
        // playing one starts at 0. Paused at 1234, playFrom(-1) plays from 1234; already playing
        // at 1234, it restarts.
        if (positionMs >= 0) pos = positionMs;
        else if (currentState != kPaused) pos = 0;
        currentState = kPlaying;
    }
    void followUp() override { log_.push_back("player.followUp"); }
    int state() const override {
        log_.push_back("player.state");
        return currentState;
    }
    int position() const override {
        log_.push_back("player.position");
        return pos;
    }
    void pause() override {
        log_.push_back("player.pause");
        if (currentState == kPlaying) currentState = kPaused;
    }
    void movePaused(int positionMs) override {
        log_.push_back("player.movePaused(" + std::to_string(positionMs) + ")");
        // Outside a pause the call is logged and has no effect; in a pause the state stays kPaused
        // and a negative target becomes 0.
        if (currentState == kPaused) pos = std::max(positionMs, 0);
    }
    void stop() override {
        log_.push_back("player.stop");
        if (loaded) {
            currentState = kStopped;
            pos = 0;
        }
    }
    void setVolume(int left, int right) override {
        log_.push_back("player.setVolume(" + std::to_string(left) + "," + std::to_string(right) + ")");
        volume = {left, right};
    }
    std::optional<std::string> loaded;
    int currentState = kNothingLoaded;
    int pos = 0;
    // -1 is outside the slider's range, so a test can tell an untouched volume from one set to 0.
    std::pair<int, int> volume{-1, -1};  // never set

private:
    Log& log_;
};

class FakeOpener : public platform::AddressOpener {
public:
    explicit FakeOpener(Log& log) : log_(log) {}
    void open(const platform::Text& address) override {
        log_.push_back("opener.open(" + address + ")");
        opened.push_back(address);
    }
    std::vector<std::string> opened;

private:
    Log& log_;
};

class FakeMediaControls : public platform::MediaControls {
public:
    explicit FakeMediaControls(Log& log) : log_(log) {}
    int seekTarget() const override {
        log_.push_back("media.seekTarget");
        return target;
    }
    int target = 0;

private:
    Log& log_;
};

// One main window's worth of fake units.
struct FakeUnits {
    // Calls of all the fakes land here in the order they were made, which is what lets a test
    // compare one list across units. The fakes refer to this member, so a FakeUnits should stay
    // where it was built.
    mutable Log log;
    FakeWindow window{log};
    FakeDialog dialog{log};
    FakePlayer player{log};
    FakeListBox list{log};
    FakeLabel label{log};
    FakeSlider slider{log};
    FakeOpener opener{log};
    FakeMediaControls media{log};
    // Handlers work through this bundle while the test looks at the named fakes beside it; both
    // are the same objects.
    platform::Units units{window, dialog, player, list, label, slider, opener, media};
};

}  // namespace velquora::testing
