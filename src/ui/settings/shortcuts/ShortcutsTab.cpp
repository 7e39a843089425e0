/*
 * Lays out the shortcuts tab as a scrolling column in which the keyboard card is permanent and the
 * device keys card comes and goes with the microphone's connection. The constructor, a controller
 * change and showing the tab call rebuild, which compares the connection with the card present and
 * acts only when the two disagree.
 */
#include "ui/settings/shortcuts/ShortcutsTab.h"

#include "device/BleMicrophone.h"
#include "dictation/AppController.h"
#include "ui/settings/shortcuts/DeviceKeysCard.h"
#include "ui/settings/shortcuts/KeyboardShortcutsCard.h"

#include <QVBoxLayout>

ShortcutsTab::ShortcutsTab(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_s(services)
    , m_controller(&services.controller)
{
    setObjectName(QStringLiteral("quillon.shortcuts"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(16);
    m_keyboardCard = new KeyboardShortcutsCard(m_s.controller, m_s.settings, m_s.secureInput, content);
    m_column->addWidget(m_keyboardCard);
    // Takes the spare height, so the cards stay at the top when the tab is taller than they are.
    m_column->addStretch();
    // Must precede rebuild, which uses widget() as the parent of the device card.
    setWidget(content);

    connect(&m_s.controller, &AppController::changed, this, &ShortcutsTab::rebuild);
    rebuild();
}

QList<QWidget *> ShortcutsTab::cards() const
{
    QList<QWidget *> ordered;
    for (int i = 0; i < m_column->count(); ++i) {
        // The stretch at the end has no widget and is skipped.
        if (QWidget *card = m_column->itemAt(i)->widget())
            ordered.append(card);
    }
    return ordered;
}

void ShortcutsTab::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    rebuild();
}

void ShortcutsTab::rebuild()
{
    if (!m_controller)
        return;
    const bool connected = m_controller->bleMic().connected();
    if (connected && !m_deviceCard) {
        m_deviceCard = new DeviceKeysCard(*m_controller, m_s.settings, widget());
        // Index 0 puts it above the keyboard card.
        m_column->insertWidget(0, m_deviceCard);
    } else if (!connected && m_deviceCard) {
        m_column->removeWidget(m_deviceCard);
        m_deviceCard->hide();
        m_deviceCard->deleteLater();
        // The deletion happens on a later turn, so the QPointer would still be set until then.
        // Clearing it now lets a quick reconnect create a new card instead of finding the one
        // about to go.
        m_deviceCard = nullptr;
    }
}

#include "moc_ShortcutsTab.cpp"
