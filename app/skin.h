// Window styles: the four names of the style box, applying one to every window at once, and the
// style box's start-up and change behaviour.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

class QComboBox;

namespace kalvo {

// A name that matches no style in any letter case; what() is "Style 'name' not found".
class StyleNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Windows", "Onyx Blue", "Windows11 Modern Light", "Windows11 Modern Dark": the order of the style box.
QStringList StyleNames();

// The entry of StyleNames() equal to Name without regard to letter case, or an empty text.
QString FindStyleName(const QString& Name);

// Applies the named style (any letter case) to the whole application: every open window, message box
// and dialog changes at once, and later ones open in it. "Windows" is the style the platform chose at
// start-up; the other three are Fusion with a palette and style sheet of ours. Throws StyleNotFound.
void ApplyStyle(const QString& Name);

// The StyleNames() entry applied last; empty before the first ApplyStyle.
QString CurrentStyleName();

// The start-up step of the style box: fills cbSkin with StyleNames(), selects the entry that the stored
// GUISkin names in any letter case ("Windows" when it names none, is empty or missing, and then stores
// "Windows" for an empty or missing one) and applies it. A stored value that cannot be read is reported
// in a message box over cbSkin's window. Never throws, and always leaves a style applied.
void SkinStartup(QComboBox* cbSkin);

// The style box's change behaviour: a style is applied and stored as GUISkin only once its name is complete,
// when it is picked from the list or when editing ends (Enter or the focus leaving the box), never while it
// is being typed. A typed name in any letter case selects the entry it names, which is applied and stored;
// a text that names no style is reported once, in an error box "Style '...' not found", and is not stored.
// Also makes the box editable and keeps typed texts out of its list. Call once per box.
void ConnectSkinBox(QComboBox* cbSkin);

} // namespace kalvo
