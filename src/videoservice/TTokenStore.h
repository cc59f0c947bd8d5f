// The sign-in's tokens in "youtube.ini", section "tokens". The file holds
// secrets: it is made with mode 0600 (mkstemp) and replaced whole, and its
// values are never logged or shown.
#pragma once

#include <QDateTime>
#include <QString>

namespace vantelo {

struct TTokens {
    QString AccessToken;
    QString RefreshToken;
    QDateTime ExpiresAt;  // UTC; invalid: unknown

    // An access token that is not about to expire.
    bool AccessValid() const;
    bool Empty() const { return AccessToken.isEmpty() && RefreshToken.isEmpty(); }
};

class TTokenStore {
public:
    // `folder`: the data folder.
    explicit TTokenStore(QString folder);
    QString Path() const;

    // Missing file: empty tokens. False (with `error`) when it cannot be read.
    bool Load(TTokens& tokens, QString* error = nullptr) const;
    bool Save(const TTokens& tokens, QString* error = nullptr) const;
    // Removes the file; true when it is gone.
    bool Clear(QString* error = nullptr) const;

private:
    QString m_folder;
};

}  // namespace vantelo
