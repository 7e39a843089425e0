#pragma once

#include "platform/Clipboard.h"

#include <QClipboard>
#include <QObject>

#include <memory>

class QMimeData;

// The X11 CLIPBOARD selection (or PRIMARY) through Qt's clipboard, which serves our data from the event loop while
// the target pastes and learns of other owners through XFixes. X11 has one owner offering several targets, so the
// content is at most one item whose types are those targets; the ICCCM meta and side-effect targets are never
// saved or asked for.
class X11Clipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit X11Clipboard(QClipboard::Mode mode, QObject *parent = nullptr);

    QList<ClipboardItem> items() override;
    std::optional<QByteArray> data(const QString &type) override;
    void writeText(const QString &text) override;
    void writeItems(const QList<ClipboardItem> &items) override;
    qint64 changeCount() const override { return m_changeCount; }

    // Targets that are not data.
    static bool isMetaTarget(const QString &type);

private:
    QClipboard *clipboard() const;
    void write(std::unique_ptr<QMimeData> mime);

    QClipboard::Mode m_mode;
    qint64 m_changeCount = 0;
    bool m_writing = false;
};
