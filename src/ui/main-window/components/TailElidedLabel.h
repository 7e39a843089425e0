#pragma once

#include <QLabel>

// A one-line label that cuts its text at the tail to the width it is given (a QLabel never elides by itself).
class TailElidedLabel : public QLabel {
    Q_OBJECT
public:
    TailElidedLabel(const QString &text, QWidget *parent = nullptr);

    const QString &fullText() const { return m_fullText; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_fullText;
};
