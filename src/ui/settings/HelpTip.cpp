#include "ui/settings/HelpTip.h"

#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

HelpTip::HelpTip(const QString &text, QWidget *parent)
    : QToolButton(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("helpTip"));
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleLabel(text));
    setAccessibleDescription(text);
    setToolTip(text);
    updateIcon();
    connect(this, &QToolButton::clicked, this, &HelpTip::toggleShown);
}

QString HelpTip::accessibleLabel(const QString &text)
{
    return QStringLiteral("帮助：") + Text::firstGraphemes(text, kLabelGraphemes);
}

void HelpTip::toggleShown()
{
    setShown(!m_shown);
}

void HelpTip::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    if (shown) {
        ensurePopup();
        placePopup();
        m_popup->show();
    } else if (m_popup && m_popup->isVisible()) {
        m_popup->hide(); // the Hide event below records the state
        return;
    }
    m_shown = shown;
    Q_EMIT shownChanged(m_shown);
}

void HelpTip::ensurePopup()
{
    if (m_popup)
        return;
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("helpTipPopup"));
    m_popup->setFrameShape(QFrame::StyledPanel);
    // A press on the button that closes the popup must not reach the button again and reopen it.
    m_popup->setAttribute(Qt::WA_NoMouseReplay);
    m_label = new QLabel(m_text, m_popup);
    m_label->setObjectName(QStringLiteral("helpTipText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setFont(textFont(TextStyle::callout));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setFixedWidth(kContentWidth - 2 * kPadding);
    auto *layout = new QVBoxLayout(m_popup);
    // The padding counts from the popup's outer edge, its frame included.
    const int inset = kPadding - m_popup->frameWidth();
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_label);
    m_popup->installEventFilter(this);
}

void HelpTip::placePopup()
{
    m_popup->adjustSize();
    const QSize size = m_popup->size();
    // Beside the button's trailing edge, vertically centred on it, kept on the button's screen.
    QPoint at = mapToGlobal(QPoint(width(), height() / 2)) - QPoint(0, size.height() / 2);
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    m_popup->move(at);
}

bool HelpTip::eventFilter(QObject *watched, QEvent *event)
{
    // However the popup closes (a click elsewhere, Escape, the button), the state follows.
    if (watched == m_popup && event->type() == QEvent::Hide && m_shown) {
        m_shown = false;
        Q_EMIT shownChanged(false);
    }
    return QToolButton::eventFilter(watched, event);
}

void HelpTip::changeEvent(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::FontChange || type == QEvent::ApplicationFontChange)
        updateIcon();
    QToolButton::changeEvent(event);
}

void HelpTip::updateIcon()
{
    // The mark stands after a title and grows with it when the desktop's font is larger; drawn at the screen's pixels.
    const int size = IconRegistry::scaledSize(kIconSize);
    setIconSize(QSize(size, size));
    const int drawn = int(std::ceil(size * std::max<qreal>(2.0, devicePixelRatioF())));
    setIcon(QIcon(IconRegistry::drawSymbol(QStringLiteral("questionmark.circle"), secondaryColor(this), drawn)));
}

#include "moc_HelpTip.cpp"
