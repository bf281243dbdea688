/*
 * Builds the main window, binds the form's named widgets to the units that handlers work on, and
 * runs the Qt event loop. An event from a window unit reaches its handler through the wiring table
 * and events_.dispatch. run() needs its order: QApplication first, then setUpApplication(), then
 * the Application with its widgets.
 */
#include "app/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QSlider>
#include <QTranslator>

#include "platform/qt/fonts.h"
#include "platform/qt/transparent_label.h"

// Resources live in a static library; pull them in explicitly.
static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace velquora::app {
namespace {

template <typename W>
W& unitWidget(qt::FormWindow& window, std::string_view name) {
    // A unit of another class casts to null, so W must match the widget the form builds under that
    // name.
    auto* widget = qobject_cast<W*>(window.unit(name));
    Q_ASSERT(widget);
    return *widget;
}

}  // namespace

qt::Pictures loadPictures() {
    // Must come before the ":/velquora" paths are used, or the icons find no picture data.
    initAssets();
    return {QIcon(QStringLiteral(":/velquora/icon.png")), QIcon(QStringLiteral(":/velquora/play.png")),
            QIcon(QStringLiteral(":/velquora/pause.png")), QIcon(QStringLiteral(":/velquora/stop.png"))};
}

Application::Application(audio::OutputMode output)
    : window_(loadPictures()),
      player_(output),
      mainWindow_(window_),
      dialog_(&window_),
      playlist_(unitWidget<QListWidget>(window_, "列表框1")),
      nowPlaying_(unitWidget<qt::TransparentLabel>(window_, "透明标签1")),
      volume_(unitWidget<QSlider>(window_, "滑块条1")),
      units_{mainWindow_, dialog_, player_, playlist_, nowPlaying_, volume_, opener_},
      events_(units_) {
    for (const form::Wiring& w : form::wiring()) {
        // The slot copies the handler, since w ends with its loop pass, and keeps this, so the
        // Application must stay at its address.
        const bool wired =
            window_.connectEvent(w.source, w.event, [this, h = w.handler] { events_.dispatch(h); });
        Q_ASSERT(wired);
        (void)wired;
    }
}

void setUpApplication() {
    // The file dialog's own words in Simplified Chinese.
    auto* translator = new QTranslator(qApp);
    // Looks for names such as qtbase_zh_CN; if none loads, the dialog keeps its default wording.
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
    qt::installFontSubstitutions();
    qt::TransparentLabel::installAccessibility();
}

int run(const std::function<void(Application&)>& started) {
    // The command line is not read: Qt sees the program name only, so options
    // such as -platform or -style and file paths change nothing.
    static char programName[] = "velquora";
    // Static because QApplication keeps references to argc and argv for its whole life.
    static char* argv[] = {programName, nullptr};
    static int argc = 1;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velquora"));
    QApplication::setApplicationVersion(QStringLiteral(VELQUORA_VERSION));

    setUpApplication();

    // Declared after qapp, so its widgets are destroyed while the QApplication still exists.
    Application app;
    QApplication::setWindowIcon(app.window().windowIcon());
    app.window().show();
    if (started) started(app);
    return QApplication::exec();
}

}  // namespace velquora::app
