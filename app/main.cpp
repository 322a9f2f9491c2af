// Kalvo: the main window over the card monitor, then the About box, then the message loop.
#include "about_box.h"
#include "card_record.h"
#include "desktop_start.h"
#include "main_window.h"
#include "main_window_ui.h"
#include "stop_requests.h"

#include <QApplication>
#include <QPointer>
#include <memory>

int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> app = kalvo::MakeWindowApplication(
        argc, argv,
        "Kalvo ne more odpreti okna, ker ni grafičnega zaslona (X11 ali Wayland); zaženite ga v namiznem "
        "okolju.");
    // The file dialog, the memos' menu and the boxes' buttons are Qt's: in Slovenian as the rest.
    kalvo::InstallQtTranslation(*app);
    QApplication::setApplicationName(QStringLiteral("Kalvo"));
    QApplication::setWindowIcon(kalvo::ProgramPicture("Kalvo"));

    // A stop request (a logout, a kill, Ctrl-C) closes the window as its frame would, so that the card
    // monitor stops and the token storage closes. Taken before the window is made: while its start-up shows a
    // box, a request ends every event loop at once, and main then starts no loop of its own.
    QObject receiver;
    QPointer<kalvo::TForm1> mainWindow;
    const kalvo::StopRequests stopRequests([&receiver, &mainWindow] {
        QMetaObject::invokeMethod(
            &receiver,
            [&mainWindow] {
                if (mainWindow)
                    mainWindow->StopRequested();
                else
                    QCoreApplication::exit(0); // unlike quit(), also before the main loop runs
            },
            Qt::QueuedConnection);
    });

    kalvo::TForm1Options options;
    options.ModulePath = KALVO_PKCS11_MODULE;
    options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
    options.CheckIssuers = truststore::CheckIssuersInUserStores;
    // What the reminder before a certificate expires needs of each card read (docs/reminder.md).
    options.CardRead = [](const kalvo::CardView& view) { kalvo::reminder::KeepCardRead(view); };
    kalvo::TForm1 Form1(options);
    if (kalvo::StopRequests::Requested())
        return 0;
    mainWindow = &Form1;
    Form1.show();
    // Made after the window, as designed; the PIN dialog is made fresh by each PIN operation instead.
    kalvo::TAboutBox AboutBox(&Form1);
    Form1.SetAboutBox(&AboutBox);
    return QApplication::exec();
}
