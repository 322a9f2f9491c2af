// The main window's commands, one small function each: what a button, a menu item or a tool-bar button
// starts. Each takes the window only as the parent of what it shows, so it runs without the window too.
#pragma once

#include "card_state.h"
#include "certificate_view.h"
#include "pin_operations.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QPlainTextEdit;
class QPoint;
class QWidget;

namespace kalvo {

class CardSession;
class TAboutBox;

// Reads the PIN states from the card again and shows them; what was read, or nothing.
using PinStatusRefresh = std::function<std::optional<TPinStates>()>;

// A PIN button: asks for the PINs in a fresh dialog, runs the operation on the token the last report found,
// reads the PIN states again through refresh when the operation got that far, and then shows its message or
// error, a refused secret with the tries the card reports now. Throws CardCallAbandoned when the card does
// not answer or the window closes meanwhile.
void RunPinCommand(QWidget* parent, CardSession& session, PinOperation operation,
                   const PinStatusRefresh& refresh);

// The details view over certificates, on the first certificate of token when one is given; nothing when
// there are none. The view keeps its own copy: a card removed while it is open empties the window, not it.
void ShowCertificateDetails(QWidget* parent, std::vector<ViewedCertificate> certificates,
                            std::optional<TokenVariant> token = std::nullopt);

// A memo's own menu (copy, select all) at position with "Podrobnosti potrdila ..." added last, enabled as
// given. True when that entry was chosen.
bool MemoMenuAsksForDetails(QPlainTextEdit* memo, const QPoint& position, bool detailsEnabled);

// Mirtan started and waited for (program; empty: Mirtan beside the program). Card events wait meanwhile;
// afterwards, before they are delivered, ended runs (the window asks the trust store again).
void InstallCertificates(QWidget* parent, CardSession& session, const QString& program,
                         const std::function<void()>& ended);

// The manual in the desktop's PDF viewer.
void ShowManual(QWidget* parent);

// The About box made at start-up, or a fresh one when there is none, shown without blocking the window;
// returns at once.
void ShowAbout(QWidget* parent, TAboutBox* aboutBox);

} // namespace kalvo
