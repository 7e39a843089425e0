/*
 * Sets the brand mark and the pixel wordmark side by side, centred on one line and kept to the
 * left by a trailing stretch. Both are children of the header, so Qt deletes them along with it.
 */
#include "ui/main-window/BrandHeader.h"

#include "ui/Palette.h"
#include "ui/main-window/components/BrandMark.h"
#include "ui/main-window/components/PixelWordmark.h"

#include <QHBoxLayout>

BrandHeader::BrandHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quillon.sidebar.brand"));
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(14, 14, 14, 12);
    // Drawn in the palette's text colour as it is at each paint.
    const QColor ink = primaryColor(this);
    layout->addWidget(new BrandMark(18, ink, limeAccent(), this), 0, Qt::AlignVCenter);
    layout->addWidget(new PixelWordmark(2, ink, 1, this), 0, Qt::AlignVCenter);
    layout->addStretch();
}

#include "moc_BrandHeader.cpp"
