// IssuerNotice: what the window shows of the issuer check of the card shown: the notice above the memos
// naming the programs whose stores lack the issuer's CA, and the details command.
#pragma once

#include "card_controller.h"

#include <QString>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;

namespace kalvo {

// The notice's line naming the programs that still lack the CA, the first few by name and the rest counted:
// "Izdajatelj potrdil ni nameščen za: Firefox (profil default-esr), Thunderbird (profil default)."
QString LackingStoresLine(const std::vector<std::string>& stores);

class IssuerNotice {
public:
    // The widgets it shows its state in; the window owns them.
    struct Widgets {
        QFrame* Notice = nullptr;   // pnIssuerNotice
        QLabel* Text = nullptr;     // lbIssuerNotice, inside it
        QAction* Details = nullptr; // the certificate details command, enabled while certificates are kept
    };

    explicit IssuerNotice(Widgets widgets);

    // The notice as the view has it: shown while some readable store lacks some certificate's issuer.
    void Show(const CardView& view);

private:
    Widgets widgets_;
    QString noticeText_; // the label's text as built, before the stores are named
    QString noticeName_; // the frame's accessible name as built
};

} // namespace kalvo
