#pragma once

#include "device/DeviceGesture.h"

#include <QList>
#include <QString>
#include <QWidget>

// The key legend of speaker mode, where the microphone's keys have fixed meanings: four rows (description and the
// gesture as a chip) and the note that they cannot be changed. A legend only: it has no controls and writes nothing.
class SpeakerModeTable final : public QWidget {
    Q_OBJECT
public:
    struct Row {
        DeviceKey key;
        DevicePress press;
        QString description;
    };

    static const QList<Row> &rows();
    static QString note();

    explicit SpeakerModeTable(QWidget *parent = nullptr);
};

// A gesture as a small chip: the key's glyph and "点按"/"长按" on a faintly filled, outlined rounded rectangle.
class GestureChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 62;

    GestureChip(DeviceKey key, DevicePress press, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
