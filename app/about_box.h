// TAboutBox, the "O programu" box: product, version and build date of the program, and its maker.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace kalvo {

// Created hidden at program start and only shown and hidden afterwards, so its version line dates from
// the start. Show it with ShowModeless(): it never blocks the window behind it.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Shows the box without making it modal, or brings it to the front when it is open already; the main
    // window stays usable meanwhile. Returns at once.
    void ShowModeless();

    // The texts of the product and maker labels.
    static QString ProductNameText();
    static QString CommentsText();
    static QString CopyrightText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void OKButtonClick();

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* LProgramName;
    QLabel* LVersion;
    QLabel* LComments;
    QLabel* LCopyright;
    QPushButton* OKButton;
};

// The program's icon: the application's window icon (main sets it at start), or the picture ":/images/Kalvo"
// before one is set (the style's computer icon if even that is missing).
QIcon ProgramIconImage();

} // namespace kalvo
