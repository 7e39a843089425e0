#pragma once

#include <QWidget>

// The rounded backdrop of the settings text editors and the prompt preview: the primary ink at 0.04 opacity, corner
// radius 8, optionally stroked 1 pixel wide at 0.15 opacity; the content sits inside with the padding given, an editor
// without its own frame and background.
class DraftFrame final : public QWidget {
public:
    DraftFrame(QWidget *content, int padding, bool stroked, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_stroked;
};

class QLabel;

// The status beside a draft's buttons: a symbol and a caption in the secondary ink ("未保存" with "pencil", "已保存"
// with "checkmark"), or nothing. The caption label is named identifier + ".text"; the symbol's name is the "symbol"
// property of the mark.
class StatusMark final : public QWidget {
public:
    StatusMark(const QString &identifier, QWidget *parent = nullptr);
    // An empty text shows nothing.
    void setMark(const QString &symbol, const QString &text);
    QString text() const;

private:
    QLabel *m_symbol;
    QLabel *m_text;
};
