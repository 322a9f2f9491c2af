// The main window's commands, one small function each: what a button, a menu item or a tool-bar button
// starts. Each takes the window only as the parent of what it shows, so it runs without the window too.
#pragma once

#include "certificate_view.h"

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
