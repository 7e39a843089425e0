/*
 * Lets the user edit a draft in a small card and passes each edit and decision to
 * ReviewOperations. Input travels from the editor's event handlers through its callbacks, which
 * the card's constructor connects; the state comes back through reviewChanged, on which refresh()
 * updates text, size and countdown. Two guards keep this loop from feeding itself: setDraft()
 * ignores text the editor already holds, and m_settingDraft silences onTextChanged while a draft
 * is loaded by code.
 */
#include "ui/hud/ReviewDraftEditor.h"

#include "dictation/ReviewOperations.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QToolButton *symbolButton(const QString &symbol, double opacity, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    QColor color(Qt::white);
    color.setAlphaF(opacity);
    button->setIcon(QIcon(IconRegistry::drawSymbol(symbol, color, 20)));
    button->setIconSize(QSize(10, 10));
    button->setFixedSize(18, 18);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    // A symbol alone says nothing to a screen reader: it speaks the tooltip's words.
    button->setAccessibleName(tip);
    // Clicking a button leaves the keyboard focus in the editor.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

} // namespace

QFont hudFont(int pixelSize, QFont::Weight weight)
{
    QFont font = withCjkFamily(QApplication::font());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont reviewEditorFont()
{
    return hudFont(13);
}

// Measures the draft twice: first unwrapped, to choose the width, then wrapped at that width, to
// find the height. The constants mirror the editor's margins and wrap mode set in its constructor,
// so a change there needs one here too.
QSize reviewEditorSize(const QString &draft, const QFont &font)
{
    // An empty draft is measured as one full-width space, so there is text to lay out.
    const QString measured = draft.isEmpty() ? QString(QChar(0x3000)) : draft;
    const QFontMetricsF metrics(font);
    double unwrapped = 0;
    for (const QString &line : measured.split(QLatin1Char('\n')))
        unwrapped = std::max(unwrapped, metrics.horizontalAdvance(line));
    // A longest line of 300 gives 330; one of 700 would give 730 and is held at 620, where the
    // text wraps.
    const double width = std::clamp(unwrapped + 30, 240.0, 620.0);
    const double lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) + 2;
    // The 12 taken off is the editor's left and right margin of 6 each; the huge height leaves the
    // layout unbounded downwards.
    const QRectF laidOut =
        metrics.boundingRect(QRectF(0, 0, width - 12, 1e7), Qt::TextWordWrap | Qt::TextWrapAnywhere, measured);
    const double text = std::ceil(laidOut.height());
    // With a line height of 18, text 54 high gives 66, while 180 is cut to 6 * 18 = 108 and gives
    // 120; the editor then scrolls.
    const double height = std::min(std::max(text, lineHeight), 6 * lineHeight) + 12;
    return QSize(int(std::ceil(width)), int(height));
}

ReviewDraftEditor::ReviewDraftEditor(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setFont(reviewEditorFont());
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves to the next widget instead of entering a tab character in the draft.
    setTabChangesFocus(true);
    // Without the document's own margin, the viewport margins below are the only padding, as
    // reviewEditorSize() assumes.
    document()->setDocumentMargin(0);
    setViewportMargins(6, 6, 6, 6);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    viewport()->setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingDraft && onTextChanged)
            onTextChanged(toPlainText());
    });
}

void ReviewDraftEditor::setDraft(const QString &text)
{
    // Replacing the text would lose the cursor position, the selection and the undo history, so
    // equal text is left alone.
    if (toPlainText() == text)
        return;
    m_settingDraft = true;
    setPlainText(text);
    // setPlainText() leaves the cursor at the start; typing should continue after the draft.
    moveCursor(QTextCursor::End);
    m_settingDraft = false;
}

void ReviewDraftEditor::interacted()
{
    if (onInteraction)
        onInteraction();
}

void ReviewDraftEditor::keyPressEvent(QKeyEvent *event)
{
    // Reported before the key is handled, so in the card the countdown is cancelled before a
    // commit or cancel goes out.
    interacted();
    const int key = event->key();
    // Key_Enter is the keypad's key. With Shift held, the event falls through to the base class,
    // which inserts a line break.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        if (onCommit)
            onCommit();
        event->accept();
        return;
    }
    // While an input method is composing, Esc is not taken as a cancel and goes on to the base
    // class.
    if (key == Qt::Key_Escape && !m_composing) {
        if (onCancel)
            onCancel();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ReviewDraftEditor::inputMethodEvent(QInputMethodEvent *event)
{
    interacted();
    QPlainTextEdit::inputMethodEvent(event);
    // A non-empty preedit string means composition is under way; the event that commits or drops
    // it carries an empty one and clears the flag.
    m_composing = !event->preeditString().isEmpty();
}

void ReviewDraftEditor::mousePressEvent(QMouseEvent *event)
{
    interacted();
    QPlainTextEdit::mousePressEvent(event);
}

ReviewCard::ReviewCard(ReviewOperations &review, QWidget *parent)
    : QWidget(parent)
    , m_review(review)
    , m_editor(new ReviewDraftEditor(this))
    , m_countdown(new QLabel(this))
{
    setObjectName(QStringLiteral("reviewCard"));
    m_editor->setObjectName(QStringLiteral("reviewEditor"));
    m_editor->setAccessibleName(QStringLiteral("听写文字"));
    // Return and the commit button make the same call, as do Esc and the cancel button, so
    // keyboard and mouse end a review alike.
    m_editor->onCommit = [this] { m_review.finishReview(false); };
    m_editor->onCancel = [this] { m_review.cancelReview(); };
    m_editor->onInteraction = [this] { m_review.cancelReviewCountdown(); };
    m_editor->onTextChanged = [this](const QString &text) { m_review.updateReviewDraft(text); };

    auto *hint = new QLabel(QStringLiteral("⏎ 输入 · esc 取消"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(hudFont(10));
    hint->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 45%);"));

    QFont mono = hudFont(10, QFont::DemiBold);
    mono.setStyleHint(QFont::Monospace);
    // Replaces the families hudFont() chose; its pixel size and weight stay.
    mono.setFamilies({QStringLiteral("monospace")});
    m_countdown->setObjectName(QStringLiteral("reviewCountdown"));
    m_countdown->setTextFormat(Qt::PlainText);
    m_countdown->setFont(mono);
    m_countdown->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 60%);"));

    QToolButton *cancel = symbolButton(QStringLiteral("xmark"), 0.7, QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("reviewCancel"));
    QToolButton *commit = symbolButton(QStringLiteral("checkmark"), 0.95, QStringLiteral("确认输入"), this);
    commit->setObjectName(QStringLiteral("reviewCommit"));
    connect(cancel, &QToolButton::clicked, this, [this] { m_review.cancelReview(); });
    connect(commit, &QToolButton::clicked, this, [this] { m_review.finishReview(false); });

    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addWidget(hint);
    footer->addSpacing(12);
    footer->addStretch(1);
    footer->addWidget(m_countdown);
    footer->addWidget(cancel);
    footer->addWidget(commit);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(12, 9, 12, 9);
    column->addWidget(m_editor, 0, Qt::AlignHCenter);
    column->addLayout(footer);
    // Ties the card to its layout's size hint, so it grows and shrinks whenever refresh() resizes
    // the editor.
    column->setSizeConstraint(QLayout::SetFixedSize);

    connect(&m_review, &ReviewOperations::reviewChanged, this, &ReviewCard::refresh);
    // The signal only reports later changes; this call fills the card with the current review.
    refresh();
}

void ReviewCard::refresh()
{
    const QString draft = m_review.reviewDraftText();
    // After a keystroke the draft normally comes back unchanged and setDraft() does nothing, but
    // the size is still recomputed for the new text.
    m_editor->setDraft(draft);
    m_editor->setFixedSize(reviewEditorSize(draft, m_editor->font()));
    const int seconds = m_review.reviewRemainingSeconds();
    // The number disappears once the draft has been edited or less than one whole second is left.
    const bool showCountdown = !m_review.reviewEdited() && seconds >= 1;
    m_countdown->setText(showCountdown ? QString::number(seconds) : QString());
    m_countdown->setVisible(showCountdown);
}

void ReviewCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on the pixel grid and keeps its outer half
    // inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    painter.fillPath(shape, QColor(28, 28, 30, 235));
    painter.setPen(QPen(QColor(255, 255, 255, 36), 1));
    painter.drawPath(shape);
}

#include "moc_ReviewDraftEditor.cpp"
