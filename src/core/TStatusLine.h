// The status line: messages for the user and, apart from them, the player's
// once-a-second read-out. A message stays until the next message; the read-out
// never replaces it. Features call Show; the main window shows both texts.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QString>

namespace vantelo {

class TStatusLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void Show(const QString& text);
    QString Message() const { return message_; }

    // The player's position, duration and frame count (empty when nothing plays).
    void ShowClock(const QString& text);
    QString Clock() const { return clock_; }

signals:
    void MessageShown(const QString& text);
    void ClockChanged(const QString& text);

private:
    QString message_;
    QString clock_;
};

}  // namespace vantelo
