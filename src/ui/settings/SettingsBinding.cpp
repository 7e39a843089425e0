/*
 * Ties controls to single settings keys in both directions. follow brings the stored value to the
 * control, at once and at each change of the key, while a separate connection writes the user's
 * choice back. The refreshes block the control's signals so that showing a value does not store
 * it. The lambdas hold settings by reference, so it must outlive the controls.
 */
#include "ui/settings/SettingsBinding.h"

#include "support/Settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>

namespace SettingsBinding {

void follow(QObject *context, Settings &settings, const QString &key, std::function<void()> refresh)
{
    refresh();
    // With context as receiver the connection ends when it is destroyed, so refresh may capture a
    // bare pointer to it.
    QObject::connect(&settings, &Settings::changed, context, [key, refresh](const QString &changed) {
        if (changed == key)
            refresh();
    });
}

void bindBool(QAbstractButton *button, Settings &settings, const QString &key, bool fallback)
{
    // Must precede follow, since setChecked has no effect on a button that is not checkable.
    button->setCheckable(true);
    follow(button, settings, key, [button, &settings, key, fallback] {
        const QSignalBlocker quiet(button);
        button->setChecked(settings.boolOr(key, fallback));
    });
    QObject::connect(button, &QAbstractButton::toggled, button,
                     [&settings, key](bool on) { settings.setValue(key, on); });
}

namespace {

void writeChosenItem(QComboBox *box, Settings &settings, const QString &key)
{
    // activated fires for the user's choice only, so refilling the items or selecting from code
    // stores nothing.
    QObject::connect(box, &QComboBox::activated, box, [box, &settings, key](int index) {
        if (index >= 0)
            settings.setValue(key, box->itemData(index).toString());
    });
}

} // namespace

void bindChoice(QComboBox *box, Settings &settings, const QString &key, const QString &fallback)
{
    follow(box, settings, key, [box, &settings, key, fallback] {
        const QSignalBlocker quiet(box);
        int index = box->findData(settings.stringOr(key, fallback));
        // Only the display falls back; the stored value stays until the user picks an item.
        if (index < 0)
            index = box->findData(fallback);
        box->setCurrentIndex(index);
    });
    writeChosenItem(box, settings, key);
}

std::function<void()> bindExactChoice(QComboBox *box, Settings &settings, const QString &key, const QString &fallback)
{
    // An editable box would lose its text at index -1; these pickers only ever choose.
    box->setEditable(false);
    auto select = [box, &settings, key, fallback] {
        const QSignalBlocker quiet(box);
        // findData gives -1 for a value without an item, and that index clears the selection.
        box->setCurrentIndex(box->findData(settings.stringOr(key, fallback)));
    };
    follow(box, settings, key, select);
    writeChosenItem(box, settings, key);
    return select;
}

} // namespace SettingsBinding
