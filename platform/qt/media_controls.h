// The desktop's media controls on Linux: the program as an MPRIS2 media player
// on the session bus (org.mpris.MediaPlayer2.<name>), which is what the
// desktop's now-playing panels, its media keys and playerctl talk to.
//
// An event source like the window: the methods Play, PlayPause, Pause, Stop
// and Quit raise the events of form::kMediaControls, which the wiring table
// binds to the handlers of the buttons; each is raised only when it means
// something in the player's state (form::mediaControlApplies). Setting Volume
// moves 滑块条1 to the nearest position, whose own row answers it. Raise
// brings the window up. Everything else it reports (PlaybackStatus, Metadata,
// Volume, Position) is read through the getters it is given, never kept.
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
#include <string>
#include <string_view>
#include <vector>

#include "form/form.h"

class QWidget;

namespace velquora::qt {

class MediaControls final : public QObject {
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

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void registerOnBus();
    void requestName(const QString& name, bool lastTry);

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
    // Track ids: a new one whenever the current file changes.
    mutable std::string trackFile_;
    mutable unsigned trackNumber_ = 0;
};

}  // namespace velquora::qt
