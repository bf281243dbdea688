// An empty main window and nothing else. Built with BARE_WITH_TEXT, the same
// window also shows a menu bar and a line of Simplified Chinese: what text
// alone (font configuration, CJK fallback faces, shaping) adds to a window.
#include <QApplication>
#include <QMainWindow>
#ifdef BARE_WITH_TEXT
#include <QLabel>
#include <QMenuBar>
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
#ifdef BARE_WITH_TEXT
    window.menuBar()->addMenu(QStringLiteral("文件"));
    window.menuBar()->addMenu(QStringLiteral("其他"));
    window.setCentralWidget(new QLabel(QStringLiteral("欢迎使用播放器：您尚未选择文件！")));
#endif
    window.resize(857, 521);
    window.show();
    return QApplication::exec();
}
