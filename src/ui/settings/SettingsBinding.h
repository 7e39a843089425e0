#pragma once

#include <QString>

#include <functional>

class QAbstractButton;
class QComboBox;
class QObject;
class Settings;

// Controls bound to one settings key: the control shows the stored value (or the fallback when the key is absent or
// holds another type), follows later changes of that key from anywhere, and writes the user's changes back.
namespace SettingsBinding {

// Calls refresh now and whenever the key changes, for as long as context lives.
void follow(QObject *context, Settings &settings, const QString &key, std::function<void()> refresh);

// A checkable button (a switch or a check box) bound to a boolean key.
void bindBool(QAbstractButton *button, Settings &settings, const QString &key, bool fallback);

// A combo box whose items carry their stored text as item data, bound to a text key. A stored value that no item
// carries selects the fallback's item.
void bindChoice(QComboBox *box, Settings &settings, const QString &key, const QString &fallback);

// The same, except that a stored value no item carries selects no item and stays stored (the fallback stands in
// only for an absent key or another type). Returns the selection step, for callers that refill the items.
std::function<void()> bindExactChoice(QComboBox *box, Settings &settings, const QString &key, const QString &fallback);

} // namespace SettingsBinding
