#include "ui/main-window/history/CorrectionSheet.h"

#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "support/Text.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SheetLayout.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

using HistoryFormat::setInk;

namespace {

const QString kCorrectionName = QStringLiteral("quillon.correction.");

// The faint outline of text areas: the ink at the opacity of a fourth-level line.
constexpr qreal kCorrectionOutlineOpacity = 0.18;
constexpr int kOutlineWidth = 1;

} // namespace

CorrectionSheet::CorrectionSheet(const DictationRecord &record, DictionaryStore &dict, HistoryStore &history,
                                 QWidget *parent)
    : QDialog(parent)
    , m_dict(dict)
    , m_history(history)
    , m_recordId(record.id)
    , m_sourceText(record.renderText)
{
    setObjectName(QStringLiteral("quillon.correction"));
    setWindowTitle(QStringLiteral("纠正并学习"));
    setFixedWidth(kWidth);

    // The title bar names the sheet: no heading repeats it.
    QVBoxLayout *column = SheetLayout::column(this, 12);
    auto *help = new QLabel(QStringLiteral("只改错词效果最好；Quillon 会提取最小变化，记成错词 → 正确词。"), this);
    help->setFont(textFont(TextStyle::caption));
    help->setWordWrap(true);
    setInk(help, secondaryColor(this));
    column->addWidget(help);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(kCorrectionName + QStringLiteral("editor"));
    m_editor->setAccessibleName(QStringLiteral("纠正后的文字"));
    m_editor->setFont(textFont(TextStyle::body));
    m_editor->setMinimumHeight(kEditorMinHeight);
    m_editor->setPlainText(m_sourceText);
    // The text stands clear of the outline, inside its rounded corners.
    m_editor->document()->setDocumentMargin(kTextInset - kOutlineWidth);
    setStyleSheetInks(m_editor, [this] {
        const QColor outline = withOpacity(primaryColor(this), kCorrectionOutlineOpacity);
        return QStringLiteral("QPlainTextEdit { border: %1px solid %2; border-radius: 6px; }")
            .arg(kOutlineWidth)
            .arg(outline.name(QColor::HexArgb));
    });
    column->addWidget(m_editor, 1);

    m_save =
        SheetLayout::addButtons(this, column, kCorrectionName, QStringLiteral("保存并学习"), QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, this, &CorrectionSheet::saveAndLearn);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_save->setEnabled(canSave()); });
    m_save->setEnabled(canSave());
}

QString CorrectionSheet::corrected() const
{
    // Not toPlainText(): it turns no-break spaces into plain ones, so an untouched text would count as changed and
    // saving would rewrite the record's spaces.
    QString text = m_editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

bool CorrectionSheet::canSave() const
{
    const QString text = corrected();
    return !Text::trimmed(text).isEmpty() && text != m_sourceText;
}

void CorrectionSheet::saveAndLearn()
{
    if (!canSave())
        return;
    const QString text = Text::trimmed(corrected());
    m_dict.addFromCorrection(m_sourceText, text);
    // A record deleted meanwhile is left alone by the store; the sheet closes all the same.
    m_history.update(m_recordId, text);
    accept();
}

#include "moc_CorrectionSheet.cpp"
