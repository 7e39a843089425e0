/*
 * Builds the buttons, columns and cards that the onboarding pages share, and handles two layout
 * matters for them: removing a widget and breaking a label before its closing aside. The builders
 * hand back raw pointers whose ownership lies with Qt's parent tree. card() is makeCard() plus
 * insertion into a layout, and linkButton() is plainButton() with the link ink, so a change to the
 * inner one reaches both.
 */
#include "ui/onboarding/OnboardingWidgets.h"

#include "ui/Inks.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/LumoCard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace OnboardingWidgets {

namespace {

// Owned by its label; lays the label's text out again at each change of its width.
class AsideKeeper final : public QObject {
public:
    // The text is captured once, here, and later layouts start from this copy. The label therefore
    // needs its final text before the keeper is attached; a text set afterwards is replaced at the
    // next resize.
    explicit AsideKeeper(QLabel *label)
        : QObject(label)
        , m_label(label)
        , m_text(label->text())
    {
        label->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Resize)
            apply();
        // The event is passed on, not consumed, so the label still handles its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const int width = m_label->contentsRect().width();
        const QFontMetrics metrics = m_label->fontMetrics();
        const qsizetype open = m_text.lastIndexOf(QChar(0xFF08));
        QString shown = m_text;
        // open > 0 rules out both a missing parenthesis (-1) and a text that is nothing but the
        // aside (0). With a width of 200, a text of 260 and an aside of 150 get the break; an
        // aside of 220 would wrap anyway, so the text stays as it was.
        if (open > 0 && m_text.endsWith(QChar(0xFF09)) && metrics.horizontalAdvance(m_text) > width &&
            metrics.horizontalAdvance(m_text.mid(open)) <= width)
            shown = m_text.left(open) + QLatin1Char('\n') + m_text.mid(open);
        // Setting a text can cause another resize, which leads back here; skipping an equal text
        // ends that loop.
        if (m_label->text() != shown)
            m_label->setText(shown);
    }

    QLabel *m_label;
    QString m_text;
};

} // namespace

void keepAsideTogether(QLabel *label)
{
    new AsideKeeper(label);
}

void discard(QWidget *widget)
{
    if (!widget)
        return;
    // Hidden before it loses its parent, because a parentless widget counts as a window of its
    // own.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QPushButton *plainButton(const QString &title, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    setPaletteInk(button, QPalette::ButtonText, color);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0px; text-align: left; }"));
    // Keeps the button at its size hint, so the clickable area does not stretch across the column.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton *linkButton(const QString &title, QWidget *parent)
{
    QPushButton *button = plainButton(title, textFont(12), linkColor(parent), parent);
    setLinkInk(button);
    return button;
}

QHBoxLayout *twoColumns(QWidget *page, QVBoxLayout **left, int leftSpacing, QVBoxLayout **right, int rightSpacing)
{
    // The row becomes the page's own layout, so page must not have one yet.
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(38);
    // Equal halves whatever the contents would like: the columns' own widths are ignored, their texts wrap.
    const auto column = [&](int spacing) {
        auto *holder = new QWidget(page);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHorizontalStretch(1);
        holder->setSizePolicy(policy);
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        // A page 800 wide gives each column (800 - 38) / 2 = 381.
        row->addWidget(holder, 1);
        return layout;
    };
    *left = column(leftSpacing);
    *right = column(rightSpacing);
    return row;
}

QWidget *makeCard(qreal radius, int margin, int spacing, QVBoxLayout **column)
{
    // Created without a parent: the caller has to put the card into a layout or give it a parent,
    // as card() does.
    auto *widget = new LumoCard(radius);
    *column = new QVBoxLayout(widget);
    (*column)->setContentsMargins(margin, margin, margin, margin);
    (*column)->setSpacing(spacing);
    return widget;
}

QVBoxLayout *card(QBoxLayout *into, qreal radius, int margin, int spacing, QWidget **cardWidget)
{
    QVBoxLayout *column = nullptr;
    QWidget *widget = makeCard(radius, margin, spacing, &column);
    into->addWidget(widget);
    if (cardWidget)
        *cardWidget = widget;
    return column;
}

} // namespace OnboardingWidgets
