// The desktop's media controls on Linux: the program as an MPRIS2 media player
// on the session bus (org.mpris.MediaPlayer2.<name>), which is what the
// desktop's now-playing panels, its media keys and playerctl talk to.
//
// An event source like the window: the methods Play, PlayPause, Pause, Stop
// and Quit raise the events of form::kMediaControls, which the wiring table
// binds to the handlers of the buttons; each is raised only when it means
// something in the player's state (form::mediaControlApplies). Setting Volume
// moves 滑块条1 to the nearest position, whose own row answers it. Raise
// brings the window up. Seek and SetPosition, while a file of known length is
// loaded (CanSeek), set the seek target this unit holds and raise Seek, as
// MPRIS 2.2 says: a Seek before the start goes to 0, a Seek beyond the end
// acts as Next would with no next track, that is raises Stop; a SetPosition
// for another track, before 0 or beyond the length does nothing. Seeked goes
// out whenever the player's position has jumped (Engine::jumps(): these
// seeks, 播放 restarting what plays...). Everything else it reports
// (PlaybackStatus, Metadata, Volume, Position) is read through the getters
// it is given, never kept.
//
// The cover a file embeds is Metadata's mpris:artUrl, served from memory and
// never from a file: the picture's bytes in a sealed memfd, named by the
// path through which any process of the user's can open it,
// file:///proc/<pid>/fd/<n>. It is closed when another file (or none) is
// loaded, and goes with the process; the descriptor is not inherited by the
// programs the player starts.
//
// Registration waits until the window has been painted for the first time,
// then connects to the session bus and asks for the name without waiting for
// the answer. With no session bus nothing happens and nothing is printed. A
// name already owned (a second instance) makes it take
// org.mpris.MediaPlayer2.<name>.instance<pid>, as MPRIS2 asks.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "form/form.h"
#include "platform/units.h"

class QWidget;

namespace velquora::qt {

class MediaControls final : public QObject, public platform::MediaControls {
    Q_OBJECT
public:
    struct Identity {
        QString busName;       // the last part of org.mpris.MediaPlayer2.<busName>
        QString identity;      // the name the desktop shows
        QString desktopEntry;  // the .desktop file's name without ".desktop"
    };
    // What the adapter reads and does, each a cheap call on the UI thread.
    // What the loaded file's tags say (UTF-8, empty where absent).
    struct Tags {
        std::string title;
        std::string artist;
        std::string album;
    };
    struct Player {
        std::function<int()> state;                // platform::MediaPlayer::State
        std::function<int()> positionMs;           // where playback stands
        std::function<std::int64_t()> lengthMs;    // -1 when unknown
        std::function<std::string()> currentFile;  // full path (UTF-8), "" for none
        std::function<int()> volume;               // 滑块条1's position
        std::function<void(int)> setVolume;        // moves 滑块条1
        std::function<Tags()> tags;                // of the loaded file
        std::function<std::uint64_t()> jumps;      // how often the position has jumped
        // The loaded file's embedded picture, the bytes as embedded (nullptr
        // for none); the same pointer while it is the same.
        std::function<std::shared_ptr<const std::string>()> picture;
    };

    // `window` is raised by Raise and tells when the first paint happened.
    MediaControls(QWidget* window, Identity identity, Player player, QObject* parent = nullptr);
    ~MediaControls() override;

    // Calls `slot` when the media controls raise `event`; false for any other
    // source, or an event they never raise.
    bool connectEvent(std::string_view source, form::Event event, std::function<void()> slot);

    // Re-reads the player and tells the bus what changed (PropertiesChanged).
    // The program calls it after every handler it dispatched; a slow timer
    // catches what changes by itself (a file loaded, its end reached).
    void refresh();

    // The unit: where the last Seek raised asks playback to stand.
    int seekTarget() const override { return seekTarget_; }

    // The name owned on the session bus; empty until the bus has granted it
    // (and always without a session bus).
    QString ownedName() const { return ownedName_; }

    // The MPRIS methods and properties, as the bus calls them. Public for the
    // adapter's tests.
    void command(form::Event event);
    void raise();
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool canSeek() const;
    void seek(qlonglong offsetUs);
    void setPosition(const QString& trackId, qlonglong positionUs);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void registerOnBus();
    void requestName(const QString& name, bool lastTry);
    // The loaded file's track id (a new one whenever the file changes), or
    // NoTrack.
    QString trackId() const;
    void raiseSeek(qlonglong positionUs);
    // The loaded file's picture as a URL ("" for none), served while it is
    // the one loaded.
    QString artUrl() const;

    QWidget* window_;
    Identity identity_;
    Player player_;
    std::vector<std::pair<form::Event, std::function<void()>>> slots_;
    QObject* root_ = nullptr;  // carries the two interfaces on the bus
    QTimer poll_;
    bool started_ = false;
    bool connected_ = false;
    QString ownedName_;
    // What the bus was last told, to signal changes only.
    QString lastStatus_;
    QVariantMap lastMetadata_;
    double lastVolume_ = -1;
    int lastCanSeek_ = -1;
    std::uint64_t lastJumps_ = 0;
    int seekTarget_ = 0;
    // Track ids: a new one whenever the current file changes.
    mutable std::string trackFile_;
    mutable unsigned trackNumber_ = 0;
    // The picture served: its bytes, their descriptor (-1: none) and URL.
    mutable std::shared_ptr<const std::string> artPicture_;
    mutable int artFd_ = -1;
    mutable QString artUrl_;
};

}  // namespace velquora::qt
