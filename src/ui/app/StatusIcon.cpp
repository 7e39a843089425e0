#include "ui/app/StatusIcon.h"

#include "account/UpdateChecker.h"
#include "dictation/AppController.h"
#include "platform/SystemTrayHost.h"
#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/main-window/components/BrandMark.h"

#include <QApplication>
#include <QCursor>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cmath>

namespace {

// The tray icon's drawing for whatever size the tray asks: each size drawn for itself (a 16-pixel slot gets a 16-pixel
// mark, not an 18-pixel one scaled down) and kept.
class StatusIconEngine final : public QIconEngine {
public:
    StatusIconEngine(SystemTrayHost *host, bool idleMark, QString symbol, bool badge, QColor color)
        : m_host(host)
        , m_idleMark(idleMark)
        , m_symbol(std::move(symbol))
        , m_badge(badge)
        , m_color(color)
    {}

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::max(1, std::min(size.width(), size.height()));
        auto found = m_drawn.constFind(side);
        if (found == m_drawn.cend())
            found = m_drawn.insert(side, StatusIcon::render(m_idleMark, m_symbol, m_badge, m_color, side));
        return *found;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        fitTrayWindow(painter->device());
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        QPixmap drawn = pixmap(QSize(side, side) * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        const QSize logical = (QSizeF(drawn.size()) / ratio).toSize();
        painter->drawPixmap(QRect(rect.x() + (rect.width() - logical.width()) / 2,
                                  rect.y() + (rect.height() - logical.height()) / 2, logical.width(), logical.height()),
                            drawn);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // What a StatusNotifierItem host is offered: the usual panel sizes and their doubles.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {44, 44}, {48, 48}};
    }

    QIconEngine *clone() const override { return new StatusIconEngine(m_host, m_idleMark, m_symbol, m_badge, m_color); }
    QString key() const override { return QStringLiteral("QuillonStatusIcon"); }

private:
    // Qt's window for the icon in an X tray asks for 22 × 22 pixels whatever the tray: a panel whose icons are smaller
    // (xfce4-panel's 16) gave it that much, and the icon was drawn past its slot. Where the tray host names its icons'
    // size the window asks for that instead, and the tray's answer decides what is drawn. Done as the window paints:
    // Qt makes a new window whenever a tray comes and offers no way to reach it, so the window is the one in hand
    // during its own paint and is never kept; once per window and size, so the tray's own answer stands.
    // The window is the host's to know as well: what is round it is the ground the ink must read on.
    void fitTrayWindow(QPaintDevice *device) const
    {
        auto *window = dynamic_cast<QWidget *>(device);
        // Copies of the icon may outlive the host.
        if (!m_host || !window || !window->isWindow() || !window->inherits(StatusIcon::kTrayWindowClass))
            return;
        if (window->internalWinId())
            m_host->setIconWindow(quintptr(window->internalWinId()));
        const std::optional<int> pixels = m_host->iconSize();
        if (!pixels)
            return;
        // The host names device pixels; the window's size is in Qt's scaled ones.
        const int side = std::max(1, int(std::lround(*pixels / window->devicePixelRatioF())));
        if (window->minimumSize() == QSize(side, side))
            return;
        // Not within the paint: the window may be gone by the time the loop comes back to it.
        QMetaObject::invokeMethod(
            window,
            [window = QPointer<QWidget>(window), slot = QSize(side, side)] {
                if (!window)
                    return;
                window->setMinimumSize(slot);
                window->resize(slot);
            },
            Qt::QueuedConnection);
    }

    QPointer<SystemTrayHost> m_host;
    bool m_idleMark;
    QString m_symbol;
    bool m_badge;
    QColor m_color;
    QHash<int, QPixmap> m_drawn;
};

} // namespace

StatusIcon::StatusIcon(SystemTrayHost &tray, QObject *parent)
    : QObject(parent)
    , m_host(tray)
    , m_tray(new QSystemTrayIcon(this))
{
    connect(&m_host, &SystemTrayHost::iconInkChanged, this, &StatusIcon::refresh);
    // Painted again: the paint fits Qt's tray window to the new size.
    connect(&m_host, &SystemTrayHost::iconSizeChanged, this, [this] { m_tray->setIcon(m_tray->icon()); });
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT activated();
        // A StatusNotifierItem host that does not show the exported menu itself (UKUI's panel, whenever its copy of
        // the menu is not ready) asks the item to show it: Qt passes the request on as this reason and shows
        // nothing. An X tray's click has shown the menu already.
        QMenu *menu = m_tray->contextMenu();
        if (reason == QSystemTrayIcon::Context && menu && !menu->isVisible())
            menu->popup(QCursor::pos());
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
    if (idleMark)
        BrandMark::paintCrisp(painter, size, color, color);
    else
        painter.drawPixmap(0, 0, IconRegistry::drawSymbol(symbol, color, size));
    if (badge) {
        const qreal d = size * 0.5;
        painter.drawPixmap(QPointF(size - d, size - d),
                           IconRegistry::drawSymbol(QStringLiteral("arrow.down.circle"), color, int(d)));
    }
    return pixmap;
}

QColor StatusIcon::ink(const std::optional<QColor> &named, const QColor &text, const std::optional<QColor> &ground)
{
    if (!ground)
        return named.value_or(text);
    for (const std::optional<QColor> &candidate : {named, std::optional<QColor>(text)})
        if (candidate && contrastRatio(*candidate, *ground) >= kLeastPanelContrast)
            return *candidate;
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    return contrastRatio(white, *ground) >= contrastRatio(black, *ground) ? white : black;
}

QString StatusIcon::toolTip(bool badge)
{
    return badge ? QStringLiteral("Quillon 菜单\nQuillon 有新版本") : QStringLiteral("Quillon 菜单");
}

void StatusIcon::refresh()
{
    const bool badge = m_updates && m_updates->availableVersion().has_value();
    const QColor color =
        ink(m_host.iconInk(), QApplication::palette().color(QPalette::WindowText), m_host.iconGround());
    // Nothing is asked before the coordinator is attached: the microphone's grant comes from the sound server, which
    // the start connects to after the icon has docked.
    const bool idleMark = !m_controller || m_controller->showsIdleMenuIcon();
    const QString symbol = idleMark ? QString() : m_controller->menuBarSymbolName();
    const QString key =
        symbol + QLatin1Char('|') + QString::number(badge) + QLatin1Char('|') + QString::number(color.rgba(), 16);
    // The coordinator reports every change of its state: a dictation would otherwise make a new icon several times,
    // and each new icon leaves its pixmaps in Qt's pixmap cache under keys of their own.
    if (key != m_shown) {
        auto found = m_icons.find(key);
        if (found == m_icons.end())
            found = m_icons.insert(key, QIcon(new StatusIconEngine(&m_host, idleMark, symbol, badge, color)));
        m_tray->setIcon(*found);
        m_shown = key;
    }
    m_tray->setToolTip(toolTip(badge));
}

#include "moc_StatusIcon.cpp"
