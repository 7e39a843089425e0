#pragma once

#include <QWidget>

// The top of the sidebar: the brand mark and the pixel wordmark, leading-aligned.
class BrandHeader final : public QWidget {
    Q_OBJECT
public:
    explicit BrandHeader(QWidget *parent = nullptr);
};
