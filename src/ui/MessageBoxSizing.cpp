#include "ui/MessageBoxSizing.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>

namespace MessageBoxSizing {

namespace {

// The narrowest text column that reads as sentences rather than a few characters a line.
constexpr int kMinimumTextWidth = 320;
// What a title bar takes besides the title: the window manager's buttons and margins.
constexpr int kTitleBarExtra = 140;

} // namespace

void fitTitle(QMessageBox *box)
{
    // The title bar's font is the window manager's; the bold application font is as close as Qt can tell.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kTitleBarExtra;
    // The icon column and the layout margins stand beside the text.
    int besideText = 0;
    if (const auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        besideText = icon->sizeHint().width() + 40;
    const int textWidth = qMax(kMinimumTextWidth, titleWidth - besideText);
    // The box's width is its layout's minimum width: a minimum on the text label widens it, and the informative
    // text then wraps to the same column.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setMinimumWidth(textWidth);
        return;
    }
    // Qt decides whether the main text wraps by the layout's minimum width with the text on one line: a fixed
    // minimum on that label would hide a long sentence's length, and the sentence would stay on one cut line. Only a
    // text shorter than the column needs the minimum; a longer one widens the box, or wraps, by itself.
    if (auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        if (QFontMetrics(text->font()).horizontalAdvance(text->text()) < textWidth)
            text->setMinimumWidth(textWidth);
    }
}

} // namespace MessageBoxSizing
