// Where the video service lives and who the program is to it, and the rules
// every address the client talks to must follow.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace vantelo {

struct TVideoServiceConfig {
    // The application's registration with the service (settings.ini only:
    // the program carries none of its own).
    QString ClientId;
    QString ClientSecret;
    QUrl AuthUrl;
    QUrl TokenUrl;
    QUrl ApiBase;     // e.g. https://www.googleapis.com/youtube/v3
    QUrl UploadBase;  // e.g. https://www.googleapis.com/upload/youtube/v3
    // Folder of youtube.ini.
    QString TokenFolder;
    // Port of the sign-in redirect listener; another free one when taken.
    quint16 RedirectPort = 8884;
    // A sign-in not finished by then is given up.
    int SignInTimeoutMs = 5 * 60 * 1000;
    // First wait before resuming a dropped upload; doubled for each retry.
    int RetryBaseMs = 1000;
    int MaxRetries = 5;

    // The service's public addresses, used where settings.ini names none.
    static QUrl DefaultAuthUrl();
    static QUrl DefaultTokenUrl();
    static QUrl DefaultApiBase();
    static QUrl DefaultUploadBase();

    // The [videoservice] keys of settings.ini through `value` (client_id,
    // client_secret, auth_url, token_url, api_base, upload_base); addresses
    // not given are the service's own.
    static TVideoServiceConfig FromSettings(const std::function<QString(const QString& key)>& value);
};

// https, or plain http to a loopback address (the test double).
bool IsAllowedServiceUrl(const QUrl& url);
// Same scheme, host and port.
bool SameOrigin(const QUrl& a, const QUrl& b);

}  // namespace vantelo
