#include "ui/app/StatusIcon.h"

#include "account/UpdateChecker.h"
#include "dictation/AppController.h"
#include "ui/IconRegistry.h"
#include "ui/main-window/components/BrandMark.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

StatusIcon::StatusIcon(QObject *parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
{
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT activated();
    });
    refresh();
}

void StatusIcon::attach(AppController &controller, UpdateChecker &updates, QMenu *menu)
{
    m_controller = &controller;
    m_updates = &updates;
    m_tray->setContextMenu(menu);
    connect(m_controller, &AppController::changed, this, &StatusIcon::refresh);
    connect(m_updates, &UpdateChecker::changed, this, &StatusIcon::refresh);
    refresh();
}

StatusIcon::~StatusIcon() = default;

QPixmap StatusIcon::render(bool idleMark, const QString &symbol, bool badge, const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (idleMark) {
        // drawPixels paints black; the mark takes the text colour through the source-in fill below.
        BrandMark::drawPixels(painter, size);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawPixmap(0, 0, IconRegistry::icon(symbol, color).pixmap(size, size));
    }
    if (badge) {
        const qreal d = size * 0.5;
        painter.drawPixmap(QPointF(size - d, size - d),
                           IconRegistry::drawSymbol(QStringLiteral("arrow.down.circle"), color, int(d)));
    }
    return pixmap;
}

QString StatusIcon::toolTip(bool badge)
{
    return badge ? QStringLiteral("Quillon 菜单\nQuillon 有新版本") : QStringLiteral("Quillon 菜单");
}

void StatusIcon::refresh()
{
    const bool badge = m_updates && m_updates->availableVersion().has_value();
    const QColor color = QApplication::palette().color(QPalette::WindowText);
    // Nothing is asked before the coordinator is attached: the microphone's grant comes from the sound server, which
    // the start connects to after the icon has docked.
    const bool idleMark = !m_controller || m_controller->showsIdleMenuIcon();
    const QString symbol = idleMark ? QString() : m_controller->menuBarSymbolName();
    const QString key = symbol + QLatin1Char('|') + QString::number(badge) + QLatin1Char('|') +
                        QString::number(color.rgba(), 16);
    // The coordinator reports every change of its state: a dictation would otherwise make a new icon several times,
    // and each new icon leaves its pixmaps in Qt's pixmap cache under keys of their own.
    if (key != m_shown) {
        auto found = m_icons.find(key);
        if (found == m_icons.end())
            found = m_icons.insert(key, QIcon(render(idleMark, symbol, badge, color)));
        m_tray->setIcon(*found);
        m_shown = key;
    }
    m_tray->setToolTip(toolTip(badge));
}

#include "moc_StatusIcon.cpp"
