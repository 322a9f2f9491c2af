// Kalvo: the main window over the card monitor, then the About box, then the message loop.
#include "about_box.h"
#include "main_window.h"

#include <QApplication>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gTerminateSocket[2] = {-1, -1};

// Only a write is safe in a signal handler; the main loop reads it and closes the window as its frame would,
// so that a logout or a kill also stops the card monitor and closes the token storage.
void CloseOnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gTerminateSocket[0], &byte, 1);
}

// Installed before the window is made, so that a signal during start-up is not lost.
void CatchTermination() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminateSocket) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = CloseOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void CloseWindowOnTermination(QWidget& window) {
    if (gTerminateSocket[1] < 0)
        return;
    auto* notifier = new QSocketNotifier(gTerminateSocket[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(gTerminateSocket[1], &byte, 1);
        notifier->setEnabled(false);
        window.close();
    });
}

} // namespace
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/Kalvo")));

#ifndef _WIN32
    CatchTermination();
#endif
    kalvo::TForm1Options options;
    options.ModulePath = KALVO_PKCS11_MODULE;
    options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
    options.CheckIssuers = truststore::CheckIssuersInUserStore;
    kalvo::TForm1 Form1(options);
#ifndef _WIN32
    CloseWindowOnTermination(Form1);
#endif
    Form1.show();
    // Made after the window, as designed; the PIN dialog is made fresh by each PIN operation instead.
    kalvo::TAboutBox AboutBox(&Form1);
    Form1.SetAboutBox(&AboutBox);
    return QApplication::exec();
}
