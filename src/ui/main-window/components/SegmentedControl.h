#pragma once

#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QToolButton;

// A row of exclusive choices in one rounded track: the chosen segment stands out as a raised tile in the control
// background with the primary ink, the others lie flat in the secondary ink. Drawn from the window's own colours,
// never the desktop's selection colour. Segments are checkable tool buttons in one exclusive group, their ids
// counting from 0 in the order added.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    QToolButton *addSegment(const QString &objectName, const QString &title);
    QButtonGroup *group() const { return m_group; }

    // Gives a segment made elsewhere (a button on a picker of its own) the control's look, the track left out.
    static void styleSegment(QToolButton *segment);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QHBoxLayout *m_row;
    QButtonGroup *m_group;
};
