// The receiver of one portal Request's Response signal (a QObject, so that
// QtDBus can deliver the signal to a slot).
#pragma once

#include <QObject>
#include <QVariantMap>

namespace vantelo {

class TPortalResponse : public QObject {
    Q_OBJECT
public:
    bool Answered() const { return answered_; }
    uint Code() const { return code_; }
    const QVariantMap& Results() const { return results_; }

public slots:
    void OnResponse(uint code, const QVariantMap& results)
    {
        if (answered_)
            return;
        answered_ = true;
        code_ = code;
        results_ = results;
        emit Answer();
    }

signals:
    void Answer();

private:
    bool answered_ = false;
    uint code_ = 2;
    QVariantMap results_;
};

}  // namespace vantelo
