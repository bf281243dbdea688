/*
 * Puts the player on the session bus as an MPRIS2 object and keeps the desktop told of its state.
 * The window's first paint leads to registerOnBus(), which exports root_ with its two adaptors and
 * then asks for a bus name; refresh() sends signals only once a name is granted. Calls from the
 * bus go through an adaptor to MediaControls, where command() checks the player's state and runs
 * the slots wired with connectEvent(). Reads go the other way, from the getters in player_ to the
 * adaptor's properties. refresh() compares such readings with those last sent and signals the
 * differences.
 */
#include "platform/qt/media_controls.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/units.h"

namespace velquora::qt {
namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// A change that no handler caused, such as the end of the file, reaches the bus up to half a
// second late.
constexpr int kPollMs = 500;

// org.freedesktop.DBus.RequestName: its flag and its answers.
constexpr uint kDoNotQueue = 4;
// The answer 2, for a caller put in the queue, has no constant here: kDoNotQueue rules it out.
constexpr uint kPrimaryOwner = 1;
constexpr uint kExists = 3;
constexpr uint kAlreadyOwner = 4;

// A sealed memfd holding `bytes` (read-only from now on, for whoever opens
// it), closed on exec; -1 when the system offers none.
int memoryFile(const std::string& bytes) {
    // Without MFD_ALLOW_SEALING the kernel would refuse the seals added below.
    const int fd = ::memfd_create("velquora-cover", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    for (std::size_t done = 0; done < bytes.size();) {
        // A write may take only part of the bytes, so the loop goes on from `done`. An interrupted
        // call is repeated; a result of 0 counts as failure, since it would otherwise loop for
        // ever.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // The caller owns the descriptor and must close it. Its offset stands at the end of the data,
    // which does not matter to clients: opening it through /proc gives them an offset of their
    // own, at 0.
    return fd;
}

// The size is passed along, so a zero byte inside the string does not cut it short.
QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// org.mpris.MediaPlayer2 on the exported object.
class MprisRoot final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    // The exported object has to be the adaptor's parent: QtDBus finds adaptors among its
    // children, and the parent deletes them.
    MprisRoot(QObject* object, MediaControls* controls, MediaControls::Identity identity)
        : QDBusAbstractAdaptor(object), controls_(controls), identity_(std::move(identity)) {}

    bool yes() const { return true; }
    bool no() const { return false; }
    QString identity() const { return identity_.identity; }
    QString desktopEntry() const { return identity_.desktopEntry; }
    QStringList none() const { return {}; }

public slots:
    void Raise() { controls_->raise(); }
    void Quit() { controls_->command(form::Event::Quit); }

private:
    MediaControls* controls_;
    MediaControls::Identity identity_;
};

// org.mpris.MediaPlayer2.Player on the exported object. No tracks to skip
// to, no opening of addresses: the file played is the one chosen in the
// program's own dialog.
//
// Its introspection data is written out here rather than generated, for
// what MPRIS says of PropertiesChanged: every property signals its changes
// (the D-Bus default) but Position, which clients follow through Seeked and
// the rate, and CanControl, which never changes. It lists what the class
// declares below, name for name and type for type (the end-to-end suite
// compares the two over the bus).
class MprisPlayer final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_CLASSINFO(
        "D-Bus Introspection",
        "  <interface name=\"org.mpris.MediaPlayer2.Player\">\n"
        "    <method name=\"Next\"/>\n"
        "    <method name=\"Previous\"/>\n"
        "    <method name=\"Pause\"/>\n"
        "    <method name=\"PlayPause\"/>\n"
        "    <method name=\"Stop\"/>\n"
        "    <method name=\"Play\"/>\n"
        "    <method name=\"Seek\">\n"
        "      <arg name=\"Offset\" type=\"x\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"SetPosition\">\n"
        "      <arg name=\"TrackId\" type=\"o\" direction=\"in\"/>\n"
        "      <arg name=\"Position\" type=\"x\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"OpenUri\">\n"
        "      <arg name=\"Uri\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <signal name=\"Seeked\">\n"
        "      <arg name=\"Position\" type=\"x\"/>\n"
        "    </signal>\n"
        "    <property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>\n"
        "    <property name=\"Rate\" type=\"d\" access=\"read\"/>\n"
        "    <property name=\"MinimumRate\" type=\"d\" access=\"read\"/>\n"
        "    <property name=\"MaximumRate\" type=\"d\" access=\"read\"/>\n"
        "    <property name=\"Metadata\" type=\"a{sv}\" access=\"read\">\n"
        "      <annotation name=\"org.qtproject.QtDBus.QtTypeName\" value=\"QVariantMap\"/>\n"
        "    </property>\n"
        "    <property name=\"Volume\" type=\"d\" access=\"readwrite\"/>\n"
        "    <property name=\"Position\" type=\"x\" access=\"read\">\n"
        "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
        "    </property>\n"
        "    <property name=\"CanGoNext\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanPlay\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanPause\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanSeek\" type=\"b\" access=\"read\"/>\n"
        "    <property name=\"CanControl\" type=\"b\" access=\"read\">\n"
        "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
        "    </property>\n"
        "  </interface>\n")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    MprisPlayer(QObject* object, MediaControls* controls)
        : QDBusAbstractAdaptor(object), controls_(controls) {}

    QString playbackStatus() const { return controls_->playbackStatus(); }
    // Serves Rate, MinimumRate and MaximumRate alike, which tells clients that the speed cannot be
    // changed.
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return controls_->metadata(); }
    double volume() const { return controls_->volume(); }
    void setVolume(double v) { controls_->setVolume(v); }
    qlonglong position() const { return controls_->position(); }
    bool canSeek() const { return controls_->canSeek(); }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Play() { controls_->command(form::Event::Play); }
    void PlayPause() { controls_->command(form::Event::PlayPause); }
    void Pause() { controls_->command(form::Event::Pause); }
    void Stop() { controls_->command(form::Event::Stop); }
    // Next and Previous belong to the interface and so must exist; CanGoNext and CanGoPrevious
    // answer false to match.
    void Next() {}
    void Previous() {}
    void Seek(qlonglong Offset) { controls_->seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        controls_->setPosition(TrackId.path(), Position);
    }
    // Only the program's own dialog chooses what it plays.
    void OpenUri(const QString& Uri) { (void)Uri; }

signals:
    // refresh() builds the Seeked message itself. Emitting this signal as well would put a second
    // one on the bus, since QtDBus relays what an adaptor emits.
    void Seeked(qlonglong position);

private:
    MediaControls* controls_;
};

// The adaptors hang on root_ rather than on this object, which keeps the exported object a bare
// carrier. MprisRoot gets the member identity_, as the parameter has been moved from by then.
MediaControls::MediaControls(QWidget* window, Identity identity, Player player, QObject* parent)
    : QObject(parent), window_(window), identity_(std::move(identity)), player_(std::move(player)) {
    root_ = new QObject(this);
    new MprisRoot(root_, this, identity_);
    new MprisPlayer(root_, this);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &MediaControls::refresh);
    // Nothing happens before the window has been painted once.
    if (window_) window_->installEventFilter(this);
}

MediaControls::~MediaControls() {
    if (window_ && !started_) window_->removeEventFilter(this);
    // Done while root_ and its adaptors still exist; QObject deletes them only after this body has
    // run.
    if (connected_) QDBusConnection::sessionBus().unregisterObject(kObjectPath);
    if (artFd_ >= 0) ::close(artFd_);
}

bool MediaControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Paint && !started_) {
        started_ = true;
        // One paint is enough. From here on the destructor has no filter to remove, which is what
        // started_ tells it.
        window_->removeEventFilter(this);
        // Once this paint is done and on screen.
        QTimer::singleShot(0, this, &MediaControls::registerOnBus);
    }
    // The paint event is passed on, not swallowed, so the window still draws itself.
    return QObject::eventFilter(watched, event);
}

void MediaControls::registerOnBus() {
    // Without a session bus to name, the bus library would try to start one
    // for the X display: there is none to join, so there is nothing to do.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // A bus may also listen at the usual socket without the variable being set: with
        // XDG_RUNTIME_DIR=/run/user/1000, the file looked for is /run/user/1000/bus.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))) return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object behind it.
    if (!bus.registerObject(kObjectPath, root_, QDBusConnection::ExportAdaptors)) return;
    connected_ = true;
    requestName(QStringLiteral("org.mpris.MediaPlayer2.") + identity_.busName, false);
}

// Asks for `name` without blocking the UI thread. `lastTry` ends the chain: the first call passes
// false and may be followed by one for the instance name, which passes true, so a second refusal
// leaves ownedName_ empty.
void MediaControls::requestName(const QString& name, bool lastTry) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    // Both flag and answer must stay uint: the bus expects an unsigned 32-bit argument and
    // QDBusPendingReply<uint> rejects a reply of another type.
    call << name << kDoNotQueue;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, lastTry](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                // An error from the bus ends here without a name, and refresh() then stays silent.
                if (!reply.isValid()) return;
                if (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner) {
                    ownedName_ = name;
                    // The first report: the last* members still hold values that stand for
                    // "nothing told yet", so the state goes out in full, and the timer starts if
                    // there is a file.
                    refresh();
                } else if (reply.value() == kExists && !lastTry) {
                    // Another instance has the name: MPRIS2's way of having two.
                    requestName(QStringLiteral("org.mpris.MediaPlayer2.%1.instance%2")
                                    .arg(identity_.busName)
                                    .arg(QCoreApplication::applicationPid()),
                                true);
                }
            });
}

bool MediaControls::connectEvent(std::string_view source, form::Event event, std::function<void()> slot) {
    if (source != form::kMediaControls) return false;
    switch (event) {
        case form::Event::Play:
        case form::Event::PlayPause:
        case form::Event::Pause:
        case form::Event::Stop:
        case form::Event::Quit:
        case form::Event::Seek:
            // Several slots may be wired to one event; command() runs them in the order they were
            // added.
            slots_.emplace_back(event, std::move(slot));
            return true;
        case form::Event::Chosen:
        case form::Event::Clicked:
        case form::Event::PositionChanged:
            break;
    }
    return false;
}

void MediaControls::command(form::Event event) {
    if (!form::mediaControlApplies(event, player_.state())) return;
    // A slot must not call connectEvent(): growing slots_ here would invalidate the loop's
    // iterators.
    for (const auto& [wired, slot] : slots_) {
        if (wired == event) slot();
    }
}

void MediaControls::raise() {
    if (!window_) return;
    // show() by itself leaves a minimised window minimised.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

QString MediaControls::playbackStatus() const {
    switch (player_.state()) {
        case platform::MediaPlayer::kPlaying:
            return QStringLiteral("Playing");
        case platform::MediaPlayer::kPaused:
            return QStringLiteral("Paused");
        // MPRIS knows just three statuses, so every remaining state, nothing loaded included, is
        // reported as stopped.
        default:
            return QStringLiteral("Stopped");
    }
}

QString MediaControls::trackId() const {
    // A file that is named but not loaded yet counts as no track.
    const std::string file =
        player_.state() == platform::MediaPlayer::kNothingLoaded ? std::string() : player_.currentFile();
    if (file.empty()) return kNoTrack;
    // The number moves only when the path differs from the last one seen: A, B, A gives 1, 2, 3,
    // while unloading A and loading it again keeps its number, because trackFile_ is not reset in
    // between.
    if (file != trackFile_) {
        trackFile_ = file;
        ++trackNumber_;
    }
    return QStringLiteral("/com/velquora/player/track/%1").arg(trackNumber_);
}

QString MediaControls::artUrl() const {
    std::shared_ptr<const std::string> picture;
    if (player_.picture && player_.state() != platform::MediaPlayer::kNothingLoaded) picture = player_.picture();
    // Comparing pointers is enough: artPicture_ keeps the old bytes alive, so a new picture cannot
    // turn up at the same address. With no picture before or now, both are null and the URL is
    // empty.
    if (picture == artPicture_) return artUrl_;
    if (artFd_ >= 0) ::close(artFd_);
    artFd_ = -1;
    artUrl_.clear();
    // Remembered even if memoryFile() fails below, so the same picture is not tried again at every
    // refresh; the URL just stays empty.
    artPicture_ = picture;
    if (picture) artFd_ = memoryFile(*picture);
    if (artFd_ >= 0) {
        artUrl_ = QUrl::fromLocalFile(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(artFd_))
                      .toString(QUrl::FullyEncoded);
    }
    return artUrl_;
}

QVariantMap MediaControls::metadata() const {
    // Called ahead of the early return, so that unloading a file also closes the descriptor of its
    // picture.
    const QString art = artUrl();
    // Must come before trackFile_ is read below, because trackId() is what brings it up to date.
    const QString track = trackId();
    if (track == kNoTrack)
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
    const QString path = fromUtf8(trackFile_);
    QVariantMap map{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track))},
        {QStringLiteral("xesam:url"), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)},
        {QStringLiteral("xesam:title"), QFileInfo(path).fileName()},
    };
    // The tags, where the file has them; the title falls back on the file's name.
    const Tags tags = player_.tags ? player_.tags() : Tags{};
    if (!tags.title.empty()) map.insert(QStringLiteral("xesam:title"), fromUtf8(tags.title));
    // MPRIS wants the artist as a list of strings, even for a single one.
    if (!tags.artist.empty()) map.insert(QStringLiteral("xesam:artist"), QStringList{fromUtf8(tags.artist)});
    if (!tags.album.empty()) map.insert(QStringLiteral("xesam:album"), fromUtf8(tags.album));
    if (!art.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), art);
    const std::int64_t lengthMs = player_.lengthMs();
    // Milliseconds become microseconds, 180000 to 180000000. An unknown length (-1) leaves the key
    // out; a length of 0 is reported.
    if (lengthMs >= 0) map.insert(QStringLiteral("mpris:length"), qlonglong(lengthMs) * 1000);
    return map;
}

double MediaControls::volume() const {
    const form::SliderRange& range = form::sliderRange();
    return double(player_.volume() - range.minimum) / double(range.maximum - range.minimum);
}

void MediaControls::setVolume(double volume) {
    // NaN would pass through std::clamp unchanged, and rounding it to an integer has no defined
    // result.
    if (std::isnan(volume)) return;
    const form::SliderRange& range = form::sliderRange();
    const double share = std::clamp(volume, 0.0, 1.0);
    // The reverse of volume(), rounded to a whole slider step. On a range of 0 to 100, for
    // example, 0.456 would give 46, and 1.5, clamped to 1, would give 100.
    player_.setVolume(range.minimum + int(std::lround(share * (range.maximum - range.minimum))));
}

qlonglong MediaControls::position() const { return qlonglong(player_.positionMs()) * 1000; }

bool MediaControls::canSeek() const {
    return player_.state() != platform::MediaPlayer::kNothingLoaded && player_.lengthMs() >= 0;
}

void MediaControls::seek(qlonglong offsetUs) {
    if (!canSeek()) return;
    const qlonglong lengthUs = qlonglong(player_.lengthMs()) * 1000;
    // Read once, so that the test and the target below rest on the same position.
    const qlonglong now = position();
    // Beyond the end: as a Next, and there is no next track, so playback stops.
    if (offsetUs > lengthUs - now) return command(form::Event::Stop);
    // With 200 s loaded and playback at 190 s, an offset of +15 s exceeds the 10 s left and stops,
    // +10 s goes to the very end, and -200 s gives -10 s, raised to 0. The test above subtracts
    // instead of adding, so a huge positive offset cannot overflow.
    raiseSeek(std::max<qlonglong>(now + offsetUs, 0));
}

void MediaControls::setPosition(const QString& track, qlonglong positionUs) {
    if (!canSeek() || track != trackId()) return;  // a stale request, for a track gone
    // Unlike seek(), a target out of range is ignored, not clamped; the end itself is allowed.
    if (positionUs < 0 || positionUs > qlonglong(player_.lengthMs()) * 1000) return;
    raiseSeek(positionUs);
}

void MediaControls::raiseSeek(qlonglong positionUs) {
    // Set before the event is raised, since the slot for Seek runs inside command() and can read
    // seekTarget() there. The target is in whole milliseconds: 90500999 becomes 90500. The cap
    // keeps a very long position within int.
    seekTarget_ = int(std::min<qlonglong>(positionUs / 1000, std::numeric_limits<int>::max()));
    command(form::Event::Seek);
}

void MediaControls::refresh() {
    const int state = player_.state();
    const bool active = !ownedName_.isEmpty() &&
                        (state != platform::MediaPlayer::kNothingLoaded || !player_.currentFile().empty());
    // Touched only on a change: start() on a running timer begins its interval anew, so frequent
    // refreshes would keep putting off the next tick.
    if (active != poll_.isActive()) active ? poll_.start() : poll_.stop();
    const std::uint64_t jumps = player_.jumps ? player_.jumps() : 0;
    const bool jumped = jumps != lastJumps_;
    // Noted even while there is no name, so a jump from before then is not announced late.
    lastJumps_ = jumps;
    if (ownedName_.isEmpty()) return;

    if (jumped) {
        QDBusMessage seeked =
            QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
        // Clients work out the position from the last one they heard and the rate, so after a jump
        // they need the new value, in microseconds.
        seeked << position();
        QDBusConnection::sessionBus().send(seeked);
    }

    QVariantMap changed;
    const QString status = playbackStatus();
    // The assignment inside insert() stores the value as last told and hands it on in one step;
    // Metadata and Volume do the same.
    if (status != lastStatus_) changed.insert(QStringLiteral("PlaybackStatus"), lastStatus_ = status);
    const QVariantMap meta = metadata();
    if (meta != lastMetadata_) changed.insert(QStringLiteral("Metadata"), lastMetadata_ = meta);
    const double vol = volume();
    if (vol != lastVolume_) changed.insert(QStringLiteral("Volume"), lastVolume_ = vol);
    // An int rather than a bool, because lastCanSeek_ starts at -1: the first refresh thus reports
    // CanSeek even when it is false.
    const int seekable = canSeek() ? 1 : 0;
    if (seekable != lastCanSeek_) {
        lastCanSeek_ = seekable;
        changed.insert(QStringLiteral("CanSeek"), seekable == 1);
    }
    // A poll that finds nothing new puts no PropertiesChanged on the bus.
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The last argument lists properties that changed without their value being sent; it is empty
    // because `changed` carries each value.
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

}  // namespace velquora::qt

#include "media_controls.moc"
