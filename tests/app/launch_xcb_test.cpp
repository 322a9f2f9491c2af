// The wait for Mirtan in a real X window. The frame's close (WM_DELETE_WINDOW, which a window manager sends
// when the close button is pressed) comes through the X connection and Qt's queue of window-system events,
// where a loop that excludes user input holds it back until the installer has ended; the offscreen platform
// of launch_test delivers a close at once and cannot show that. Run under Xvfb by launch_xcb_test.sh.
#include "launch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace kalvo;

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// What a window manager sends the program when the frame's close button is pressed.
void SendDeleteWindow(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11 != nullptr);
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = Atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

} // namespace

class LaunchXcbTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // The window's frame close ends the wait for an installer that does not end, the installer is ended with
    // it (the stand-in's record says "ended" only when it ended on its own, long after) and the window goes;
    // another window's frame close is dropped.
    void theFramesCloseEndsTheWait() {
        const QString record = dir.filePath(QStringLiteral("record"));
        qputenv("KALVO_STAND_IN_RECORD", record.toLocal8Bit());
        qputenv("KALVO_STAND_IN_MS", "20000");
        QWidget window;
        window.resize(300, 200);
        window.show();
        QWidget other;
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTimer::singleShot(300, &window, [&] {
            SendDeleteWindow(other);
            SendDeleteWindow(window);
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(LaunchMirtan(&window, QStringLiteral(KALVO_STAND_IN)));
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray recorded = file.readAll();
        QVERIFY2(recorded.startsWith("started\n"), recorded.constData());
        QVERIFY2(!recorded.contains("ended"),
                 qPrintable(
                     QStringLiteral("the wait ended with the installer, after %1 ms").arg(clock.elapsed())));
        QVERIFY(!window.isVisible());
        QVERIFY(other.isVisible());
    }
};

QTEST_MAIN(LaunchXcbTest)
#include "launch_xcb_test.moc"
