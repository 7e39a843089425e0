#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class Settings;
class StatusMark;

// The editor of a text setting that is saved only on request, on its rounded backdrop, above one line: the status,
// "清空" and "保存". The draft is view state, dirty exactly when it differs from the saved text in any character;
// "保存" stores it as typed, "清空" empties draft and setting at once. The status reads "未保存" (pencil) while dirty,
// "已保存" (checkmark) while the saved text is not empty ("未写入磁盘" while the settings file cannot be written), else the
// idle text (when there is one). Main thread.
class SavedDraftEditor final : public QWidget {
    Q_OBJECT
public:
    // The three accessibility texts of the editor and its buttons; the identifier names the editor, and with
    // ".status", ".clear" and ".save" the rest.
    struct Texts {
        QString identifier;
        QString editorLabel;
        QString editorHint;
        QString clearLabel;
        QString clearHint;
        QString saveLabel;
        QString saveHint;
        // The status while draft and saved text are both empty; none when empty.
        QString idleText;
    };

    SavedDraftEditor(Settings &settings, QString key, Texts texts, int minimumHeight, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    StatusMark *status() const { return m_status; }
    QLabel *idle() const { return m_idle; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *saveButton() const { return m_save; }

    const QString &draft() const { return m_draft; }
    QString saved() const;
    bool dirty() const { return m_draft != saved(); }
    // The editor starts again from the saved text.
    void reloadDraft();
    void save();
    void clear();
    // While false the editor and "保存" are disabled.
    void setEditable(bool editable);

private:
    void setDraftText(const QString &text);
    void redraw();

    Settings &m_settings;
    QString m_key;
    QPlainTextEdit *m_editor = nullptr;
    StatusMark *m_status = nullptr;
    QLabel *m_idle = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
    QString m_draft;
    // What the editor gave back right after the saved text was put into it: typing that text back is clean even where
    // the editor normalises line breaks.
    QString m_shown;
    bool m_editable = true;
};
