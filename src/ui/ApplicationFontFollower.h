#pragma once

#include <QObject>

// Keeps the texts of the widgets already built in step with the application's font. The text styles are sized from
// that font when a widget is built (see TextStyles.h), and a widget keeps the pixel size it was given: when the
// desktop's font changes while windows are open (the user sets a larger font in the desktop's settings), every
// widget's own pixel-sized font is scaled to the new size at once, and the layouts make room for it.
class ApplicationFontFollower final : public QObject {
public:
    explicit ApplicationFontFollower(QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rescale();

    // The scale the fonts of the widgets built so far were made with.
    qreal m_scale;
};
