#pragma once

#include <QAbstractButton>

// A button without chrome: the symbol alone in the secondary text colour, at an opacity of its own (painted, so a
// transparent button keeps its place and still grabs correctly). It looks the same under every style, with no hover
// frame.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(QString symbol, int size, QWidget *parent = nullptr);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
    qreal m_opacity = 1.0;
};
