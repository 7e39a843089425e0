/*
 * Edits one text setting through a draft that reaches the settings only by save or clear. Typing
 * updates m_draft, loading goes through setDraftText, and both end in redraw, which works out the
 * status mark, the idle text and the enabled buttons afresh from the draft, the saved text and the
 * save error. Changes of the setting or of the save state from elsewhere also lead to redraw,
 * which leaves the draft as it is.
 */
#include "ui/settings/SavedDraftEditor.h"

#include "support/Settings.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/DraftFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

SavedDraftEditor::SavedDraftEditor(Settings &settings, QString key, Texts texts, int minimumHeight, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_key(std::move(key))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_editor = new QPlainTextEdit;
    describeControl(m_editor, texts.identifier, texts.editorLabel, texts.editorHint);
    m_editor->setFont(textFont(TextStyle::body));
    m_editor->setMinimumHeight(minimumHeight);
    // A few lines; the form does not stretch it.
    m_editor->setMaximumHeight(120);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString typed = m_editor->toPlainText();
        // A saved "a\r\nb" comes back from the editor as "a\nb". Typing a letter and deleting it
        // gives "a\nb" again, which equals m_shown, so the draft returns to the stored form and is
        // not dirty.
        m_draft = typed == m_shown ? saved() : typed;
        redraw();
    });
    column->addWidget(new DraftFrame(m_editor, 6, true, this));

    auto *row = new QHBoxLayout;
    m_status = new StatusMark(texts.identifier + QStringLiteral(".status"), this);
    row->addWidget(m_status, 0, Qt::AlignVCenter);
    m_idle = new QLabel(texts.idleText, this);
    m_idle->setObjectName(texts.identifier + QStringLiteral(".idle"));
    m_idle->setTextFormat(Qt::PlainText);
    m_idle->setWordWrap(true);
    m_idle->setFont(textFont(TextStyle::caption));
    setPaletteInk(m_idle, QPalette::WindowText, secondaryColor(this));
    row->addWidget(m_idle, 1, Qt::AlignVCenter);
    row->addStretch();
    m_clear = new QPushButton(QStringLiteral("清空"), this);
    describeControl(m_clear, texts.identifier + QStringLiteral(".clear"), texts.clearLabel, texts.clearHint);
    connect(m_clear, &QPushButton::clicked, this, &SavedDraftEditor::clear);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    describeControl(m_save, texts.identifier + QStringLiteral(".save"), texts.saveLabel, texts.saveHint);
    // The prominent style: the accent fill of a default button, without taking Return from the form.
    m_save->setDefault(true);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &SavedDraftEditor::save);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    column->addLayout(row);

    // A change of the saved text elsewhere changes what the draft is compared with.
    connect(&m_settings, &Settings::changed, this, [this](const QString &changed) {
        if (changed == m_key)
            redraw();
    });
    // Switches the mark between saved and not written to disk even though the text itself has not
    // changed.
    connect(&m_settings, &Settings::saveStateChanged, this, &SavedDraftEditor::redraw);
    // Must come last: it ends in redraw, which uses the status, the idle label and both buttons.
    reloadDraft();
}

QString SavedDraftEditor::saved() const
{
    // An absent key reads as empty text, so a setting never stored and one stored empty look the
    // same here.
    return m_settings.stringOr(m_key, QString());
}

void SavedDraftEditor::reloadDraft()
{
    setDraftText(saved());
}

void SavedDraftEditor::save()
{
    // Stores the draft, not the editor's text, because the two can differ in line breaks when
    // nothing was edited.
    m_settings.setValue(m_key, m_draft);
    // What the editor shows is now the saved text.
    m_shown = m_editor->toPlainText();
    redraw();
}

void SavedDraftEditor::clear()
{
    // The redraw in here still compares the empty draft with the old saved text and finds it
    // dirty; the one at the end sees both empty.
    setDraftText(QString());
    m_settings.setValue(m_key, QString());
    redraw();
}

void SavedDraftEditor::setEditable(bool editable)
{
    m_editable = editable;
    redraw();
}

void SavedDraftEditor::setDraftText(const QString &text)
{
    m_draft = text;
    {
        // Loading is no edit.
        const QSignalBlocker quiet(m_editor);
        m_editor->setPlainText(text);
    }
    // Read back from the editor, not copied from text, since the comparison while typing is with
    // the editor's own form of it.
    m_shown = m_editor->toPlainText();
    redraw();
}

void SavedDraftEditor::redraw()
{
    const QString savedText = saved();
    const bool isDirty = m_draft != savedText;
    // An unsaved draft outranks a save error; the error shows only when the draft matches a saved
    // text that is not empty.
    if (isDirty)
        m_status->setMark(QStringLiteral("pencil"), QStringLiteral("未保存"));
    else if (!savedText.isEmpty() && m_settings.saveError())
        // Kept for this run only until the settings file can be written.
        m_status->setMark(QStringLiteral("exclamationmark.triangle"), QStringLiteral("未写入磁盘"));
    else if (!savedText.isEmpty())
        m_status->setMark(QStringLiteral("checkmark"), QStringLiteral("已保存"));
    else
        m_status->setMark({}, {});
    m_idle->setVisible(!isDirty && savedText.isEmpty() && !m_idle->text().isEmpty());
    m_editor->setEnabled(m_editable);
    // Does not depend on m_editable. Either text is enough: a new draft can be dropped, and a
    // saved text can still be removed after the user has emptied the editor by hand.
    m_clear->setEnabled(!m_draft.isEmpty() || !savedText.isEmpty());
    m_save->setEnabled(m_editable && isDirty);
}

#include "moc_SavedDraftEditor.cpp"
