#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class AgentTask;
class AgentTaskBoard;
class QAction;
class QWidget;

// Small building blocks of the assistant panel's views. Every text they show is plain text: task goals, model
// output and service messages never turn into markup or keyboard mnemonics.
namespace AssistantPanelStyle {

// The panel's default text: 12 pixels, white at 94 %.
constexpr int kDefaultFontSize = 12;
constexpr double kDefaultTextOpacity = 0.94;

QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospaceFont(int pixelSize);
QColor white(double opacity);
// The bubble's fill.
QColor bubbleFill();
void setTextColor(QWidget *widget, const QColor &color);
// A tooltip that shows the text as it stands, even when it looks like markup.
QString plainToolTip(const QString &text);

} // namespace AssistantPanelStyle

// Stops the task when it runs and closes its card otherwise, on the next turn after the action fires: closing may
// take the menu's owner away. Does nothing when the manager or the task is gone by then.
void stopOrCloseOnTrigger(QAction *action, AgentTaskBoard *manager, AgentTask *task);

// A plain text label: never rich text, wrapping when asked, optionally limited to a number of lines and selectable.
class PanelLabel : public QLabel {
    Q_OBJECT
public:
    PanelLabel(const QString &objectName, int pixelSize, const QColor &color, QWidget *parent = nullptr);

    // 0: as many lines as the text needs.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    void setSelectable(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

private:
    int limit(int height) const;

    int m_maxLines = 0;
};

// A flat button whose label is one line of plain text, elided to its width on the side given (no mnemonics, no
// markup). The hovered label brightens a little.
class PlainTextButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainTextButton(const QString &objectName, int pixelSize, const QColor &color, QWidget *parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_elide; }
    void setColor(const QColor &color);
    // Stretch to the width offered (true) or keep the text's own width.
    void setFillsWidth(bool on);
    // The label as drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_elide = Qt::ElideRight;
    QColor m_color;
    bool m_fills = false;
};

// A symbol of the icon registry drawn at a size and colour, centred in a fixed frame; the symbol's name stays
// readable for tests and accessibility.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString &objectName, int symbolSize, QSize frame, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol, const QColor &color);
    const QString &symbol() const { return m_symbol; }

private:
    int m_symbolSize;
    QString m_symbol;
    QColor m_color;
};
