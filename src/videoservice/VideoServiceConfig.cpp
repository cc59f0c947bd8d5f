/*
 * Builds the client's configuration from a settings lookup and supplies the two address tests, one
 * for a single address and one for a pair. Building checks nothing: an unusable address is stored
 * as given, and only IsAllowedServiceUrl turns it down. The functions share no state.
 */
#include "VideoServiceConfig.h"

#include <QHostAddress>

namespace vantelo {

QUrl TVideoServiceConfig::DefaultAuthUrl() { return QUrl("https://accounts.google.com/o/oauth2/v2/auth"); }
QUrl TVideoServiceConfig::DefaultTokenUrl() { return QUrl("https://oauth2.googleapis.com/token"); }
QUrl TVideoServiceConfig::DefaultApiBase() { return QUrl("https://www.googleapis.com/youtube/v3"); }
QUrl TVideoServiceConfig::DefaultUploadBase() { return QUrl("https://www.googleapis.com/upload/youtube/v3"); }

TVideoServiceConfig TVideoServiceConfig::FromSettings(const std::function<QString(const QString& key)>& value)
{
    const auto url = [&](const char* key, const QUrl& fallback) {
        const QString v = value(QLatin1String(key)).trimmed();
        // Blank or whitespace-only values take the fallback. A malformed one does not: StrictMode
        // leaves it an invalid QUrl instead of repairing it.
        return v.isEmpty() ? fallback : QUrl(v, QUrl::StrictMode);
    };
    TVideoServiceConfig c;
    c.ClientId = value(QStringLiteral("client_id")).trimmed();
    c.ClientSecret = value(QStringLiteral("client_secret")).trimmed();
    c.AuthUrl = url("auth_url", DefaultAuthUrl());
    c.TokenUrl = url("token_url", DefaultTokenUrl());
    c.ApiBase = url("api_base", DefaultApiBase());
    c.UploadBase = url("upload_base", DefaultUploadBase());
    return c;
}

bool IsAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    QHostAddress address;
    // Only literal loopback addresses: a name could resolve anywhere.
    return address.setAddress(url.host()) && address.isLoopback();
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == "https" ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

}  // namespace vantelo
