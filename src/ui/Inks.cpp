#include "ui/Inks.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>

namespace {

// Runs its apply after each palette change of the widget it belongs to, and of that widget's parent: a widget with a
// style sheet keeps the palette its sheet gave it and gets no palette change of its own. What apply sets on the widget
// (its own palette, a style sheet) changes the palette again: that change is the one it made, not the desktop's.
// An apply that sizes what it sets by the application's font (a symbol) runs after each change of the font too.
class PaletteFollower final : public QObject {
public:
    enum class Follows { palette, paletteAndFont, font };

    PaletteFollower(QWidget *widget, const QString &key)
        : QObject(widget)
        , m_widget(widget)
    {
        setObjectName(key);
        widget->installEventFilter(this);
        watchParent();
    }

    void setApply(std::function<void()> apply, Follows follows)
    {
        m_apply = std::move(apply);
        m_follows = follows;
        run();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        const bool palette = m_follows != Follows::font;
        const bool font = m_follows != Follows::palette;
        if (watched == m_widget && type == QEvent::ParentChange) {
            watchParent();
        } else if (font && watched == m_widget &&
                   (type == QEvent::FontChange || type == QEvent::ApplicationFontChange)) {
            // A font changes the widget's own, inherited or set, and so the scale of what apply sizes.
            run();
        } else if (!palette) {
            return false;
        } else if (type == QEvent::PaletteChange) {
            run();
        } else if (watched == m_widget && type == QEvent::ApplicationPaletteChange && !m_queued) {
            // A window with a style sheet: run once every widget has taken the application's new palette.
            m_queued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_queued = false;
                    run();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void watchParent()
    {
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_widget->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
    }

    void run()
    {
        if (m_running || !m_apply)
            return;
        const QScopedValueRollback guard(m_running, true);
        m_apply();
    }

    QWidget *m_widget;
    QPointer<QWidget> m_parent;
    std::function<void()> m_apply;
    Follows m_follows = Follows::palette;
    bool m_running = false;
    bool m_queued = false;
};

// The widget whose palette a child's inks are read from: its parent's, which the widget's own palette inherits and
// which never holds the ink the widget itself was given.
const QWidget *groundOf(const QWidget *widget)
{
    return widget->parentWidget() ? widget->parentWidget() : widget;
}

void followWith(QWidget *widget, const QString &key, std::function<void()> apply, PaletteFollower::Follows follows)
{
    PaletteFollower *follower = nullptr;
    for (QObject *child : widget->children()) {
        if (auto *found = dynamic_cast<PaletteFollower *>(child); found && found->objectName() == key)
            follower = found;
    }
    if (!follower)
        follower = new PaletteFollower(widget, key);
    follower->setApply(std::move(apply), follows);
}

} // namespace

void followPalette(QWidget *widget, const QString &key, std::function<void()> apply)
{
    followWith(widget, key, std::move(apply), PaletteFollower::Follows::palette);
}

void followPaletteAndFont(QWidget *widget, const QString &key, std::function<void()> apply)
{
    followWith(widget, key, std::move(apply), PaletteFollower::Follows::paletteAndFont);
}

void followFont(QWidget *widget, const QString &key, std::function<void()> apply)
{
    followWith(widget, key, std::move(apply), PaletteFollower::Follows::font);
}

PaletteInk PaletteInk::of(const QColor &color, const QWidget *from)
{
    PaletteInk ink;
    const QColor text = from->palette().color(QPalette::WindowText);
    if (color.isValid() && color.rgb() == text.rgb() && text.alphaF() > 0)
        ink.m_opacity = std::clamp<qreal>(color.alphaF() / text.alphaF(), 0, 1);
    else
        ink.m_fixed = color;
    return ink;
}

QColor PaletteInk::on(const QWidget *ground, bool text) const
{
    if (m_opacity < 0)
        return m_fixed;
    return text ? textInk(ground, m_opacity) : withOpacity(ground->palette().color(QPalette::WindowText), m_opacity);
}

void setLabelInk(QLabel *label, const QColor &color)
{
    setPaletteInk(label, QPalette::WindowText, color);
    setPaletteInk(label, QPalette::Text, color);
}

void setPaletteInk(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    const PaletteInk ink = PaletteInk::of(color, groundOf(widget));
    // A text's ink keeps the least text contrast; a ground or a hairline keeps its opacity.
    const bool text = role == QPalette::WindowText || role == QPalette::Text || role == QPalette::ButtonText;
    followPalette(widget, QStringLiteral("ink.role.") + QString::number(int(role)), [widget, ink, role, text] {
        QPalette palette = widget->palette();
        palette.setColor(role, ink.on(groundOf(widget), text));
        widget->setPalette(palette);
    });
}

void setSymbolIcon(QAbstractButton *button, const QString &symbol, const QColor &color)
{
    const PaletteInk ink = PaletteInk::of(color, groundOf(button));
    followPalette(button, QStringLiteral("ink.icon"), [button, ink, symbol] {
        button->setIcon(IconRegistry::icon(symbol, ink.on(groundOf(button), true)));
    });
}

void setSymbolPixmap(QLabel *label, const QString &symbol, const QColor &color, int size)
{
    const PaletteInk ink = PaletteInk::of(color, groundOf(label));
    followWith(
        label, QStringLiteral("ink.pixmap"),
        [label, ink, symbol, size] {
            const int shown = IconRegistry::scaledSize(size);
            label->setPixmap(IconRegistry::icon(symbol, ink.on(groundOf(label), true)).pixmap(shown, shown));
        },
        PaletteFollower::Follows::paletteAndFont);
}

void setDrawnSymbolPixmap(QLabel *label, const QString &symbol, const QColor &color, int size)
{
    const PaletteInk ink = PaletteInk::of(color, groundOf(label));
    followWith(
        label, QStringLiteral("ink.pixmap"),
        [label, ink, symbol, size] {
            label->setPixmap(IconRegistry::pixmap(symbol, ink.on(groundOf(label), true), IconRegistry::scaledSize(size),
                                                  label->devicePixelRatioF()));
        },
        PaletteFollower::Follows::paletteAndFont);
}

void fitToSymbol(QLabel *label, int width, int height)
{
    followFont(label, QStringLiteral("symbol.box"), [label, width, height] {
        label->setFixedSize(IconRegistry::scaledSize(width), IconRegistry::scaledSize(height));
    });
}

QLabel *drawnSymbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setDrawnSymbolPixmap(label, symbol, color, size);
    fitToSymbol(label, size, size);
    return label;
}

void setSymbolIconSize(QAbstractButton *button, int size)
{
    if (size <= 0)
        size = button->iconSize().height();
    followFont(button, QStringLiteral("symbol.iconSize"), [button, size] {
        const int shown = IconRegistry::scaledSize(size);
        button->setIconSize(QSize(shown, shown));
    });
}

void setDrawnSymbolIcon(QAbstractButton *button, const QString &symbol, const QColor &color, int size)
{
    const PaletteInk ink = PaletteInk::of(color, groundOf(button));
    followPalette(button, QStringLiteral("ink.icon"), [button, ink, symbol, size] {
        button->setIcon(QIcon(IconRegistry::drawSymbol(symbol, ink.on(groundOf(button), true), size)));
    });
}

QColor linkColor(const QWidget *widget)
{
    const QPalette &palette = widget->palette();
    const QColor link = palette.color(QPalette::Link);
    const QColor window = palette.color(QPalette::Window);
    return contrastRatio(compositeOver(window, link), window) >= kMinimumTextContrast
               ? link
               : palette.color(QPalette::WindowText);
}

void setLinkInk(QAbstractButton *button)
{
    followPalette(button, QStringLiteral("ink.role.") + QString::number(int(QPalette::ButtonText)), [button] {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, linkColor(groundOf(button)));
        button->setPalette(palette);
    });
}

void setStyleSheetInks(QWidget *widget, std::function<QString()> sheet)
{
    followPalette(widget, QStringLiteral("ink.sheet"), [widget, sheet = std::move(sheet)] {
        // A style sheet set again repolishes the widget even when it is the same.
        const QString made = sheet();
        if (widget->styleSheet() != made)
            widget->setStyleSheet(made);
    });
}

LegiblePlaceholders::LegiblePlaceholders()
{
    mend();
    qApp->installEventFilter(this);
}

LegiblePlaceholders::~LegiblePlaceholders()
{
    qApp->removeEventFilter(this);
}

bool LegiblePlaceholders::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        mend();
    return false;
}

void LegiblePlaceholders::mend()
{
    // The mended palette is itself a change of the application's palette, which then needs no mending.
    if (m_mending)
        return;
    const QScopedValueRollback guard(m_mending, true);
    const QPalette current = QApplication::palette();
    if (const std::optional<QPalette> mended = legiblePlaceholders(current))
        QApplication::setPalette(mended->resolve(current));
}
