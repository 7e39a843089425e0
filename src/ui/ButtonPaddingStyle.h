#pragma once

#include <QProxyStyle>

// The desktop's own widget style with room around a push button's text that grows with the font. Styles give a
// button a minimum width that leaves short titles room at the default font; a larger desktop font fills that width
// and the text then touches the frame ("取消", "蓝牙设置"). With this style a title always has about three quarters of
// a line's height on either side.
class ButtonPaddingStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Wraps the style of the key given (the application's own).
    explicit ButtonPaddingStyle(const QString &baseKey);

    // Puts the style over the application's current one, once.
    static void install();

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override;
};
