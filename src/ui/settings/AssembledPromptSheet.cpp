/*
 * Builds the window that shows one finished prompt text and lets the user copy it. The constructor
 * lays out a title row with the length, the scrolling read-only text, a note and two buttons, and
 * from then on the text does not change. Closing is left to the owner's callback, while copying is
 * handled here and leaves its mark on the button.
 */
#include "ui/settings/AssembledPromptSheet.h"

#include "support/Text.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/settings/DraftFrame.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *secondaryCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain format keeps angle brackets or ampersands in a caption from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(TextStyle::caption));
    setPaletteInk(label, QPalette::WindowText, secondaryColor(parent));
    return label;
}

} // namespace

AssembledPromptSheet::AssembledPromptSheet(QString text, std::function<void()> onClose, QWidget *parent)
    : QDialog(parent)
    , m_text(std::move(text))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("quillon.prompt.assembled"));
    setWindowTitle(QStringLiteral("实际发出的提示词"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("实际发出的提示词"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::headline));
    titleRow->addWidget(title);
    titleRow->addStretch();
    // Counts the member, because the constructor's parameter has already been moved from.
    QLabel *count = secondaryCaption(characterCount(m_text), this);
    count->setObjectName(QStringLiteral("quillon.prompt.assembled.count"));
    titleRow->addWidget(count);
    column->addLayout(titleRow);

    m_promptText = new QPlainTextEdit;
    m_promptText->setObjectName(QStringLiteral("quillon.prompt.assembled.text"));
    m_promptText->setReadOnly(true);
    m_promptText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_promptText->setFont(monospacedFont(textStyleSize(TextStyle::caption)));
    m_promptText->setPlainText(m_text);
    m_promptText->setAccessibleName(QStringLiteral("实际发出的提示词"));
    // The stretch of 1 gives the text the height left over by the title, note and buttons, so a
    // long prompt scrolls inside the fixed window.
    column->addWidget(new DraftFrame(m_promptText, 10, false, this), 1);

    QLabel *note = secondaryCaption(
        QStringLiteral("不含只有开麦那一刻才知道的两节：前台 App 的「上下文」，以及光标附近文字的「光标上下文」。"),
        this);
    note->setObjectName(QStringLiteral("quillon.prompt.assembled.note"));
    note->setWordWrap(true);
    column->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_copy = new QPushButton(QStringLiteral("复制全文"), this);
    m_copy->setObjectName(QStringLiteral("quillon.prompt.assembled.copy"));
    // Return belongs to "关闭" whatever has the focus.
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, &AssembledPromptSheet::copyAll);
    buttons->addWidget(m_copy);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("quillon.prompt.assembled.close"));
    close->setDefault(true);
    // The button does not close the dialog itself: the owner's callback has to do it, and with an
    // empty callback a click does nothing.
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    buttons->addWidget(close);
    column->addLayout(buttons);
}

void AssembledPromptSheet::copyAll()
{
    // A fresh payload holds nothing but the text: whatever was copied before (an image, rich text) is gone.
    auto *payload = new QMimeData;
    payload->setText(m_text);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The clipboard takes ownership of the payload here, so it must not be deleted or touched
    // afterwards.
    clipboard->setMimeData(payload);
    m_copied = true;
    m_copy->setText(QStringLiteral("已复制"));
}

QString AssembledPromptSheet::characterCount(const QString &text)
{
    // QString::number ignores the locale, so a count of 12345 reads "12345 字" without separators.
    return QString::number(Text::graphemeCount(text)) + QStringLiteral(" 字");
}

#include "moc_AssembledPromptSheet.cpp"
