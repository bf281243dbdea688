// The handlers, driven through the form's wiring table against fake units.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "form/events.h"
#include "form/form.h"
#include "fakes.h"
#include "links/links.h"
#include "playback/playback.h"

namespace velquora {
namespace {

using form::Handler;
using testing::FakeUnits;
using testing::Log;

// The expected filter written out in full: descriptions and patterns in turn, separated by bars.
// It is a copy on purpose, so that a change to the text in the playback code shows up as a
// failure.
const char* const kFilter =
    "Velquora播放器支持的文件（*.mp3）|*.mp3|Velquora播放器支持的文件（*.mid）|*.mid|所有文件|*.*";

// Dispatches the handler that the wiring table binds to (source, event), as
// the toolkit layer does.
void fire(const Events& events, std::string_view source, form::Event event) {
    const std::optional<form::Handler> handler = form::handlerFor(source, event);
    // FAIL() returns from this function only. The missing handler is not dispatched, and the
    // calling test goes on and may report more failures.
    if (!handler) FAIL() << "nothing wired to " << source;
    events.dispatch(*handler);
}
void click(const Events& e, std::string_view unit) { fire(e, unit, form::Event::Clicked); }
void choose(const Events& e, std::string_view item) { fire(e, item, form::Event::Chosen); }
void slide(FakeUnits& f, const Events& e, int value) {
    // The value is set before the event because the event carries none: the handler reads the
    // slider itself.
    f.slider.value = value;
    fire(e, "滑块条1", form::Event::PositionChanged);
}

// Each handler's calls, in order, from a known state.
struct CallCase {
    // `given` may be null when the fresh units will do. `when` is called without a check and must
    // be set.
    const char* name;
    std::function<void(FakeUnits&)> given;
    std::function<void(FakeUnits&, const Events&)> when;
    Log calls;
};

// Compares the whole log, so an extra, missing or swapped call fails the case, even one that would
// leave the same final state. The handlers' repeated reads, such as the slider asked twice for one
// move, are part of what is pinned down.
TEST(Handlers, MakeExactlyTheirCallsInOrder) {
    const std::string website = links::websiteAddress();
    const std::string forum = links::forumAddress();
    const std::vector<CallCase> cases = {
        {"open confirmed", [](FakeUnits& f) { f.dialog.answers = {"/音乐/a b.mp3"}; },
         [](FakeUnits&, const Events& e) { choose(e, "打开"); },
         {"dialog.setFilter", "dialog.showOpen", "dialog.fileName", "player.open(/音乐/a b.mp3)"}},
        {"open cancelled", [](FakeUnits& f) { f.dialog.answers = {std::nullopt}; },
         [](FakeUnits&, const Events& e) { choose(e, "打开"); }, {"dialog.setFilter", "dialog.showOpen"}},
        {"play", [](FakeUnits& f) { f.dialog.name = "/x.mid"; },
         [](FakeUnits&, const Events& e) { click(e, "播放按钮"); },
         {"player.playFrom(-1)", "player.followUp", "dialog.fileName", "list.addRow(/x.mid)", "dialog.fileName",
          "label.setCaption(/x.mid)"}},
        {"pause while playing",
         [](FakeUnits& f) {
             // Set up on the fake player itself, not through handlers, so that the case depends on
             // the one handler it tests.
             f.player.open("/x.mp3");
             f.player.playFrom(-1);
             f.log.clear();
         },
         [](FakeUnits&, const Events& e) { click(e, "暂停按钮"); }, {"player.state", "player.pause"}},
        {"pause while paused resumes from the reported position",
         [](FakeUnits& f) {
             f.player.open("/x.mp3");
             f.player.playFrom(-1);
             // Set while playing, since playFrom(-1) on a stopped player puts the position back to
             // 0. The handler must then ask for it and pass on 1234 rather than -1.
             f.player.pos = 1234;
             f.player.pause();
             f.log.clear();
         },
         [](FakeUnits&, const Events& e) { click(e, "暂停按钮"); },
         {"player.state", "player.position", "player.playFrom(1234)"}},
        {"stop", nullptr, [](FakeUnits&, const Events& e) { click(e, "停止按钮"); }, {"player.stop"}},
        {"slider reads twice, sets both levels", nullptr, [](FakeUnits& f, const Events& e) { slide(f, e, 37); },
         {"slider.position", "slider.position", "player.setVolume(37,37)"}},
        {"delete selected", [](FakeUnits& f) { f.list.selection = 2; },
         [](FakeUnits&, const Events& e) { click(e, "从列表中删除选中项按钮"); },
         {"list.currentSelection", "list.deleteRow(2)"}},
        {"delete with nothing selected passes the no-selection value on", nullptr,
         [](FakeUnits&, const Events& e) { click(e, "从列表中删除选中项按钮"); },
         {"list.currentSelection", "list.deleteRow(-1)"}},
        {"clear", nullptr, [](FakeUnits&, const Events& e) { click(e, "清空播放列表按钮"); }, {"list.clear"}},
        {"website", nullptr, [](FakeUnits&, const Events& e) { choose(e, "访问官方网站"); },
         {"opener.open(" + website + ")"}},
        {"forum", nullptr, [](FakeUnits&, const Events& e) { choose(e, "访问官方论坛"); },
         {"opener.open(" + forum + ")"}},
        {"exit", nullptr, [](FakeUnits&, const Events& e) { click(e, "退出按钮"); }, {"window.close"}},
        // A seek from the media controls keeps a pause a pause.
        {"seek while playing plays on from the target",
         [](FakeUnits& f) {
             f.player.open("/x.mp3");
             f.player.playFrom(-1);
             // Differs from the playing position of 0, so the number in the expected call can only
             // have come from the media controls.
             f.media.target = 20000;
         },
         [](FakeUnits&, const Events& e) { fire(e, form::kMediaControls, form::Event::Seek); },
         {"media.seekTarget", "player.state", "player.playFrom(20000)"}},
        {"seek while paused moves the paused player",
         [](FakeUnits& f) {
             f.player.open("/x.mp3");
             f.player.playFrom(-1);
             // The pause is what picks the other branch: the same event and target now give
             // movePaused(20000), which leaves the player paused, where playFrom would start it.
             f.player.pause();
             f.media.target = 20000;
         },
         [](FakeUnits&, const Events& e) { fire(e, form::kMediaControls, form::Event::Seek); },
         {"media.seekTarget", "player.state", "player.movePaused(20000)"}},
        {"seek while stopped starts nothing",
         [](FakeUnits& f) {
             // Opened but not played, which leaves the state at kStopped. The handler still reads
             // the target and the state, then makes no call that changes anything.
             f.player.open("/x.mp3");
             f.media.target = 20000;
         },
         [](FakeUnits&, const Events& e) { fire(e, form::kMediaControls, form::Event::Seek); },
         {"media.seekTarget", "player.state"}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUnits f;
        if (c.given) c.given(f);
        // Removes the calls made by the setup. It comes before Events is built, so a unit call
        // made during that construction would show up in the comparison too.
        f.log.clear();
        Events events(f.units);
        c.when(f, events);
        EXPECT_EQ(f.log, c.calls);
    }
}

TEST(Handlers, OpenSetsTheFilterBeforeEveryShowing) {
    FakeUnits f;
    Events e(f.units);
    // One confirmed and one cancelled showing: the filter has to be set in both, before the answer
    // is known.
    f.dialog.answers = {"/a.mp3", std::nullopt};
    choose(e, "打开");
    EXPECT_EQ(f.dialog.filter, kFilter);
    // Emptied so that the next check can't pass on the text left from the first showing.
    f.dialog.filter.clear();
    choose(e, "打开");
    EXPECT_EQ(f.dialog.filter, kFilter);
    // The std::string makes this a comparison of contents, not of two pointers.
    EXPECT_EQ(playback::kOpenFilter, std::string(kFilter));
}

// What a person sees after a sequence of actions.
struct Outcome {
    // These are the values held by the fakes at the end, with no regard to which calls led there;
    // the exact calls are the matter of the test above.
    std::vector<std::string> rows;
    std::string caption;
    std::optional<std::string> loaded;
    int state;
    int position;
};

struct Scenario {
    const char* name;
    std::function<void(FakeUnits&, const Events&)> actions;
    Outcome expected;
};

// Runs whole sequences through the same wiring, where the state left by one handler decides what
// the next one does. That works because the fakes keep their state between calls, and an error in
// how two handlers fit together shows here even if each one alone makes the right calls.
TEST(Handlers, UseScenarios) {
    using P = platform::MediaPlayer;
    // Paths with spaces and Chinese characters, which must reach the row, the caption and the
    // player unchanged. The scenarios capture both strings by reference, so these must live as
    // long as the list below.
    const std::string a = "/home/用户/我的 音乐/a.mp3";
    const std::string b = "/home/用户/b.mid";
    const std::vector<Scenario> scenarios = {
        {"nothing happened yet", [](FakeUnits&, const Events&) {},
         {{}, "您尚未选择文件！", std::nullopt, P::kNothingLoaded, 0}},
        {"play before any open writes an empty row and caption",
         [](FakeUnits&, const Events& e) { click(e, "播放按钮"); }, {{""}, "", std::nullopt, P::kNothingLoaded, 0}},
        {"open does not play or write anything",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
         },
         {{}, "您尚未选择文件！", a, P::kStopped, 0}},
        {"three plays leave three identical rows",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
             // Each play adds a row without looking for an equal one. The second and third also
             // restart the playing file, so the position is 0 at the end.
             for (int i = 0; i < 3; ++i) click(e, "播放按钮");
         },
         {{a, a, a}, a, a, P::kPlaying, 0}},
        {"open while playing replaces the file; row and caption wait for play",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a, b};
             choose(e, "打开");
             click(e, "播放按钮");
             // The second open loads b and leaves the player stopped, while the row and the
             // caption still show a, because only a play writes them.
             choose(e, "打开");
         },
         {{a}, a, b, P::kStopped, 0}},
        {"cancel after an open keeps everything",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a, std::nullopt};
             choose(e, "打开");
             click(e, "播放按钮");
             // The cancelled dialog makes no player call, so a stays loaded and playing. The play
             // after it finds the old name still in the dialog and adds a second row for a.
             choose(e, "打开");
             click(e, "播放按钮");
         },
         {{a, a}, a, a, P::kPlaying, 0}},
        {"pause twice resumes where it paused",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
             click(e, "播放按钮");
             // The fake has no clock, so the test moves the position by hand. The first click
             // pauses at 5000, the second reads 5000 back and plays from there.
             f.player.pos = 5000;
             click(e, "暂停按钮");
             click(e, "暂停按钮");
         },
         {{a}, a, a, P::kPlaying, 5000}},
        {"pause after stop plays again from the start",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
             click(e, "播放按钮");
             f.player.pos = 5000;
             // Stop puts the position back to 0, so the 5000 set above is gone when the pause
             // button starts the file again.
             click(e, "停止按钮");
             click(e, "暂停按钮");
         },
         {{a}, a, a, P::kPlaying, 0}},
        {"pause and stop with nothing loaded are harmless",
         [](FakeUnits&, const Events& e) {
             // One click before the stop and one after it: in neither case may the handler bring
             // the player out of kNothingLoaded.
             click(e, "暂停按钮");
             click(e, "停止按钮");
             click(e, "暂停按钮");
         },
         {{}, "您尚未选择文件！", std::nullopt, P::kNothingLoaded, 0}},
        {"delete with no selection keeps every row",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
             click(e, "播放按钮");
             click(e, "播放按钮");
             // No row was ever selected, so -1 reaches deleteRow and both rows stay.
             click(e, "从列表中删除选中项按钮");
         },
         {{a, a}, a, a, P::kPlaying, 0}},
        {"delete the selected row, playback untouched",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a, b};
             choose(e, "打开");
             click(e, "播放按钮");
             choose(e, "打开");
             click(e, "播放按钮");
             // Selected only after both plays, as the person would do it. Removing row 0, the
             // entry for a, leaves b, which is also the file still playing: the list does not
             // drive the player.
             f.list.selection = 0;
             click(e, "从列表中删除选中项按钮");
         },
         {{b}, b, b, P::kPlaying, 0}},
        {"clear while playing, then play starts a new list",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
             click(e, "播放按钮");
             click(e, "播放按钮");
             click(e, "清空播放列表按钮");
             // Checked halfway, because the play that follows adds a row and would hide a list
             // that was not emptied. The player has to be still playing at this point.
             EXPECT_TRUE(f.list.rows.empty());
             EXPECT_EQ(f.player.currentState, P::kPlaying);
             click(e, "播放按钮");
         },
         {{a}, a, a, P::kPlaying, 0}},
        {"links while playing change nothing in the window",
         [&](FakeUnits& f, const Events& e) {
             f.dialog.answers = {a};
             choose(e, "打开");
             click(e, "播放按钮");
             choose(e, "访问官方网站");
             choose(e, "访问官方论坛");
             choose(e, "访问官方网站");
             // Counts the openings, since the outcome below shows only that the player, the list
             // and the caption were left alone and would be the same if no link had opened.
             EXPECT_EQ(f.opener.opened.size(), 3u);
         },
         {{a}, a, a, P::kPlaying, 0}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Fresh units for each scenario, so no rows, answers or player state carry over and the
        // order of the table does not matter.
        FakeUnits f;
        Events events(f.units);
        s.actions(f, events);
        EXPECT_EQ(f.list.rows, s.expected.rows);
        EXPECT_EQ(f.label.caption, s.expected.caption);
        // Compares optionals: std::nullopt stands for nothing loaded, which is different from a
        // loaded path.
        EXPECT_EQ(f.player.loaded, s.expected.loaded);
        EXPECT_EQ(f.player.currentState, s.expected.state);
        EXPECT_EQ(f.player.pos, s.expected.position);
        // No scenario uses the exit button, so a closed window would mean an event reached the
        // wrong handler.
        EXPECT_FALSE(f.window.closed);
    }
}

TEST(Handlers, SliderSetsEqualLevelsAcrossItsRange) {
    FakeUnits f;
    Events e(f.units);
    EXPECT_EQ(f.player.volume, std::make_pair(-1, -1)) << "the initial position is applied only on a move";
    // Both ends, their neighbours and the middle. A level that was scaled, rounded or given to one
    // side only would differ from the expected pair, such as (99, 99) for 99.
    for (int v : {0, 1, 50, 99, 100}) {
        slide(f, e, v);
        EXPECT_EQ(f.player.volume, std::make_pair(v, v));
    }
}

// Recognises a handler by the first unit call it makes, so the test need not name handlers. Events
// meant to share a handler are listed with the same first call.
TEST(Wiring, EveryEventReachesItsOwnHandlerOnce) {
    // Each wired event makes a distinct first call on the units.
    using form::Event;
    struct Row {
        std::string_view source;
        Event event;
        std::string firstCall;
    };
    // Must outlive `rows`, whose entries keep only a view of this string.
    const std::string media(form::kMediaControls);
    const std::vector<Row> rows = {
        {"打开", Event::Chosen, "dialog.setFilter"},
        {"播放按钮", Event::Clicked, "player.playFrom(-1)"},
        {"暂停按钮", Event::Clicked, "player.state"},
        {"停止按钮", Event::Clicked, "player.stop"},
        {"滑块条1", Event::PositionChanged, "slider.position"},
        {"从列表中删除选中项按钮", Event::Clicked, "list.currentSelection"},
        {"清空播放列表按钮", Event::Clicked, "list.clear"},
        {"访问官方网站", Event::Chosen, "opener.open(" + std::string(links::websiteAddress()) + ")"},
        {"访问官方论坛", Event::Chosen, "opener.open(" + std::string(links::forumAddress()) + ")"},
        {"退出按钮", Event::Clicked, "window.close"},
        // The media controls reach the handlers of the buttons that do the same.
        {media, Event::Play, "player.playFrom(-1)"},
        {media, Event::PlayPause, "player.state"},
        {media, Event::Pause, "player.state"},
        {media, Event::Stop, "player.stop"},
        {media, Event::Quit, "window.close"},
        // Seeking has a handler of its own: no button seeks.
        {media, Event::Seek, "media.seekTarget"},
    };
    // Equal sizes, together with the check that each listed pair is bound exactly once, mean the
    // wiring table has no entry that is absent here. A new wiring row therefore needs a row in
    // this table.
    ASSERT_EQ(form::wiring().size(), rows.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " " + std::to_string(static_cast<int>(row.event)));
        FakeUnits f;
        Events e(f.units);
        int bound = 0;
        // Walks the whole table instead of using fire(), which takes a single handler from the
        // lookup and so could not show a pair that is bound twice.
        for (const form::Wiring& w : form::wiring()) {
            if (w.source != row.source || w.event != row.event) continue;
            ++bound;
            e.dispatch(w.handler);
        }
        EXPECT_EQ(bound, 1);
        // Ends the test when nothing was called, because front() on an empty log is undefined.
        ASSERT_FALSE(f.log.empty());
        EXPECT_EQ(f.log.front(), row.firstCall);
    }
}

// A media-control event from afar keeps its usual meaning: the adapter asks
// form::mediaControlApplies() and only then fires the row, as each platform's
// adapter does. What the person then sees and hears, from each player state.
TEST(MediaControls, KeepTheirMeaningInEveryPlayerState) {
    using form::Event;
    using platform::MediaPlayer;
    // The state the player is put in before the event. It is kept apart from the player's own
    // state constants, which the cases use for the expected result.
    enum class Given { NothingLoaded, Stopped, Playing, Paused };
    struct Case {
        Event event;
        Given given;
        int state;                      // afterwards
        int position;                   // afterwards
        std::vector<std::string> rows;  // afterwards
        std::string caption;            // afterwards
        bool closed = false;
    };
    const std::string file = "/音乐/a b.mp3";
    // The caption of untouched units. The setup drives the player directly and writes no row or
    // caption, so a case with `none` and `noRows` says the event wrote neither.
    const std::string none = "您尚未选择文件！";
    const std::vector<std::string> noRows;
    const std::vector<std::string> oneRow{file};
    // Each case gives event, starting state, then the state, position, rows and caption expected
    // after it. Position tells apart results that look alike: Play from Paused ends at 1234
    // because a pause is continued, and Play while Playing stays at 1234 because a restart would
    // have put it at 0.
    const std::vector<Case> cases = {
        // Play: 播放按钮's doing (row, caption), but never a restart of what plays.
        {Event::Play, Given::NothingLoaded, MediaPlayer::kNothingLoaded, 0, noRows, none},
        {Event::Play, Given::Stopped, MediaPlayer::kPlaying, 0, oneRow, file},
        {Event::Play, Given::Paused, MediaPlayer::kPlaying, 1234, oneRow, file},
        {Event::Play, Given::Playing, MediaPlayer::kPlaying, 1234, noRows, none},
        // PlayPause: 暂停按钮's doing; from stopped it starts at the beginning.
        {Event::PlayPause, Given::NothingLoaded, MediaPlayer::kNothingLoaded, 0, noRows, none},
        {Event::PlayPause, Given::Stopped, MediaPlayer::kPlaying, 0, noRows, none},
        {Event::PlayPause, Given::Paused, MediaPlayer::kPlaying, 1234, noRows, none},
        {Event::PlayPause, Given::Playing, MediaPlayer::kPaused, 1234, noRows, none},
        // Pause: only ever pauses (暂停按钮 would start a stopped file).
        {Event::Pause, Given::NothingLoaded, MediaPlayer::kNothingLoaded, 0, noRows, none},
        {Event::Pause, Given::Stopped, MediaPlayer::kStopped, 0, noRows, none},
        {Event::Pause, Given::Paused, MediaPlayer::kPaused, 1234, noRows, none},
        {Event::Pause, Given::Playing, MediaPlayer::kPaused, 1234, noRows, none},
        // Stop.
        {Event::Stop, Given::NothingLoaded, MediaPlayer::kNothingLoaded, 0, noRows, none},
        {Event::Stop, Given::Stopped, MediaPlayer::kStopped, 0, noRows, none},
        {Event::Stop, Given::Paused, MediaPlayer::kStopped, 0, noRows, none},
        {Event::Stop, Given::Playing, MediaPlayer::kStopped, 0, noRows, none},
        // Quit: 退出按钮, whatever plays.
        {Event::Quit, Given::NothingLoaded, MediaPlayer::kNothingLoaded, 0, noRows, none, true},
        {Event::Quit, Given::Playing, MediaPlayer::kPlaying, 1234, noRows, none, true},
        // Seek (to 20 s): moves what plays or is paused, and keeps its state;
        // a stopped file is not started.
        {Event::Seek, Given::NothingLoaded, MediaPlayer::kNothingLoaded, 0, noRows, none},
        {Event::Seek, Given::Stopped, MediaPlayer::kStopped, 0, noRows, none},
        {Event::Seek, Given::Paused, MediaPlayer::kPaused, 20000, noRows, none},
        {Event::Seek, Given::Playing, MediaPlayer::kPlaying, 20000, noRows, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("event " + std::to_string(static_cast<int>(c.event)) + " from state " +
                     std::to_string(static_cast<int>(c.given)));
        FakeUnits f;
        Events e(f.units);
        if (c.given != Given::NothingLoaded) {
            // The play handler takes the row and caption text from the dialog, not from the
            // player, so the name has to be there as if the file had been chosen in it.
            f.dialog.name = file;
            f.player.open(file);
        }
        if (c.given == Given::Playing || c.given == Given::Paused) {
            f.player.playFrom(-1);
            // After playFrom(-1), which sets the position to 0, and before the pause, which keeps
            // it. Playing and Paused thus both start at 1234.
            f.player.pos = 1234;
        }
        if (c.given == Given::Paused) f.player.pause();
        // Set for each event, though only Seek reads it: if another event moved to the target, the
        // position would be 20000 instead of 0 or 1234.
        f.media.target = 20000;
        f.log.clear();

        // The state is read from the field, not through state(), which would write to the log and
        // break the check that a refused event reaches no unit.
        if (form::mediaControlApplies(c.event, f.player.currentState)) {
            fire(e, form::kMediaControls, c.event);
        } else {
            EXPECT_TRUE(f.log.empty()) << "nothing reaches the units";
        }
        // Checked after refused events as well: their cases expect the starting values, so Pause
        // on a stopped file must leave kStopped and 0.
        EXPECT_EQ(f.player.currentState, c.state);
        EXPECT_EQ(f.player.pos, c.position);
        EXPECT_EQ(f.list.rows, c.rows);
        EXPECT_EQ(f.label.caption, c.caption);
        EXPECT_EQ(f.window.closed, c.closed);
    }
}

}  // namespace
}  // namespace velquora
