#pragma once

#include <QWidget>

// A key's name on a small rounded cap (fill and outline of the text colour), as the home page's how-to line and the
// speaker-mode legend show keys. The label is shown verbatim and the cap is as large as its padded label.
class KeyCap final : public QWidget {
    Q_OBJECT
public:
    explicit KeyCap(const QString &label, QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
};
