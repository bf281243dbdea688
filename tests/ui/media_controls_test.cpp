// The desktop's media controls (platform/qt/mpris): what each request does,
// read against fake player getters, and the program's wiring of them. The
// session bus itself is the end-to-end suite's (tests/e2e/media_controls.py).
#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QListWidget>
#include <QSlider>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "app/qt/application.h"
#include "platform/qt/media_controls.h"
#include "platform/units.h"
#include "tests/ui/qt_printers.h"

namespace {

namespace form = velquora::form;
namespace qt = velquora::qt;
using velquora::platform::MediaPlayer;

// What the adapter reads, held here.
struct FakePlayer {
    int state = MediaPlayer::kNothingLoaded;
    int positionMs = 0;
    // In milliseconds; -1 stands for a length that is not known.
    std::int64_t lengthMs = -1;
    std::string file;
    int volume = 50;
    qt::MediaControls::Tags tags;
    // The tests here change neither this nor the picture; both are held because the adapter's
    // Player takes a getter for each.
    std::uint64_t jumps = 0;
    std::shared_ptr<const std::string> picture;

    // The functions are matched by position, and several return plain integers, so swapping two
    // could still compile. They capture this: a field changed later is seen at the next read, and
    // the fake must outlive the controls, which is why each test declares it first.
    qt::MediaControls::Player getters() {
        return {[this] { return state; }, [this] { return positionMs; }, [this] { return lengthMs; },
                [this] { return file; },  [this] { return volume; },     [this](int v) { volume = v; },
                [this] { return tags; },  [this] { return jumps; },      [this] { return picture; }};
    }
};

qt::MediaControls::Identity identity() {
    return {QStringLiteral("velquora-test"), QStringLiteral("测试"), QStringLiteral("com.example.test")};
}

// Each request raises its event, on its own row's slot, exactly when it
// means something in the player's state.
TEST(MediaControls, RaiseEachEventOnlyWhereItApplies) {
    FakePlayer player;
    qt::MediaControls controls(nullptr, identity(), player.getters());
    std::vector<form::Event> raised;
    const std::vector<form::Event> events{form::Event::Play, form::Event::PlayPause, form::Event::Pause,
                                          form::Event::Stop, form::Event::Quit, form::Event::Seek};
    for (form::Event e : events) {
        // Each slot records its own event, so a request that reaches another row's slot leaves the
        // wrong value in the list, not just a count.
        ASSERT_TRUE(controls.connectEvent(form::kMediaControls, e, [&raised, e] { raised.push_back(e); }));
    }
    // Four states by six events, 24 combinations, each starting from an empty list.
    for (int state :
         {MediaPlayer::kNothingLoaded, MediaPlayer::kPlaying, MediaPlayer::kPaused, MediaPlayer::kStopped}) {
        for (form::Event e : events) {
            SCOPED_TRACE("state " + std::to_string(state) + ", event " + std::to_string(int(e)));
            player.state = state;
            raised.clear();
            controls.command(e);
            // The expected answer comes from the form's own rule, so this loop shows that
            // command() agrees with that rule. What the rule says is pinned separately by the
            // fixed cases after the loop.
            const std::vector<form::Event> expected = form::mediaControlApplies(e, state)
                                                          ? std::vector<form::Event>{e}
                                                          : std::vector<form::Event>{};
            EXPECT_EQ(raised, expected);
        }
    }
    // Spot checks of what that table means.
    player.state = MediaPlayer::kPlaying;
    // The last combination of the loop may have left an entry behind. The Pause check below needs
    // no clearing, because the Play check has just required an empty list.
    raised.clear();
    controls.command(form::Event::Play);
    EXPECT_TRUE(raised.empty()) << "Play while playing starts nothing over";
    player.state = MediaPlayer::kStopped;
    controls.command(form::Event::Pause);
    EXPECT_TRUE(raised.empty()) << "Pause while stopped plays nothing";

    // Nothing else is theirs.
    EXPECT_FALSE(controls.connectEvent("播放按钮", form::Event::Play, [] {}));
    EXPECT_FALSE(controls.connectEvent(form::kMediaControls, form::Event::Clicked, [] {}));
    EXPECT_FALSE(controls.connectEvent(form::kMediaControls, form::Event::PositionChanged, [] {}));
}

// Seek and SetPosition as MPRIS 2.2 says, at 10 s into a 30 s file: the
// target they raise Seek with (in ms), or Stop for a Seek beyond the end
// (Next, with no next track), or nothing. CanSeek needs a known length.
TEST(MediaControls, SeekAndSetPositionFollowMpris) {
    FakePlayer player;
    qt::MediaControls controls(nullptr, identity(), player.getters());
    std::vector<std::pair<form::Event, int>> raised;
    for (form::Event e : {form::Event::Seek, form::Event::Stop}) {
        // seekTarget() is read inside the callback, at the moment the event is raised, as a
        // handler would read it. Stop is recorded with it too, and the table expects 0 there.
        ASSERT_TRUE(controls.connectEvent(form::kMediaControls, e,
                                          [&, e] { raised.emplace_back(e, controls.seekTarget()); }));
    }
    EXPECT_FALSE(controls.canSeek()) << "nothing loaded";
    // One second forward, with nothing loaded and the length still -1.
    controls.seek(1000000);
    EXPECT_TRUE(raised.empty());

    player.file = "/音乐/a.mp3";
    player.state = MediaPlayer::kPlaying;
    // Read only after a file and a playing state are set, because with nothing loaded the id is
    // the NoTrack path. The file stays the same through the cases below, so this id stays valid
    // for all of them.
    const QString track = controls.metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    // Adding the current position of 10000000 microseconds to this maximum would overflow a signed
    // 64-bit sum. The case that uses it demands Stop, not a wrapped negative target that would
    // look like a seek to the start.
    constexpr qlonglong kMax = std::numeric_limits<qlonglong>::max();
    constexpr qlonglong kMin = std::numeric_limits<qlonglong>::min();
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<std::pair<form::Event, int>> raised;
    };
    // Requests are in microseconds and targets in milliseconds: from 10000 ms, a seek by 5000000
    // gives 15000, and one by -2500000 gives 7500.
    const auto seekTo = [](int ms) { return std::vector<std::pair<form::Event, int>>{{form::Event::Seek, ms}}; };
    const std::vector<std::pair<form::Event, int>> stops{{form::Event::Stop, 0}};
    // The end itself is still a valid target: 20000000 from 10 s lands on 30000 ms, and one
    // microsecond more stops. setPosition is absolute and stricter: below 0 or past the length it
    // is ignored, where seek goes to 0 or stops. A track id that is not the current one is ignored
    // as well, so a late request cannot move a newer file.
    const std::vector<Case> cases = {
        {"forward", [&] { controls.seek(5000000); }, seekTo(15000)},
        {"back", [&] { controls.seek(-2500000); }, seekTo(7500)},
        {"to the very end", [&] { controls.seek(20000000); }, seekTo(30000)},
        {"before the start goes to 0", [&] { controls.seek(-60000000); }, seekTo(0)},
        {"beyond the end stops", [&] { controls.seek(20000001); }, stops},
        {"far beyond the end stops", [&] { controls.seek(kMax); }, stops},
        {"far before the start", [&] { controls.seek(kMin); }, seekTo(0)},
        {"set position", [&] { controls.setPosition(track, 20000000); }, seekTo(20000)},
        {"set position to the end", [&] { controls.setPosition(track, 30000000); }, seekTo(30000)},
        {"set position beyond the length", [&] { controls.setPosition(track, 30000001); }, {}},
        {"set position before 0", [&] { controls.setPosition(track, -1); }, {}},
        {"set position for another track",
         [&] { controls.setPosition(QStringLiteral("/com/velquora/player/track/999"), 20000000); }, {}},
    };
    for (int state : {MediaPlayer::kPlaying, MediaPlayer::kPaused, MediaPlayer::kStopped}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in state " + std::to_string(state));
            player.state = state;
            player.positionMs = 10000;
            // Must be set again for every case, since the second half of the previous one left the
            // length at -1.
            player.lengthMs = 30000;
            raised.clear();
            c.call();
            // A stopped file is neither moved nor stopped again.
            EXPECT_EQ(raised, state == MediaPlayer::kStopped ? decltype(raised){} : c.raised);
            player.lengthMs = -1;  // a length not known (yet)
            EXPECT_FALSE(controls.canSeek());
            // The first call may have raised something, and the second must be judged on its own.
            raised.clear();
            // The same request again with the length unknown. Even a seek backwards, or a position
            // for the right track, now raises nothing.
            c.call();
            EXPECT_TRUE(raised.empty()) << "no seeking without a length";
        }
    }
    player.lengthMs = 30000;
    // The loop ended in the stopped state, so this separates the two rules: canSeek() follows the
    // length alone, while the requests themselves also depend on the state.
    EXPECT_TRUE(controls.canSeek()) << "stopped, with a known length";
}

// Volume 0.0-1.0 onto the slider's nearest position and back.
TEST(MediaControls, VolumeIsTheSliderPosition) {
    FakePlayer player;
    qt::MediaControls controls(nullptr, identity(), player.getters());
    struct Case {
        double volume;
        int position;
    };
    // NaN compares false with both bounds, so a clamp written as comparisons can let it through,
    // and converting it to an integer is undefined in C++. The table expects position 100 after
    // it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.334 and 0.336 show rounding to the nearest position: 33.4 becomes 33 and 33.6 becomes 34,
    // where truncation would give 33 for both. Values outside 0.0-1.0 end at the nearer limit.
    for (const Case& c : std::vector<Case>{
             {0.0, 0}, {1.0, 100}, {0.334, 33}, {0.336, 34}, {-0.5, 0}, {7.0, 100}, {nan, 100}}) {
        SCOPED_TRACE(c.volume);
        controls.setVolume(c.volume);
        EXPECT_EQ(player.volume, c.position);
    }
    player.volume = 37;
    // 37 / 100. The comparison allows a few units in the last place, because 0.37 has no exact
    // binary form.
    EXPECT_DOUBLE_EQ(controls.volume(), 0.37);
}

// The file's tags name the track where it has them; the title falls back on
// the file's name, and an absent artist or album is left out.
TEST(MediaControls, MetadataCarriesTheFilesTags) {
    FakePlayer player;
    qt::MediaControls controls(nullptr, identity(), player.getters());
    player.file = "/音乐/01 track.flac";
    player.state = MediaPlayer::kPlaying;
    // In the order title, artist, album.
    player.tags = {"晨光", "李四", "第一张"};
    QVariantMap meta = controls.metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("晨光"));
    // MPRIS defines the artist as a list of strings, so a single name is still sent as a list of
    // one.
    EXPECT_EQ(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("李四")});
    EXPECT_EQ(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("第一张"));

    player.tags = {"", "Band", ""};
    // metadata() returns a map by value, so the tags changed above show up only in a new call. The
    // fallback title is the last part of the path with its extension kept.
    meta = controls.metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("01 track.flac"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Band")});
    EXPECT_FALSE(meta.contains(QStringLiteral("xesam:album")));
}

TEST(MediaControls, StatusAndMetadataFollowThePlayer) {
    FakePlayer player;
    qt::MediaControls controls(nullptr, identity(), player.getters());
    // Asks for the metadata anew each time, so every use reflects the player's state at that
    // point.
    const auto trackId = [&] {
        return controls.metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    };

    // MPRIS knows only Playing, Paused and Stopped, so having nothing loaded is reported as
    // Stopped too.
    EXPECT_EQ(controls.playbackStatus(), QStringLiteral("Stopped"));
    EXPECT_EQ(controls.metadata().keys(), QStringList{QStringLiteral("mpris:trackid")});
    EXPECT_EQ(trackId(), QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    // Only the file is set and the state stays at nothing loaded, so a path alone must not earn a
    // track id.
    player.file = "/音乐/坏 文件.mp3";  // chosen, but it could not be loaded
    EXPECT_EQ(trackId(), QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));

    player.file = "/音乐/a b#1.mp3";
    player.state = MediaPlayer::kPlaying;
    player.lengthMs = 2500;
    player.positionMs = 1200;
    EXPECT_EQ(controls.playbackStatus(), QStringLiteral("Playing"));
    QVariantMap meta = controls.metadata();
    // The address is percent-encoded byte by byte in UTF-8: 音 becomes %E9%9F%B3, and the space
    // %20. The # must become %23, or a reader would take the rest as a fragment. The title below
    // keeps the plain name.
    EXPECT_EQ(meta.value(QStringLiteral("xesam:url")).toString(),
              QStringLiteral("file:///%E9%9F%B3%E4%B9%90/a%20b%231.mp3"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("a b#1.mp3"));
    // MPRIS times are in microseconds, the player's in milliseconds: 2500 becomes 2500000 here,
    // and the position 1200 becomes 1200000 below.
    EXPECT_EQ(meta.value(QStringLiteral("mpris:length")).toLongLong(), 2500000);
    EXPECT_EQ(controls.position(), 1200000);
    const QString first = trackId();
    EXPECT_NE(first, QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    // If each read made a new id, a client's setPosition with the id it had just been given would
    // be ignored as meant for another track.
    EXPECT_EQ(trackId(), first) << "the same file keeps its id";

    player.state = MediaPlayer::kPaused;
    EXPECT_EQ(controls.playbackStatus(), QStringLiteral("Paused"));
    player.state = MediaPlayer::kStopped;
    player.file = "/x.mid";
    // An unknown length has to be left out of the map; scaled like a real one it would go out as
    // -1000.
    player.lengthMs = -1;
    EXPECT_EQ(controls.playbackStatus(), QStringLiteral("Stopped"));
    EXPECT_FALSE(controls.metadata().contains(QStringLiteral("mpris:length"))) << "length unknown";
    EXPECT_FALSE(controls.metadata().contains(QStringLiteral("xesam:artist"))) << "no tags, no artist";
    // A client still holding the first id can thus no longer move this file.
    EXPECT_NE(trackId(), first) << "another file, another id";
}

// The program wires every media-control row, and a volume request moves the
// real slider, whose own row sets the player's volume.
TEST(MediaControls, TheProgramWiresThem) {
    // No fakes here: the window, the player and the media controls are the program's own, joined
    // by its own wiring.
    velquora::app::Application app(velquora::audio::OutputMode::kNull);
    auto& slider = *qobject_cast<QSlider*>(app.window().unit("滑块条1"));
    auto& list = *qobject_cast<QListWidget*>(app.window().unit("列表框1"));
    // Shown first so that the last check means something: a window never shown would be invisible
    // without any Quit.
    app.window().show();

    app.mediaControls().setVolume(0.2);
    // 0.2 maps to position 20, which differs from the initial 50, so the slider reports a change
    // and its row runs. Reading the volume back as 0.2 below closes the round trip.
    EXPECT_EQ(slider.value(), 20);
    EXPECT_DOUBLE_EQ(app.mediaControls().volume(), 0.2);

    app.mediaControls().command(form::Event::Play);
    EXPECT_EQ(list.count(), 0) << "Play with nothing loaded adds no row";
    EXPECT_EQ(app.player().state(), MediaPlayer::kNothingLoaded);

    app.mediaControls().command(form::Event::Quit);
    // Checked straight after the command, with no event loop running in between, so the close has
    // to happen within the call.
    EXPECT_FALSE(app.window().isVisible()) << "Quit closes the window as 退出按钮 does";
}

}  // namespace
