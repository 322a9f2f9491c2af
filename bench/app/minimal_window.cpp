// The yardstick of Kalvo's start: the least a Qt Widgets program does to show a window (a QMainWindow with
// one label), built as Kalvo is. bench_kalvo.sh times both the same way and reports Kalvo's start as a ratio
// to it.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kalvo bench minimal window"));
    window.setCentralWidget(new QLabel(QStringLiteral("Minimal window"), &window));
    window.show();
    return QApplication::exec();
}
