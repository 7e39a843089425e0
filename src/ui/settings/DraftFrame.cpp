/*
 * Paints a faint rounded backdrop behind one content widget and shows a small symbol-and-caption
 * status. The frame takes over the content, strips the background of a scrolling editor once at
 * construction, and paints beneath it on each repaint. The status mark changes through a single
 * setter, which the constructor also calls to start it empty and hidden.
 */
#include "ui/settings/DraftFrame.h"

#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

DraftFrame::DraftFrame(QWidget *content, int padding, bool stroked, QWidget *parent)
    : QWidget(parent)
    , m_stroked(stroked)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    content->setParent(this);
    // An editor shows the backdrop through its own background.
    if (auto *scroll = qobject_cast<QAbstractScrollArea *>(content)) {
        scroll->setFrameShape(QFrame::NoFrame);
        // Editing a copy of the palette changes only the Base role, so the text and selection
        // colours stay as they were.
        QPalette clear = scroll->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        scroll->setPalette(clear);
        scroll->viewport()->setAutoFillBackground(false);
    }
    layout->addWidget(content);
}

void DraftFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = primaryColor(this);
    // The half-pixel inset keeps the 1-pixel stroke inside the widget: at width 100 the outline
    // runs from 0.5 to 99.5, so the stroke covers 0 to 100.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(m_stroked ? QPen(withOpacity(ink, 0.15), 1) : QPen(Qt::NoPen));
    p.setBrush(withOpacity(ink, 0.04));
    p.drawRoundedRect(shape, 8, 8);
}

StatusMark::StatusMark(const QString &identifier, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(identifier);
    m_text->setObjectName(identifier + QStringLiteral(".text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(textFont(TextStyle::caption));
    setPaletteInk(m_text, QPalette::WindowText, secondaryColor(this));
    const int size = textStyleSize(TextStyle::caption);
    fitToSymbol(m_symbol, size, size);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    setMark({}, {});
}

void StatusMark::setMark(const QString &symbol, const QString &text)
{
    // The property is emptied along with the text, so it names no symbol while the mark is hidden.
    setProperty("symbol", text.isEmpty() ? QString() : symbol);
    m_text->setText(text);
    if (text.isEmpty()) {
        followPalette(m_symbol, QStringLiteral("ink.pixmap"), [this] { m_symbol->clear(); });
    } else {
        setDrawnSymbolPixmap(m_symbol, symbol, secondaryColor(this), textStyleSize(TextStyle::caption));
    }
    setVisible(!text.isEmpty());
}

QString StatusMark::text() const
{
    return m_text->text();
}
